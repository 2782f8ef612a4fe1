/*
 * A modal player and recorder window that drives a ManualPlayer built on two media devices from
 * the same factory, one for playback and one for recording. The menus, the buttons and
 * double-clicks on the list call the slots below, which act on the player and report failures
 * through the prompts. The player's signals come back into onTrackChanged, onProgress and
 * setPlayGlyphs, which redraw the title, the list selection, the seek strip and the play glyphs.
 * The seek strip is drawn from plain frames and dragged through eventFilter, and Timer1 animates
 * the microphone while a recording runs. When a priority lane is given, the player is also one of
 * its sound sources and a finished recording can be queued on it as an announcement.
 */
#include "ManualPlayerWindow.h"

#include "announce/InterruptibleSound.h"
#include "announce/PriorityLane.h"

#include "common/VolumeScale.h"

#include "ErrorReport.h"
#include "RecordingPrompt.h"
#include "manual_player/ManualPlayer.h"
#include "ports/Media.h"
#include "ports/Prompts.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace belvox {

namespace {

// The client area in pixels; the menu bar's height is added in the constructor.
constexpr int kClientWidth = 503;
constexpr int kClientHeight = 578;
// Side of the square seek knob, in pixels.
constexpr int kSliderSize = 6;

// The microphone of the recording animation; the second frame sends out sound.
QPixmap microphone(bool sounding)
{
    // Drawn at 36 by 36, the size ImgRecord is fixed to.
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor red(0xD0, 0x20, 0x20);
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawRoundedRect(QRectF(12, 4, 10, 17), 5, 5);
    p.setPen(QPen(red, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt angles are in sixteenths of a degree: an arc from 180 degrees through 180 more, the
    // cradle under the capsule.
    p.drawArc(QRectF(8, 9, 18, 17), 180 * 16, 180 * 16);
    p.drawLine(QPointF(17, 26), QPointF(17, 31));
    p.drawLine(QPointF(12, 32), QPointF(22, 32));
    if (sounding) {
        p.setPen(QPen(QColor(0xF0, 0x80, 0x20), 1.8, Qt::SolidLine, Qt::RoundCap));
        // Two short arcs to the right and left of the capsule, the sound waves of the second
        // frame.
        p.drawArc(QRectF(24, 6, 8, 14), -60 * 16, 120 * 16);
        p.drawArc(QRectF(2, 6, 8, 14), 120 * 16, 120 * 16);
    }
    return pixmap;
}

} // namespace

// The window's pictures by name: the glyphs of play, pause, mute and volume, and the two frames
// of the recording animation.
static QIcon playerImage(const QWidget *widget, const QString &name)
{
    QStyle *style = widget->style();
    if (name == QLatin1String("MyPlay"))
        return style->standardIcon(QStyle::SP_MediaPlay);
    if (name == QLatin1String("MyPause"))
        return style->standardIcon(QStyle::SP_MediaPause);
    if (name == QLatin1String("MyMute"))
        return style->standardIcon(QStyle::SP_MediaVolumeMuted);
    if (name == QLatin1String("MyVolume"))
        return style->standardIcon(QStyle::SP_MediaVolume);
    if (name == QLatin1String("mic1"))
        return QIcon(microphone(false));
    if (name == QLatin1String("mic2"))
        return QIcon(microphone(true));
    // Any other name gives an empty icon.
    return {};
}

// The player and recorder devices are made by two separate calls of createMediaDevice, and the
// player is built on both of them together with the output.
ManualPlayerWindow::ManualPlayerWindow(Deps deps, QWidget *parent)
    : QDialog(parent), m_d(std::move(deps)), m_playerDevice(m_d.createMediaDevice()),
      m_recorderDevice(m_d.createMediaDevice()),
      m_player(std::make_unique<ManualPlayer>(*m_playerDevice, *m_recorderDevice, m_d.output))
{
    setObjectName(QStringLiteral("TfrnMyPlay"));
    setWindowTitle(QStringLiteral("手工播放器"));
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) &
                   ~Qt::WindowContextHelpButtonHint);
    // Without a chooser from the caller, a file dialog opens in the Music folder, or in the home
    // folder when there is none; a cancelled dialog gives an empty list.
    if (!m_d.chooseFiles) {
        m_d.chooseFiles = [this] {
            const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
            return QFileDialog::getOpenFileNames(
                this, QStringLiteral("打开"), QFileInfo(music).isDir() ? music : QDir::homePath(),
                QStringLiteral("媒体文件 (*.mp3 *.wav *.wma *.mid *.midi *.mpg *.mpeg *.ogg "
                               "*.flac *.m4a *.aac *.avi *.mp4);;所有文件 (*)"));
        };
    }
    if (!m_d.recordingPlaces)
        m_d.recordingPlaces = &RecordingPrompt::defaultPlaces;

    // With a lane, the player is registered as one of its sources, and each track change and each
    // progress report tells the lane that sound has started; the destructor takes the source away
    // again.
    if (m_d.lane) {
        m_sound = std::make_unique<ManualPlayerSound>(*m_player);
        m_d.lane->addSource(m_sound.get());
        connect(m_player.get(), &ManualPlayer::trackChanged, m_d.lane, &PriorityLane::soundStarted);
        connect(m_player.get(), &ManualPlayer::progress, m_d.lane, &PriorityLane::soundStarted);
    }
    m_player->setObjectName(QStringLiteral("DzMediaplayer1"));
    // The same mode that buildMenus checks first, so that the menu and the player agree at the
    // start.
    m_player->setPlayMode(ManualPlayer::PlayMode::Order);
    // Recording defaults until startRecording sets the operator's name and folder: mono, 16 bits,
    // 11025 Hz.
    RecordOption &option = m_player->recordOption();
    option.setFileName(QStringLiteral("test.wav"));
    option.setChannel(RecordOption::Channel::SingleMono);
    option.setResolution(RecordOption::Resolution::Bits16);
    option.setRate(11025);

    auto *bar = new QMenuBar(this);
    buildMenus(bar);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(bar);
    layout->addWidget(buildSeekStrip());
    layout->addWidget(buildControlStrip());

    auto *panR = new QFrame(this);
    panR->setObjectName(QStringLiteral("PanR"));
    m_list = new QListWidget(panR);
    m_list->setObjectName(QStringLiteral("List"));
    QFont listFont = m_list->font();
    listFont.setPixelSize(13);
    m_list->setFont(listFont);
    QPalette listPalette = m_list->palette();
    listPalette.setColor(QPalette::Text, Qt::red);
    m_list->setPalette(listPalette);
    // The list's own actions form its context menu, so a right-click offers only "添加".
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *add = new QAction(QStringLiteral("添加"), m_list);
    add->setObjectName(QStringLiteral("listAdd"));
    connect(add, &QAction::triggered, this, &ManualPlayerWindow::addFiles);
    m_list->addAction(add);
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { playLine(m_list->row(item)); });
    auto *panLayout = new QVBoxLayout(panR);
    panLayout->setContentsMargins(4, 4, 4, 4);
    panLayout->addWidget(m_list);
    layout->addWidget(panR, 1);

    // Ticks every 600 ms; timer1Timer uses them only while a recording is shown.
    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(600);
    connect(m_timer1, &QTimer::timeout, this, &ManualPlayerWindow::timer1Timer);
    m_timer1->start();

    connect(m_player.get(), &ManualPlayer::trackChanged, this, &ManualPlayerWindow::onTrackChanged);
    connect(m_player.get(), &ManualPlayer::progress, this, &ManualPlayerWindow::onProgress);
    connect(m_player.get(), &ManualPlayer::stopped, this, &ManualPlayerWindow::setPlayGlyphs);
    // A failed play shows the play glyph again before the message is shown.
    connect(m_player.get(), &ManualPlayer::failed, this, [this](const QString &message) {
        setPlayGlyphs();
        report(message);
    });
    // The player signals a failed recording itself; the indicators are hidden here, so the callers
    // that receive false from startRecording or stopRecording only return.
    connect(m_player.get(), &ManualPlayer::recordingFailed, this,
            [this](const QString &message, const QString &logDetail) {
                m_imgRecord->hide();
                m_labRecord->hide();
                if (m_d.logRecordingFailure)
                    m_d.logRecordingFailure(m_player->recordingPath(), logDetail);
                report(message);
            });

    // The menu bar sits in the layout above the strips, so its height is added to keep 503 by 578
    // for the content.
    setFixedSize(kClientWidth, kClientHeight + bar->sizeHint().height());
}

ManualPlayerWindow::~ManualPlayerWindow()
{
    // Only the source that the constructor registered, and only when there was a lane to register
    // it with.
    if (m_d.lane && m_sound)
        m_d.lane->removeSource(m_sound.get());
}

void ManualPlayerWindow::buildMenus(QMenuBar *bar)
{
    // Adds a named action to a menu and connects it to a member of this window; it returns the
    // action so that a caller can hide it.
    const auto item = [this](QMenu *menu, const char *name, const QString &text, auto slot) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };

    QMenu *file = bar->addMenu(QStringLiteral("文件"));
    file->setObjectName(QStringLiteral("menuFile"));
    // Hidden: the visible "打开" adds to the list, while this one would replace the list and start
    // playing.
    item(file, "menuOpenReplace", QStringLiteral("打开"), &ManualPlayerWindow::openFiles)
        ->setVisible(false);
    item(file, "menuOpen", QStringLiteral("打开"), &ManualPlayerWindow::addFiles);
    item(file, "menuExit", QStringLiteral("退出"), &QDialog::close);

    QMenu *play = bar->addMenu(QStringLiteral("播放"));
    play->setObjectName(QStringLiteral("menuPlay"));
    item(play, "menuNext", QStringLiteral("下一首"), &ManualPlayerWindow::next);
    item(play, "menuPrevious", QStringLiteral("上一首"), &ManualPlayerWindow::previous);
    QMenu *loop = play->addMenu(QStringLiteral("循环控制"));
    loop->setObjectName(QStringLiteral("menuLoop"));
    // A QActionGroup is exclusive by default, so checking one mode unchecks the others.
    m_modes = new QActionGroup(this);
    const std::pair<const char *, std::pair<QString, ManualPlayer::PlayMode>> modes[] = {
        {"menuOrder", {QStringLiteral("顺序播放"), ManualPlayer::PlayMode::Order}},
        {"menuSingleLoop", {QStringLiteral("单曲循环"), ManualPlayer::PlayMode::SingleLoop}},
        {"menuLoopAll", {QStringLiteral("循环播放"), ManualPlayer::PlayMode::Loop}},
        {"menuRandom", {QStringLiteral("随机播放"), ManualPlayer::PlayMode::Random}},
    };
    for (const auto &[name, mode] : modes) {
        QAction *action = loop->addAction(mode.first);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        action->setChecked(mode.second == ManualPlayer::PlayMode::Order);
        m_modes->addAction(action);
        const ManualPlayer::PlayMode value = mode.second;
        // The mode is copied into the lambda, so each action keeps its own value.
        connect(action, &QAction::triggered, this, [this, value] { m_player->setPlayMode(value); });
    }

    QMenu *record = bar->addMenu(QStringLiteral("录音"));
    record->setObjectName(QStringLiteral("menuRecord"));
    item(record, "menuRecordStart", QStringLiteral("开始"), &ManualPlayerWindow::startRecording);
    item(record, "menuRecordStop", QStringLiteral("停止"), &ManualPlayerWindow::stopRecording);
    // The announce command exists only with a lane; announceRecording uses m_d.lane without a null
    // check and relies on this.
    if (m_d.lane) {
        record->addSeparator();
        item(record, "menuRecordAnnounce", QStringLiteral("插播这段录音"),
             &ManualPlayerWindow::announceRecording);
    }

    QMenu *help = bar->addMenu(QStringLiteral("帮助"));
    help->setObjectName(QStringLiteral("menuHelp"));
    help->menuAction()->setVisible(false);
}

void ManualPlayerWindow::announceRecording()
{
    const QString path = m_player->recordingPath();
    // A recording can be announced only when none is running and the last one left a file behind.
    if (m_player->recording() || path.isEmpty() || !QFileInfo(path).isFile()) {
        m_d.prompts.message(QStringLiteral("插播这段录音"),
                            QStringLiteral("还没有录好的录音：请先录音，并停止录音"),
                            Prompts::Icon::Warning);
        return;
    }
    Announcement a;
    a.kind = Announcement::Kind::Recording;
    a.path = path;
    a.priority = 0;
    a.title = QFileInfo(path).fileName();
    // The announcement is marked as coming from the local operator through this player.
    a.origin = {QStringLiteral("本机操作员"), QStringLiteral("手工播放器")};
    m_d.lane->enqueue(a);
}

QWidget *ManualPlayerWindow::buildSeekStrip()
{
    m_panel1 = new QFrame(this);
    m_panel1->setObjectName(QStringLiteral("Panel1"));
    m_panel1->setFixedHeight(19);
    // The panel is filtered for its resizes, so that the knob can be placed again.
    m_panel1->installEventFilter(this);

    m_seekBar1 = new QFrame(m_panel1);
    m_seekBar1->setObjectName(QStringLiteral("SeekBar1"));
    // The track is 491 pixels wide at x 6, leaving 6 pixels on each side of the 503-pixel client
    // width; it is 2 pixels high at y 8.
    m_seekBar1->setGeometry(6, 8, 491, 2);
    m_seekBar1->setAutoFillBackground(true);
    QPalette track = m_seekBar1->palette();
    track.setColor(QPalette::Window, QColor(0x70, 0x70, 0x70));
    m_seekBar1->setPalette(track);

    m_seekBar2 = new QFrame(m_seekBar1);
    m_seekBar2->setObjectName(QStringLiteral("SeekBar2"));
    // The played part is a child of the track and starts with no width; placeSlider widens it to
    // the knob's offset.
    m_seekBar2->setGeometry(0, 0, 0, 2);
    m_seekBar2->setAutoFillBackground(true);
    QPalette played = m_seekBar2->palette();
    played.setColor(QPalette::Window, QColor(Qt::cyan));
    m_seekBar2->setPalette(played);
    m_seekBar2->installEventFilter(this);

    m_seekBarSlider = new QFrame(m_panel1);
    m_seekBarSlider->setObjectName(QStringLiteral("SeekBarSlider"));
    // At y 6 the 6-pixel knob covers y 6 to 12, centred on the track at y 8 to 10; it starts at
    // the track's left end.
    m_seekBarSlider->setGeometry(m_seekBar1->x(), 6, kSliderSize, kSliderSize);
    m_seekBarSlider->setCursor(Qt::PointingHandCursor);
    m_seekBarSlider->setAutoFillBackground(true);
    QPalette knob = m_seekBarSlider->palette();
    knob.setColor(QPalette::Window, QColor(0x1F, 0x5F, 0x99));
    m_seekBarSlider->setPalette(knob);
    // Raised so that it stays above the track, which was created before it.
    m_seekBarSlider->raise();
    m_seekBarSlider->installEventFilter(this);
    return m_panel1;
}

QToolButton *ManualPlayerWindow::makeButton(const QString &name, const QString &hint,
                                            QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    // Named for assistive tools; no tool tips.
    button->setAccessibleName(hint);
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(34, 30);
    button->setAutoRaise(false);
    return button;
}

QWidget *ManualPlayerWindow::buildControlStrip()
{
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("SeekBarFrame"));
    frame->setFixedHeight(78);
    frame->setFrameShape(QFrame::StyledPanel);

    m_btnVolume = makeButton(QStringLiteral("BtnVolume"), QStringLiteral("静音"), frame);
    m_btnVolume->setIcon(playerImage(this, QStringLiteral("MyVolume")));
    // toggleMute switches the player's mute and swaps this glyph.
    connect(m_btnVolume, &QToolButton::clicked, this, &ManualPlayerWindow::toggleMute);

    m_labTime = new QLabel(QStringLiteral("00:00"), frame);
    m_labTime->setObjectName(QStringLiteral("LabTime"));
    m_labTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette grey = m_labTime->palette();
    grey.setColor(QPalette::WindowText, QColor(0x60, 0x60, 0x60));
    m_labTime->setPalette(grey);

    QToolButton *add = makeButton(QStringLiteral("BitBtn7"), QStringLiteral("添加"), frame);
    add->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    connect(add, &QToolButton::clicked, this, &ManualPlayerWindow::addFiles);
    m_bitBtn3 = makeButton(QStringLiteral("BitBtn3"), QStringLiteral("播放/暂停"), frame);
    connect(m_bitBtn3, &QToolButton::clicked, this, &ManualPlayerWindow::playOrPause);
    QToolButton *stop = makeButton(QStringLiteral("BitBtn2"), QStringLiteral("停止"), frame);
    stop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    connect(stop, &QToolButton::clicked, this, &ManualPlayerWindow::stopPlaying);
    QToolButton *previousButton =
        makeButton(QStringLiteral("BitBtn4"), QStringLiteral("上一首"), frame);
    previousButton->setIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward));
    connect(previousButton, &QToolButton::clicked, this, &ManualPlayerWindow::previous);
    QToolButton *nextButton =
        makeButton(QStringLiteral("BitBtn5"), QStringLiteral("下一首"), frame);
    nextButton->setIcon(style()->standardIcon(QStyle::SP_MediaSkipForward));
    connect(nextButton, &QToolButton::clicked, this, &ManualPlayerWindow::next);

    m_trackBar1 = new QSlider(Qt::Horizontal, frame);
    m_trackBar1->setObjectName(QStringLiteral("TrackBar1"));
    m_trackBar1->setRange(0, VolumeScale::MaxPosition);
    m_trackBar1->setValue(VolumeScale::DefaultPosition);
    m_trackBar1->setTickPosition(QSlider::NoTicks);
    m_trackBar1->setMinimumWidth(110);
    // Each position is passed on through applyVolumePosition when that callback is given; the
    // window does not turn positions into levels itself.
    connect(m_trackBar1, &QSlider::valueChanged, this, [this](int position) {
        if (m_d.applyVolumePosition)
            m_d.applyVolumePosition(position);
    });

    m_imgRecord = new QLabel(frame);
    m_imgRecord->setObjectName(QStringLiteral("ImgRecord"));
    m_imgRecord->setFixedSize(36, 36);
    m_imgRecord->setPixmap(playerImage(this, QStringLiteral("mic1")).pixmap(36, 36));
    m_imgRecord->hide();
    m_labRecord = new QLabel(QStringLiteral("录音中......"), frame);
    m_labRecord->setObjectName(QStringLiteral("LabRecord"));
    m_labRecord->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    m_labRecord->hide();
    // The controls keep their places while the recording is shown or hidden.
    for (QWidget *w : {static_cast<QWidget *>(m_imgRecord), static_cast<QWidget *>(m_labRecord)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }

    // Kept out of sight: the play and stop buttons that other operations press, and the fine
    // volume slider.
    m_btnPlay = makeButton(QStringLiteral("BtnPlay"), QStringLiteral("播放"), frame);
    m_btnPlay->hide();
    connect(m_btnPlay, &QToolButton::clicked, this, &ManualPlayerWindow::playOrPause);
    m_btnStop = makeButton(QStringLiteral("BtnStop"), QStringLiteral("停止"), frame);
    m_btnStop->hide();
    connect(m_btnStop, &QToolButton::clicked, this, &ManualPlayerWindow::stopAndShowStopped);
    m_trackBar2 = new QSlider(Qt::Horizontal, frame);
    m_trackBar2->setObjectName(QStringLiteral("TrackBar2"));
    m_trackBar2->setRange(0, 10);
    m_trackBar2->setValue(10);
    m_trackBar2->hide();
    // Any change of the hidden fine slider sets the player to kUnmutedLevelWord, whatever the new
    // value is.
    connect(m_trackBar2, &QSlider::valueChanged, this,
            [this] { m_player->setVolume(kUnmutedLevelWord); });
    // Must come after both m_bitBtn3 and m_btnPlay exist, since it sets the icon of each.
    setPlayGlyphs();

    auto *top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(m_labTime);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    for (QWidget *w : {static_cast<QWidget *>(add), static_cast<QWidget *>(m_bitBtn3),
                       static_cast<QWidget *>(stop), static_cast<QWidget *>(previousButton),
                       static_cast<QWidget *>(nextButton)})
        row->addWidget(w);
    row->addSpacing(8);
    row->addWidget(m_btnVolume);
    row->addWidget(m_trackBar1, 1);
    row->addSpacing(6);
    row->addWidget(m_imgRecord);
    row->addWidget(m_labRecord);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(8, 4, 8, 6);
    layout->setSpacing(2);
    layout->addLayout(top);
    layout->addLayout(row);
    return frame;
}

void ManualPlayerWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first showing loads the stored volume.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    {
        // The stored position is set with signals blocked and then applied once explicitly, so it
        // takes effect even when it equals the slider's default position, where valueChanged would
        // not fire.
        const QSignalBlocker quiet(m_trackBar1);
        m_trackBar1->setValue(m_d.volumePosition);
    }
    if (m_d.applyVolumePosition)
        m_d.applyVolumePosition(m_trackBar1->value());
}

void ManualPlayerWindow::report(const QString &message)
{
    reportError(m_d.prompts, message);
}

void ManualPlayerWindow::fillList()
{
    // Rebuilt from the player's entries, so list rows and entry indexes match one to one.
    m_list->clear();
    for (const ManualPlayer::Entry &entry : m_player->entries())
        m_list->addItem(entry.name);
    const ManualPlayer::State state = m_player->state();
    // A current row is selected only while a track is playing or paused.
    if (state == ManualPlayer::State::Playing || state == ManualPlayer::State::Paused)
        m_list->setCurrentRow(m_player->entries().currentIndex());
}

void ManualPlayerWindow::addFiles()
{
    const QStringList files = m_d.chooseFiles();
    // The list is cleared first and refilled from the player afterwards, so it shows whatever the
    // player kept.
    m_list->clear();
    m_player->addFiles(files);
    fillList();
}

void ManualPlayerWindow::openFiles()
{
    const QStringList files = m_d.chooseFiles();
    m_list->clear();
    m_player->open(files);
    fillList();
    // Replacing the list also starts playing it, unless the list came back empty.
    playOrPause();
}

void ManualPlayerWindow::stopAndShowStopped()
{
    stopPlaying();
    // Unlike stopPlaying, this also changes the title and the hidden play button's glyph.
    setWindowTitle(QStringLiteral("ZOrev 停止"));
    m_btnPlay->setIcon(playerImage(this, QStringLiteral("MyPlay")));
}

void ManualPlayerWindow::setPlayGlyphs()
{
    const bool playing = m_player->state() == ManualPlayer::State::Playing;
    const QIcon glyph =
        playerImage(this, playing ? QStringLiteral("MyPause") : QStringLiteral("MyPlay"));
    m_bitBtn3->setIcon(glyph);
    m_btnPlay->setIcon(glyph);
}

void ManualPlayerWindow::playOrPause()
{
    // An empty list does nothing, with no message.
    if (m_player->count() == 0)
        return;
    const bool ok =
        m_player->state() == ManualPlayer::State::Playing ? m_player->pause() : m_player->play();
    setPlayGlyphs();
    if (!ok)
        report(m_player->errorString());
    fineVolumeSync();
}

void ManualPlayerWindow::fineVolumeSync()
{
    const quint32 word = m_player->volume();
    // The high byte of each 16-bit half: for the word 0x0A000500 the left is 5, the right 10, and
    // the slider is set to 10; setValue clamps anything above the slider's range 0 to 10.
    const int left = int((word & 0xFFFF) >> 8);
    const int right = int(word >> 24);
    m_trackBar2->setValue(std::max(left, right));
}

void ManualPlayerWindow::stopPlaying()
{
    // stop is called only when the player is not already stopped; the glyphs are redrawn either
    // way.
    if (m_player->state() != ManualPlayer::State::Stopped)
        m_player->stop();
    setPlayGlyphs();
}

void ManualPlayerWindow::previous()
{
    // At the first entry nothing happens; otherwise a failure is reported.
    if (!m_player->atFirst() && !m_player->previous())
        report(m_player->errorString());
}

void ManualPlayerWindow::next()
{
    // At the last entry nothing happens; otherwise a failure is reported.
    if (!m_player->atLast() && !m_player->next())
        report(m_player->errorString());
}

void ManualPlayerWindow::playLine(int row)
{
    // By position: two files of the same name from different folders are two lines.
    if (row >= 0 && !m_player->playIndex(row))
        report(m_player->errorString());
}

void ManualPlayerWindow::toggleMute()
{
    m_player->setMute(!m_player->muted());
    // The new state is read back from the player rather than assumed.
    if (m_player->muted()) {
        m_btnVolume->setIcon(playerImage(this, QStringLiteral("MyMute")));
    } else {
        m_btnVolume->setIcon(playerImage(this, QStringLiteral("MyVolume")));
        // Unmuting also sets the level to kUnmutedLevelWord.
        m_player->setVolume(kUnmutedLevelWord);
    }
}

void ManualPlayerWindow::onTrackChanged()
{
    setWindowTitle(QStringLiteral("正在播放 ") + m_player->currentName());
    // The new track's start and length at once, not a second later with the next progress.
    placeSlider(m_player->position(), m_player->length());
    m_labTime->setText(m_player->timeText());
    const int row = m_player->entries().currentIndex();
    // An index outside the list clears the selection instead of pointing at a wrong row.
    if (row >= 0 && row < m_list->count())
        m_list->setCurrentRow(row);
    else
        m_list->setCurrentRow(-1);
    setPlayGlyphs();
}

void ManualPlayerWindow::onProgress(quint32 position, quint32 length)
{
    // While the knob is being dragged, progress is ignored so that it stays under the mouse.
    if (m_dragging)
        return;
    placeSlider(position, length);
    m_labTime->setText(m_player->timeText());
}

void ManualPlayerWindow::placeSlider(quint32 position, quint32 length)
{
    const int width = m_seekBar1->width();
    // An unknown length keeps the slider at the start.
    const int x =
        length == 0 ? 0
                    : std::clamp(int(std::nearbyint(double(position) / length * width)), 0, width);
    m_seekBarSlider->move(m_seekBar1->x() + x, m_seekBarSlider->y());
    // The played part grows to the knob's offset.
    m_seekBar2->resize(x, m_seekBar2->height());
}

void ManualPlayerWindow::seekToSlider()
{
    // Cleared first, so that progress moves the knob again even when the seek fails.
    m_dragging = false;
    // The seek pauses, moves and plays again; a failed pause leaves the position unchanged.
    if (!m_player->pause()) {
        report(m_player->errorString());
        return;
    }
    const quint32 length = m_player->length();
    const int x = m_seekBarSlider->x() - m_seekBar1->x();
    if (length > 0)
        m_player->setPosition(quint32(std::nearbyint(double(length) / m_seekBar1->width() * x)));
    if (!m_player->play())
        report(m_player->errorString());
    setPlayGlyphs();
}

bool ManualPlayerWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_seekBarSlider) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton) {
                m_dragging = true;
                // Recorded in the knob's own coordinates, so a later move shifts the knob by the
                // mouse's travel since the press.
                m_grabX = int(mouse->position().x());
            }
            // Mouse events on the knob are consumed here, so they never reach the panel below.
            return true;
        }
        case QEvent::MouseMove:
            if (m_dragging) {
                auto *mouse = static_cast<QMouseEvent *>(event);
                const int left = m_seekBar1->x();
                const int moved = m_seekBarSlider->x() + int(mouse->position().x()) - m_grabX;
                // Clamped between the track's two ends; the knob's left edge can reach the very
                // end of the track.
                m_seekBarSlider->move(std::clamp(moved, left, left + m_seekBar1->width()),
                                      m_seekBarSlider->y());
            }
            return true;
        case QEvent::MouseButtonRelease:
            if (m_dragging)
                seekToSlider();
            return true;
        default:
            break;
        }
    } else if (watched == m_seekBar2 && event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        m_d.prompts.notice(QString::number(int(mouse->position().x())));
        return true;
    } else if (watched == m_panel1 && event->type() == QEvent::Resize) {
        // With no media open there is no position to show.
        if (m_player->state() != ManualPlayer::State::Closed)
            placeSlider(m_player->position(), m_player->length());
    }
    return QDialog::eventFilter(watched, event);
}

void ManualPlayerWindow::startRecording()
{
    QString folder;
    QString name;
    {
        // The prompt is scoped so that it is gone before the recording starts; any result other
        // than Accepted ends here.
        RecordingPrompt prompt(m_d.recordingPlaces(), this);
        if (prompt.exec() != QDialog::Accepted)
            return;
        folder = prompt.folder();
        name = prompt.fileName();
    }
    // An empty folder or name ends quietly, with no message.
    if (folder.isEmpty() || name.isEmpty())
        return;
    // The Music folder offered by default is made when it is not there yet.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // Paths are compared after cleanPath, so a trailing separator or a doubled one still matches
    // the Music folder.
    if (!music.isEmpty() && QDir::cleanPath(folder) == QDir::cleanPath(music) &&
        !QFileInfo::exists(music))
        QDir().mkpath(music);
    // The name is checked before it reaches the record option.
    if (const QString problem = RecordOption::fileNameProblem(name); !problem.isEmpty()) {
        report(problem);
        return;
    }
    RecordOption &option = m_player->recordOption();
    option.setFileName(name);
    // A folder that setFilePath rejects is reported as missing and nothing starts.
    if (!option.setFilePath(folder)) {
        report(RecordOption::missingFolderMessage());
        return;
    }
    // A recording that cannot start says so itself (recordingFailed).
    if (!m_player->startRecording())
        return;
    // The indicators appear only when the recording really started; timer1Timer animates them from
    // now on.
    m_imgRecord->show();
    m_labRecord->show();
}

void ManualPlayerWindow::showSavedRecording()
{
    // Shown with the platform's separators.
    m_d.prompts.notice(QStringLiteral("录音文件保存到：") +
                       QDir::toNativeSeparators(m_player->recordingPath()));
}

void ManualPlayerWindow::stopRecording()
{
    // Refused only when the player is not recording and no indicator is shown either, so an
    // indicator left over from a broken recording can still be stopped.
    if (!m_player->recording() && m_imgRecord->isHidden()) {
        report(ManualPlayer::notRecordingMessage());
        return;
    }
    // A recording that broke off or could not be completed says so itself (recordingFailed).
    if (!m_player->stopRecording())
        return;
    // Hidden here only on success; on failure the recordingFailed handler hides them.
    m_imgRecord->hide();
    m_labRecord->hide();
    showSavedRecording();
}

void ManualPlayerWindow::timer1Timer()
{
    // Counted on every tick, so the frame shown depends on how many ticks have passed in all.
    ++m_timer1Ticks;
    if (m_imgRecord->isHidden())
        return;
    // A recording that broke off (the sound input went away) is reported with what was kept,
    // and the window stops showing it.
    m_player->checkRecording();
    if (m_imgRecord->isHidden())
        return;
    // Even ticks show the plain microphone and odd ticks the sounding one, so the frame changes
    // every 600 ms.
    m_imgRecord->setPixmap(
        playerImage(this, m_timer1Ticks % 2 == 0 ? QStringLiteral("mic1") : QStringLiteral("mic2"))
            .pixmap(36, 36));
}

// QDialog's accept, reject and close all end here, so every way of closing stops playback and
// finishes a running recording.
void ManualPlayerWindow::done(int result)
{
    // Playback is stopped before the recording is finished and before the dialog closes.
    stopAndShowStopped();
    // A recording in progress is finished and kept (a failure says so itself).
    if (!m_imgRecord->isHidden() && m_player->stopRecording()) {
        m_imgRecord->hide();
        m_labRecord->hide();
        showSavedRecording();
    }
    QDialog::done(result);
}

} // namespace belvox
