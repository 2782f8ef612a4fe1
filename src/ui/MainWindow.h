#pragma once

#include <QMainWindow>

#include <functional>
#include <memory>

class QLabel;
class QTabWidget;
class QTimer;

namespace belvox {

class AddressBookGroup;
class BroadcastAddresses;
class Clock;
class DayBuilder;
class EditorPage;
class EffectsStrip;
class EmergencyMode;
class EmergencyPanel;
class FailureNotices;
class HelpPage;
class Holidays;
class LengthService;
class ManualControl;
class ManualPlayerPage;
class ManualPlayerWindow;
class OnAirStatus;
class Playback;
class ProgrammeStates;
class Prompts;
class Scheduler;
class Settings;
class SettingsPage;
class SongLists;
class ShutdownCountdown;
class ShutdownCountdownWindow;
class SoundSpectrum;
class System;
class SystemSettings;
struct Programme;
class TimetablePage;
class Timetables;
class TodayHeader;
class TodayPage;
class TodaySchedule;
class TrayIcon;
class WeeklyPlan;
class CalendarReader;

// The main window TForm1: caption "Belvox", seven pages, the tray icon. Its first showing runs
// the start-up run; then Timer6 maximises it after 500 ms and tsys (1000 ms) hides it when the
// settings ask to start minimised. Hiding it (tray, menu, start minimised) leaves every timer
// running; where the desktop has no notification area it is minimised instead, so that it can
// always be found. Closing it ends the program: while programmes of today remain, the
// operator is asked first. A shutdown on its way is announced by a 30-second countdown.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    struct Deps
    {
        TodaySchedule &today;
        TodayHeader &header;
        DayBuilder &days;
        Scheduler &scheduler;
        ManualControl &manual;
        Settings &settings;
        Playback &playback;
        SystemSettings &systemSettings;
        System &system;
        Prompts &prompts;
        QString programFolder;
        // The editors.
        Timetables &timetables;
        SongLists &songLists;
        BroadcastAddresses &addresses;
        WeeklyPlan &weeklyPlan;
        Holidays &holidays;
        LengthService &lengths;
        const Clock &clock;
        OnAirStatus &onAir;
        ProgrammeStates &states;
        FailureNotices &notices;
        // The warning before a shutdown; none: shutdowns come unannounced.
        ShutdownCountdown *countdown = nullptr;
        // What the effects strip shows; none: it shows no bars.
        SoundSpectrum *spectrum = nullptr;
        // Reads the school calendars of "导入日历"; none: the button is not shown.
        CalendarReader *calendar = nullptr;
        // "试听" of the timetable page; none: no such button.
        std::function<void(const Programme &)> audition = {};
        // The lockdown: its strip on today's page, the tray's command and the keyboard
        // shortcut Ctrl+Alt+E; none: not offered.
        EmergencyMode *emergency = nullptr;
    };

    explicit MainWindow(Deps deps, QWidget *parent = nullptr);
    ~MainWindow() override;

    // What the first showing starts (the start-up run), which tells its outcome through
    // finishStartup(); without one the start-up counts as done at once.
    void setStartupRun(std::function<void()> start) { m_startupRun = std::move(start); }
    // The start-up run is over: false when the database cannot be opened (the program should
    // end). Until then the pages take no input (the window goes on drawing itself).
    void finishStartup(bool ok);
    // The start-up run has run (successfully or not).
    bool startupDone() const { return m_startupDone; }
    // Makes the manual player window each time it is opened, with its devices.
    using ManualPlayerFactory = std::function<std::unique_ptr<ManualPlayerWindow>(QWidget *parent)>;
    void setManualPlayerFactory(ManualPlayerFactory factory)
    {
        m_manualPlayerFactory = std::move(factory);
    }

    // The pages, in order.
    QTabWidget *pages() const { return m_pages; }
    TodayPage *todayPage() const { return m_today; }
    TimetablePage *timetablePage() const { return m_timetables; }
    SettingsPage *settingsPage() const { return m_settingsPage; }
    // The call by which "系统设置" adds the remote console's administrator (an error text, or
    // empty).
    void setConsoleUserAdder(std::function<QString(const QString &, const QString &)> adder);
    TrayIcon *tray() const { return m_tray; }
    // None without an emergency.
    EmergencyPanel *emergencyPanel() const { return m_emergencyPanel; }
    EffectsStrip *effectsStrip() const { return m_effects; }
    ShutdownCountdownWindow *countdownWindow() const { return m_countdownWindow; }

    // The window as the operator sees it: shown, and not minimised.
    bool isShownToOperator() const;

public slots:
    // "隐藏主界面到右下角", "隐藏到右下角": hide when shown (minimise where there is no tray).
    void hideToTray();
    // "显示主界面", and a second start of the program: show when hidden or minimised.
    void showFromTray();
    // Takes the tray icon away (closing, shutting down).
    void removeTrayIcon();
    // The manual player "手工播放器", modal; returns when it is closed. The output then follows
    // the main volume slider again (the player may have left it muted or at its own level).
    void openManualPlayer();
    // Why no sound comes out (no sound device), in the banner of today's page; empty takes it
    // away.
    void showSoundOutputProblem(const QString &text);
    // A warning line in the banner for a cause ("database", ...); empty text takes it away.
    void showWarning(const QString &cause, const QString &text);
    // The remote console's line in "系统设置" (where it listens, the certificate's
    // fingerprint).
    void showRemoteConsole(const QString &text);
    // Closes and ends the program without asking (a shutdown, a failed start).
    void closeWithoutAsking();

    // "关闭后今天剩余的节目将不会播放，确定退出吗？"
    static QString closeQuestion()
    {
        return QStringLiteral("关闭后今天剩余的节目将不会播放，确定退出吗？");
    }

signals:
    // The start-up run has run: ok false when it failed (the program should end).
    void startupFinished(bool ok);
    // The window is closing; the program ends.
    void closing();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void runStartup();
    void pageChanged(int index);
    void hideIfStartingHidden();
    void maximise();

    Deps m_d;
    std::function<void()> m_startupRun;
    ManualPlayerFactory m_manualPlayerFactory;
    bool m_shown = false;
    bool m_startupDone = false;
    bool m_closing = false;
    bool m_asked = false;
    QTabWidget *m_pages;
    TodayPage *m_today;
    TimetablePage *m_timetables;
    EditorPage *m_songLists;
    EditorPage *m_weeklyPlan;
    SettingsPage *m_settingsPage;
    AddressBookGroup *m_addressBook;
    ManualPlayerPage *m_manualPlayerPage;
    HelpPage *m_help;
    TrayIcon *m_tray;
    EmergencyPanel *m_emergencyPanel = nullptr;
    EffectsStrip *m_effects = nullptr;
    ShutdownCountdownWindow *m_countdownWindow = nullptr;
    QTimer *m_tsys;
    QTimer *m_timer6;
};

} // namespace belvox
