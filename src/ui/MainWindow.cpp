/*
 * Builds the main window's pages from the Deps bundle and ties them to the tray icon, the
 * emergency panel, the effects strip and the shutdown countdown. The first showEvent queues
 * runStartup, which finishes at once or runs m_startupRun with the pages disabled until
 * finishStartup. Only a successful finish starts the single-shot timers that hide the window after
 * a second when starting hidden and maximise it after half a second. Hiding goes to the tray when
 * one is shown, else minimises. Closing asks once while programmes remain, then hides the side
 * windows, removes the tray icon, emits closing and quits.
 */
#include "MainWindow.h"

#include "AddressBookGroup.h"
#include "EditorPage.h"
#include "EffectsStrip.h"
#include "EmergencyPanel.h"
#include "ErrorReport.h"
#include "HelpPage.h"
#include "Look.h"
#include "ManualPlayerPage.h"
#include "ManualPlayerWindow.h"
#include "OnAirBanner.h"
#include "SettingsPage.h"
#include "ShutdownCountdownWindow.h"
#include "SongListPage.h"
#include "TimetablePage.h"
#include "TodayPage.h"
#include "TrayIcon.h"
#include "WeeklyPlanPage.h"
#include "announce/EmergencyMode.h"
#include "common/AppTitle.h"
#include "onair/OnAirStatus.h"
#include "playback/Playback.h"
#include "playback/TrackPlayer.h"
#include "playback/VolumeControl.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"
#include "store/Settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace belvox {

MainWindow::MainWindow(Deps deps, QWidget *parent)
    : QMainWindow(parent), m_d(std::move(deps)), m_pages(new QTabWidget(this)),
      m_tray(new TrayIcon(this)), m_tsys(new QTimer(this)), m_timer6(new QTimer(this))
{
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(QStringLiteral("Belvox"));
    // The application's look for the dialogs to come; the window itself already exists.
    Look::apply();
    setPalette(Look::skyPalette());
    setFont(Look::programFont());
    setWindowIcon(Look::programIcon());
    // The window lives on in the tray while hidden: only closing it ends the program, not the
    // closing of the last visible dialog.
    QApplication::setQuitOnLastWindowClosed(false);

    m_pages->setObjectName(QStringLiteral("pg1"));
    m_today = new TodayPage({m_d.today, m_d.header, m_d.days, m_d.scheduler, m_d.manual,
                             m_d.playback, m_d.prompts, m_d.onAir, m_d.states, m_d.notices});
    m_timetables =
        new TimetablePage({m_d.timetables, m_d.songLists, m_d.addresses, m_d.lengths, m_d.prompts,
                           m_d.programFolder, &m_d.weeklyPlan, &m_d.settings, m_d.audition});
    m_songLists = new SongListPage({m_d.songLists, m_d.lengths, m_d.prompts, m_d.programFolder});
    m_weeklyPlan =
        new WeeklyPlanPage({m_d.weeklyPlan, m_d.holidays, m_d.clock, m_d.prompts,
                            [&days = m_d.days] { days.requestRebuild(); }, m_d.calendar});
    m_settingsPage = new SettingsPage(m_d.systemSettings);
    m_addressBook = new AddressBookGroup(m_d.addresses, m_d.prompts);
    (new QVBoxLayout(m_settingsPage->broadcastGroup()))->addWidget(m_addressBook);
    m_manualPlayerPage = new ManualPlayerPage;
    m_manualPlayerPage->setObjectName(QStringLiteral("TabSheet6"));
    m_help = new HelpPage(m_d.system, m_d.prompts, m_d.programFolder);
    m_help->setObjectName(QStringLiteral("TabSheet7"));

    m_pages->addTab(m_today, QStringLiteral("今日播放时间表"));
    m_pages->addTab(m_timetables, m_timetables->caption());
    m_pages->addTab(m_songLists, m_songLists->caption());
    m_pages->addTab(m_weeklyPlan, m_weeklyPlan->caption());
    m_pages->addTab(m_settingsPage, QStringLiteral("系统设置"));
    m_pages->addTab(m_manualPlayerPage, QStringLiteral("手工乐曲播放"));
    m_pages->addTab(m_help, QStringLiteral("帮助"));
    setCentralWidget(m_pages);
    connect(m_pages, &QTabWidget::currentChanged, this, &MainWindow::pageChanged);

    connect(m_today, &TodayPage::hideRequested, this, &MainWindow::hideToTray);
    connect(m_today, &TodayPage::exitRequested, this, &MainWindow::close);
    connect(m_tray, &TrayIcon::showRequested, this, &MainWindow::showFromTray);
    connect(m_tray, &TrayIcon::hideRequested, this, &MainWindow::hideToTray);
    connect(m_tray, &TrayIcon::exitRequested, this, &MainWindow::close);
    connect(&m_d.manual, &ManualControl::manualPlayerRequested, this,
            &MainWindow::openManualPlayer);
    connect(m_manualPlayerPage, &ManualPlayerPage::openPlayerRequested, this,
            &MainWindow::openManualPlayer);
    // Shown once the operation that failed has ended.
    connect(
        &m_d.days, &DayBuilder::failure, this,
        [this](const QString &message) { reportError(m_d.prompts, message); },
        Qt::QueuedConnection);

    // The track player's title, marked "music" while a track plays, stays the application's
    // own: as the display name it would be added to the caption of every window.

    // The divider of today's page, where the operator left it.
    QSplitter *splitter = m_today->splitter();
    // A stored split is used only when it has one entry per pane; otherwise the page keeps its own
    // shares.
    if (m_d.settings.todaySplit.size() == splitter->count())
        m_today->setSplitShares(m_d.settings.todaySplit);
    // Each drag writes the pane sizes back into the settings.
    connect(splitter, &QSplitter::splitterMoved, this,
            [this, splitter] { m_d.settings.todaySplit = splitter->sizes(); });

    // The tray tells whether automatic play is off, also while the window is hidden.
    m_tray->setToolTip(m_d.onAir.trayToolTip());
    connect(&m_d.onAir, &OnAirStatus::changed, this, [this] {
        // During an emergency the tooltip holds the emergency text, so an on-air change must not
        // overwrite it.
        if (!m_d.emergency || !m_d.emergency->active())
            m_tray->setToolTip(m_d.onAir.trayToolTip());
    });

    // Without EmergencyMode there is no panel and no shortcut, and the tray's emergency action is
    // hidden.
    if (m_d.emergency) {
        m_emergencyPanel = new EmergencyPanel(*m_d.emergency, m_d.prompts, m_today);
        m_today->addTopStrip(m_emergencyPanel);
        m_today->addHeaderButton(m_emergencyPanel->startButton());
        connect(m_tray, &TrayIcon::emergencyRequested, this, [this] {
            showFromTray();
            m_pages->setCurrentWidget(m_today);
            m_emergencyPanel->request(QStringLiteral("托盘菜单"));
        });
        auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+E")), this);
        shortcut->setObjectName(QStringLiteral("emergencyShortcut"));
        // Works while any window of the application is active, not only the main window.
        shortcut->setContext(Qt::ApplicationShortcut);
        // Unlike the tray action, this does not bring the window back from the tray; it only
        // switches to today's page.
        connect(shortcut, &QShortcut::activated, this, [this] {
            m_pages->setCurrentWidget(m_today);
            m_emergencyPanel->request(QStringLiteral("快捷键"));
        });
        auto showEmergency = [this] {
            m_tray->setEmergency(m_d.emergency->active());
            m_tray->setToolTip(m_d.emergency->active() ? m_emergencyPanel->stateText()
                                                       : m_d.onAir.trayToolTip());
        };
        connect(m_d.emergency, &EmergencyMode::changed, this, showEmergency);
        // Run once so the tray already matches an emergency that is active at start.
        showEmergency();
    } else {
        m_tray->emergencyAction()->setVisible(false);
    }

    m_effects = new EffectsStrip(m_d.spectrum, this);
    connect(m_today, &TodayPage::effectsStripToggled, m_effects, &EffectsStrip::toggle);
    if (m_d.countdown)
        m_countdownWindow = new ShutdownCountdownWindow(*m_d.countdown, this);

    m_tsys->setObjectName(QStringLiteral("tsys"));
    m_tsys->setSingleShot(true);
    m_tsys->setInterval(1000);
    connect(m_tsys, &QTimer::timeout, this, &MainWindow::hideIfStartingHidden);
    m_timer6->setObjectName(QStringLiteral("Timer6"));
    m_timer6->setSingleShot(true);
    m_timer6->setInterval(500);
    connect(m_timer6, &QTimer::timeout, this, &MainWindow::maximise);

    resize(1015, 679);
    // Centred in the primary screen's available area: for 1920x1040 at the origin the centre is
    // (959, 519), so the top-left becomes (452, 180).
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    m_tray->show();
}

MainWindow::~MainWindow() = default;

void MainWindow::showSoundOutputProblem(const QString &text)
{
    // An empty text stays empty instead of getting the no-sound prefix.
    showWarning(QStringLiteral("sound"),
                text.isEmpty() ? QString() : QStringLiteral("没有声音输出：") + text);
}

void MainWindow::showWarning(const QString &cause, const QString &text)
{
    m_today->banner()->setWarning(cause, text);
}

void MainWindow::showRemoteConsole(const QString &text)
{
    m_settingsPage->showRemoteConsole(text);
}

void MainWindow::setConsoleUserAdder(std::function<QString(const QString &, const QString &)> adder)
{
    m_settingsPage->setConsoleUserAdder(std::move(adder));
}

bool MainWindow::isShownToOperator() const
{
    // A minimised window counts as not shown, so hideToTray and showFromTray treat it as hidden.
    return isVisible() && !isMinimized();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // m_shown limits the start-up to the first show, not each return from the tray.
    if (!m_shown) {
        m_shown = true;
        // Runs once the window is on screen.
        QMetaObject::invokeMethod(this, &MainWindow::runStartup, Qt::QueuedConnection);
    }
}

void MainWindow::runStartup()
{
    m_pages->setCurrentWidget(m_today);
    // Without a start-up run, the start-up counts as finished and successful at once.
    if (!m_startupRun) {
        finishStartup(true);
        return;
    }
    m_pages->setEnabled(false);
    m_startupRun();
}

void MainWindow::finishStartup(bool ok)
{
    // Later calls are ignored, so only the first outcome counts and startupFinished is emitted
    // once.
    if (m_startupDone)
        return;
    m_startupDone = true;
    m_pages->setEnabled(true);
    if (ok) {
        m_tsys->start();
        m_timer6->start();
        if (const QString problem = m_d.settings.loadProblem(); !problem.isEmpty())
            m_d.prompts.messageLater(this, applicationTitle(), problem, Prompts::Icon::Warning);
    } else {
        qCCritical(lcUi) << "the start-up run failed";
    }
    emit startupFinished(ok);
}

void MainWindow::hideIfStartingHidden()
{
    m_tsys->stop();
    // Checks visibility again because the operator may have hidden the window during that second.
    if (m_d.settings.startHidden && isVisible())
        hideToTray();
}

void MainWindow::maximise()
{
    m_timer6->stop();
    // Keeps the other state flags but clears minimised, so a minimised window also comes up
    // maximised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void MainWindow::hideToTray()
{
    if (!isShownToOperator())
        return;
    // Without a shown tray icon a hidden window could not be brought back, so it is minimised
    // instead.
    if (TrayIcon::systemTrayAvailable() && m_tray->isShown())
        hide();
    else
        showMinimized();
}

void MainWindow::showFromTray()
{
    if (isShownToOperator())
        return;
    // Restored from minimised first, so show brings up a normal window.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::removeTrayIcon()
{
    m_tray->remove();
}

void MainWindow::openManualPlayer()
{
    if (!m_manualPlayerFactory) {
        qCWarning(lcUi) << "the manual player is not available";
        return;
    }
    // The player runs modally and is destroyed when this function returns; afterwards the volume
    // control's own position is applied again.
    const std::unique_ptr<ManualPlayerWindow> player = m_manualPlayerFactory(this);
    player->exec();
    VolumeControl &volume = m_d.playback.volume();
    volume.applyPosition(volume.position());
}

void MainWindow::pageChanged(int index)
{
    QWidget *page = m_pages->widget(index);
    // The settings page and its address book refresh when their tab is chosen; any EditorPage tab
    // gets activated as well.
    if (page == m_settingsPage) {
        m_settingsPage->activated();
        m_addressBook->activated();
    } else if (auto *editor = qobject_cast<EditorPage *>(page))
        editor->activated();
}

void MainWindow::closeWithoutAsking()
{
    // Counts as already asked, so closeEvent closes without the confirmation.
    m_asked = true;
    close();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // Keeps the visible effects strip above the window; a hidden strip is placed by toggle when it
    // opens.
    if (m_effects && m_effects->isVisible())
        m_effects->follow();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_effects && m_effects->isVisible())
        m_effects->follow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // One habitual click must not silence the rest of the day.
    if (!m_closing && !m_asked && m_startupDone && m_d.onAir.programmesLeft() > 0) {
        // A no keeps the window open and the programmes running.
        if (!m_d.prompts.askYesNo(QStringLiteral("询问"), closeQuestion())) {
            event->ignore();
            return;
        }
    }
    // Set so that a repeated close during shutdown does not ask again.
    m_asked = true;
    if (m_effects)
        m_effects->hide();
    if (m_countdownWindow)
        m_countdownWindow->hide();
    removeTrayIcon();
    event->accept();
    QMainWindow::closeEvent(event);
    // m_closing limits the closing signal and the quit to the first accepted close, even if close
    // runs again.
    if (!m_closing) {
        m_closing = true;
        emit closing();
        QCoreApplication::quit();
    }
}

} // namespace belvox
