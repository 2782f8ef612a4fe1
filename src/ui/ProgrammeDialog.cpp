/*
 * Builds the programme editing dialog and binds its widgets both ways to a ProgrammeForm it owns.
 * Each edit of a widget calls the matching form setter; the form's fieldsChanged and
 * playModesChanged signals rewrite the widgets with their signals blocked, so a rewrite never
 * echoes back into the form. The measuring signals lock the buttons and drive the progress bar
 * while the form measures files. Saving asks the form, and the outcome decides whether the dialog
 * closes; the back button cancels any measurement before closing.
 */
#include "ProgrammeDialog.h"

#include "AddressPicker.h"
#include "ErrorReport.h"
#include "TimeField.h"
#include "store/BroadcastAddresses.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace belvox {

namespace {

QPushButton *button(const char *name, const QString &caption, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    // With auto-default off, Enter in a line edit does not press the first button of the dialog.
    b->setAutoDefault(false);
    b->setMinimumWidth(104);
    return b;
}

QTimeEdit *timePicker(const char *name, QWidget *parent)
{
    // A TimeField is returned as a QTimeEdit; every picker starts at midnight until the form's
    // fields are shown.
    auto *t = new TimeField(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setTime(QTime(0, 0));
    return t;
}

QLabel *hint(const QString &text, const char *colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(colour)));
    return label;
}

void setTextKeepingCursor(QLineEdit *edit, const QString &text)
{
    // setText puts the cursor at the end, so skipping an unchanged text keeps the operator's
    // cursor when the form echoes what was typed.
    if (edit->text() == text)
        return;
    // The blocker keeps textChanged from sending the text back to the form that supplied it.
    const QSignalBlocker block(edit);
    edit->setText(text);
}

} // namespace

ProgrammeDialog::ProgrammeDialog(Deps deps, QWidget *parent)
    : QDialog(parent), m_addresses(deps.addresses), m_prompts(deps.form.prompts),
      m_form(std::move(deps.form)), m_auditionHandler(std::move(deps.audition))
{
    setObjectName(QStringLiteral("TFormbjjm"));
    setWindowTitle(QStringLiteral("节目编辑"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("Edit1"));
    m_start = timePicker("dtp1", this);
    m_source = new QLineEdit(this);
    m_source->setObjectName(QStringLiteral("Edit2"));
    m_duration = new QLineEdit(this);
    m_duration->setObjectName(QStringLiteral("edit3"));
    // The duration comes from the form alone and cannot be typed.
    m_duration->setReadOnly(true);
    m_end = timePicker("dtp2", this);
    m_volume = new QLineEdit(this);
    m_volume->setObjectName(QStringLiteral("Edit4"));
    m_playMode = new QComboBox(this);
    m_playMode->setObjectName(QStringLiteral("ComboBox1"));
    m_timetable = new QLineEdit(this);
    m_timetable->setObjectName(QStringLiteral("Edit5"));
    // Hidden, yet showFields keeps it filled with the form's timetable.
    m_timetable->setVisible(false);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pg1"));
    // A range of 0 to 1 at 0 shows an empty idle bar; measuringFinished returns to it.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);

    m_chooseSong = button("BitBtn1", QStringLiteral("选择歌曲"), this);
    m_chooseFolder = button("BitBtn2", QStringLiteral("选择文件夹"), this);
    m_chooseAddress = button("BitBtn5", QStringLiteral("选择广播网址"), this);
    m_save = button("BitBtn3", QStringLiteral("保存"), this);
    m_back = button("BitBtn4", QStringLiteral("返回"), this);
    m_refill = button("BitBtn6", QStringLiteral("重填"), this);
    m_refill->setVisible(false);
    m_chooseSongList = button("chooseSongList", QStringLiteral("选择歌曲列表"), this);
    m_audition = button("auditionButton", QStringLiteral("试听"), this);
    // The button shows only when an audition handler was supplied.
    m_audition->setVisible(bool(m_auditionHandler));
    m_batchTimes = new QLineEdit(this);
    m_batchTimes->setObjectName(QStringLiteral("batchTimes"));
    m_batchTimes->setPlaceholderText(QStringLiteral("07:50, 08:40, 09:35 ..."));
    m_batchAdd = button("batchAdd", QStringLiteral("批量添加"), this);

    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(10);
    fields->setVerticalSpacing(8);
    int row = 0;
    // The lambda advances the shared row counter, so rows appear in call order; the rows placed by
    // hand below advance it themselves.
    const auto addRow = [&](const QString &label, QWidget *field, QWidget *beside = nullptr) {
        fields->addWidget(new QLabel(label, this), row, 0, Qt::AlignRight);
        fields->addWidget(field, row, 1);
        if (beside)
            fields->addWidget(beside, row, 2);
        ++row;
    };
    addRow(QStringLiteral("节目名称"), m_name);
    addRow(QStringLiteral("开始时间"), m_start);
    addRow(QStringLiteral("单首歌曲或歌曲列表或文件夹"), m_source, m_chooseSong);
    // The folder button takes column 2 of the row after the source, with the three hint lines in
    // column 1 of the same row.
    fields->addWidget(m_chooseFolder, row, 2);
    auto *folderHint = new QVBoxLayout;
    folderHint->setSpacing(0);
    for (const QString &line :
         {QStringLiteral("提示：点击选择文件夹按钮后，在弹出的"),
          QStringLiteral("对话框里，双击左边列表框可以选择"), QStringLiteral("歌曲所在目录！")})
        folderHint->addWidget(hint(line, "#0000ff", this));
    fields->addLayout(folderHint, row, 1);
    ++row;
    // The address and song list buttons each take a row of their own in column 2, with no label.
    fields->addWidget(m_chooseAddress, row++, 2);
    fields->addWidget(m_chooseSongList, row++, 2);
    addRow(QStringLiteral("节目时长"), m_duration);
    addRow(QStringLiteral("结束时间"), m_end);
    addRow(QStringLiteral("音量"), m_volume);
    addRow(QStringLiteral("播放方式"), m_playMode);
    addRow(QStringLiteral("批量开始时间"), m_batchTimes, m_batchAdd);
    // The progress bar spans all three columns of its row.
    fields->addWidget(m_progress, row++, 0, 1, 3);
    fields->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_save);
    buttons->addWidget(m_audition);
    buttons->addWidget(m_back);
    buttons->addWidget(m_refill);
    buttons->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(
        hint(QStringLiteral("提示：编辑节目时请您确认您的电脑声卡工作正常(且节目名称不能相同)！"),
             "#ff0000", this));
    layout->addLayout(fields);
    layout->addWidget(
        hint(QStringLiteral("选择文件夹播放时，确保文件夹里的音乐文件名称不要有繁体字！"),
             "#ff0000", this));
    layout->addSpacing(6);
    layout->addLayout(buttons);
    setMinimumWidth(640);

    // The operator's edits go to the form; the form's changes come back to the widgets.
    connect(m_name, &QLineEdit::textChanged, &m_form, &ProgrammeForm::setName);
    connect(m_source, &QLineEdit::textChanged, &m_form, &ProgrammeForm::setSource);
    connect(m_volume, &QLineEdit::textChanged, &m_form, &ProgrammeForm::setVolume);
    connect(m_start, &QTimeEdit::timeChanged, &m_form, &ProgrammeForm::setStart);
    connect(m_end, &QTimeEdit::timeChanged, &m_form, &ProgrammeForm::setEnd);
    connect(m_playMode, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_form.setPlayMode(m_playMode->itemText(index)); });
    connect(&m_form, &ProgrammeForm::fieldsChanged, this, &ProgrammeDialog::showFields);
    connect(&m_form, &ProgrammeForm::playModesChanged, this, &ProgrammeDialog::showPlayModes);
    connect(&m_form, &ProgrammeForm::measuringStarted, this, &ProgrammeDialog::measuringStarted);
    connect(&m_form, &ProgrammeForm::measuringProgress, this, &ProgrammeDialog::measuringProgress);
    connect(&m_form, &ProgrammeForm::measuringFinished, this, &ProgrammeDialog::measuringFinished);
    connect(&m_form, &ProgrammeForm::saved, this, &ProgrammeDialog::saved);

    connect(m_chooseSong, &QPushButton::clicked, &m_form, &ProgrammeForm::chooseSong);
    connect(m_chooseFolder, &QPushButton::clicked, &m_form, &ProgrammeForm::chooseFolder);
    connect(m_chooseAddress, &QPushButton::clicked, this, &ProgrammeDialog::chooseBroadcastAddress);
    connect(m_save, &QPushButton::clicked, this, &ProgrammeDialog::save);
    connect(m_chooseSongList, &QPushButton::clicked, &m_form, &ProgrammeForm::chooseSongList);
    connect(m_batchAdd, &QPushButton::clicked, this, &ProgrammeDialog::saveAtTimes);
    connect(m_audition, &QPushButton::clicked, this, [this] {
        // An empty source is not auditioned; the handler gets the programme the form builds from
        // the current fields.
        if (m_auditionHandler && !m_form.fields().source.isEmpty())
            m_auditionHandler(m_form.programme());
    });
    // Goes through reject, which stops a measurement first.
    connect(m_back, &QPushButton::clicked, this, &ProgrammeDialog::reject);
    connect(m_refill, &QPushButton::clicked, &m_form, &ProgrammeForm::clear);

    // The play modes must be in the combo before showFields looks up the mode's text in it.
    showPlayModes();
    showFields();
}

void ProgrammeDialog::showFields()
{
    const ProgrammeForm::Fields &f = m_form.fields();
    setTextKeepingCursor(m_name, f.name);
    setTextKeepingCursor(m_source, f.source);
    setTextKeepingCursor(m_duration, f.duration);
    setTextKeepingCursor(m_volume, f.volume);
    setTextKeepingCursor(m_timetable, f.timetable);
    {
        // Each blocker is scoped to one picker, so setting the time does not call the form setter
        // back.
        const QSignalBlocker block(m_start);
        m_start->setTime(f.start);
    }
    {
        const QSignalBlocker block(m_end);
        m_end->setTime(f.end);
    }
    const QSignalBlocker block(m_playMode);
    // An empty mode, or a mode not in the list (findText gives -1), leaves nothing selected.
    m_playMode->setCurrentIndex(f.playMode.isEmpty() ? -1 : m_playMode->findText(f.playMode));
}

void ProgrammeDialog::showPlayModes()
{
    const QSignalBlocker block(m_playMode);
    m_playMode->clear();
    m_playMode->addItems(m_form.playModes());
    // After refilling, no mode is selected until showFields sets one.
    m_playMode->setCurrentIndex(-1);
}

void ProgrammeDialog::measuringStarted()
{
    // Only the back and audition buttons stay usable while the form measures.
    for (QPushButton *b :
         {m_chooseSong, m_chooseFolder, m_chooseAddress, m_save, m_chooseSongList, m_batchAdd})
        b->setEnabled(false);
    // Busy until the number of files is known.
    m_progress->setRange(0, 0);
}

void ProgrammeDialog::measuringProgress(int measured, int total)
{
    // With no total yet the bar stays busy; a later call with 3 of 10 sets the range to 0..10 at
    // 3.
    if (total <= 0)
        return;
    m_progress->setRange(0, total);
    m_progress->setValue(measured);
}

void ProgrammeDialog::measuringFinished()
{
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    for (QPushButton *b :
         {m_chooseSong, m_chooseFolder, m_chooseAddress, m_save, m_chooseSongList, m_batchAdd})
        b->setEnabled(true);
}

void ProgrammeDialog::chooseBroadcastAddress()
{
    // Ignored while files are being measured, as the button itself is then disabled.
    if (m_form.isMeasuring())
        return;
    const Result<QList<BroadcastAddress>> entries = m_addresses.all();
    // A failed read of the stored addresses is reported and the picker is not opened.
    if (!entries) {
        reportError(m_prompts, entries.error());
        return;
    }
    AddressPicker picker(*entries, this);
    picker.exec();
    // The picker's exec result is not checked; whatever chosenAddress returns goes to the form.
    m_form.takeBroadcastAddress(picker.chosenAddress());
}

void ProgrammeDialog::save()
{
    switch (m_form.save()) {
    // Both outcomes keep the dialog open; only SavedToClose accepts it.
    case ProgrammeForm::SaveOutcome::NotSaved:
    case ProgrammeForm::SaveOutcome::SavedToContinue:
        break;
    case ProgrammeForm::SaveOutcome::SavedToClose:
        accept();
        break;
    }
}

void ProgrammeDialog::saveAtTimes()
{
    // The raw text of the batch field goes to the form; the dialog closes only when it reports
    // success.
    if (m_form.saveAtTimes(m_batchTimes->text()))
        accept();
}

void ProgrammeDialog::reject()
{
    // Any measurement in progress is cancelled before the dialog closes.
    m_form.cancelMeasuring();
    QDialog::reject();
}

} // namespace belvox
