/*
 * Assembles the whole program the way it runs at a site, over fake ports, on a fixed day and a
 * virtual clock, and lets tests drive it through the console's HTTP API. The constructor fills one
 * timetable with three programmes. start() writes belvox.ini, builds and starts the
 * ProgramAssembly, keeps pointers to its parts, adds a viewer, an operator and an administrator,
 * and records the base URL. runUntil() advances the scheduler together with the refreshes the
 * window would make, while call(), post() and login() send requests through a nested event loop.
 * Programmes and extraIni must be set before start(), and the pointers hold only after it and only
 * while program lives.
 */
#pragma once

// A school's day on the real scheduler and a virtual clock, built as the program builds it
// (ProgramAssembly over fake ports, the console turned on in belvox.ini), with what today's page
// shows of it (states, failures, banner), the site's state and actions, and the web console
// serving them on 127.0.0.1; a small HTTP client for the tests.
#include "FakePorts.h"
#include "FakeProgrammePlayer.h"
#include "SchedulerSteps.h"
#include "TestDb.h"
#include "TodayStores.h"

#include "ConsoleServer.h"
#include "PasswordHash.h"
#include "ProgramAssembly.h"
#include "SiteConsole.h"
#include "playback/VolumeControl.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace belvox::test {

inline const QDate kConsoleDay(2026, 12, 14);
inline const QByteArray kPassword = "correct horse battery";

// One HTTP reply as read by call(). status stays 0 when the reply carries no HTTP status, as on a
// refused connection or after the 20-second timeout.
struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    // Empty when the body is not a JSON object, so error() then gives an empty string.
    QJsonObject json;
    QList<QNetworkReply::RawHeaderPair> headers;

    // Compares names without regard to case, as HTTP does, and returns the first match, or an
    // empty array when the header is absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    QString error() const { return json.value(QStringLiteral("error")).toString(); }
};

// A logged-in client: the session cookie and the CSRF token.
struct Login
{
    // Only the name=value part of Set-Cookie; an empty cookie means the login failed.
    QByteArray cookie;
    QByteArray csrf;
};

struct ConsoleRig : SiteFolder
{
    // fakes is built first and player then takes fakes.clock, which relies on the declaration
    // order fakes, clock, player below. The default start lies ten seconds before the first
    // programme.
    explicit ConsoleRig(Engine engine = Engine::SQLite, const QTime &start = QTime(6, 59, 50))
        : SiteFolder(engine), fakes(QDateTime(kConsoleDay, start)), player(clock)
    {
        // Three programmes at 7:00, 7:30 and 8:00; the one at 7:30 points at a source the
        // live-feed test expects to fail while on air.
        folder.setAllDays(QStringLiteral("作息"));
        add("早操", {7, 0}, {7, 20}, "/m/a.mp3");
        add("缺失", {7, 30}, {7, 40}, "/m/missing.mp3");
        add("课间", {8, 0}, {8, 10}, "/m/b.mp3");
    }

    void add(const char *name, QTime start, QTime end, const QString &source)
    {
        folder.addProgramme(QStringLiteral("作息"), QString::fromUtf8(name), start, end,
                            QStringLiteral("1"), source);
    }

    // Starts the program with the console turned on, listening as the options say (plain HTTP
    // on 127.0.0.1, any free port, the rig's clock unless they give one), and its three users.
    void start(remote::ConsoleServer::Options options = {})
    {
        {
            QFile ini(Settings::iniPath(folder.path()));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            // extraIni lands between [Console] and the database section, so it counts only if set
            // before start(). Any keys it gives before a header of its own fall under [Console].
            ini.write("[judge]\nstrrqr=2026-12-13\n[Console]\nenabled=1\n" + extraIni +
                      folder.iniDatabaseSection());
        }
        // Unless the options give a clock, the console reads nowMs. Tests can therefore age
        // sessions and login waits by moving nowMs while the scheduler keeps to the FakeClock.
        if (!options.clock)
            options.clock = [this] { return nowMs; };
        ProgramPorts ports = fakes.ports(&player);
        // The assembly calls this factory with the parts it built. The rig keeps a raw pointer to
        // the SiteConsole while ownership passes to the program, so console is valid only while
        // program lives.
        ports.makeRemoteConsole = [this, options](RemoteConsoleParts parts) {
            auto made = std::make_unique<remote::SiteConsole>(parts, options);
            console = made.get();
            return std::unique_ptr<RemoteConsole>(std::move(made));
        };
        ProgramAssembly::Options assembly;
        assembly.lockWaitMs = 0;
        program = std::make_unique<ProgramAssembly>(folder.path(), std::move(ports), assembly);
        settings = &program->settings();
        log = &program->log();
        today = &program->today();
        header = &program->header();
        days = &program->days();
        scheduler = &program->scheduler();
        manual = &program->manual();
        states = &program->states();
        notices = &program->notices();
        onAir = &program->onAir();
        volume = &program->playback().volume();
        users = &program->consoleUsers();
        // A failed check returns from start() alone, leaving every pointer set after it null.
        QVERIFY(startProgram(*program));
        QVERIFY2(program->remoteConsole(), qPrintable(program->consoleRefusal()));
        site = program->site();
        server = console->server();
        // One Argon2id hash serves every user.
        const QString hashed = remote::password::hash(kPassword);
        // Each user is added with id 0 and the same hash, so every one logs in with kPassword.
        for (const auto &[name, role] : {std::pair{"vera", "viewer"}, std::pair{"otto", "operator"},
                                         std::pair{"ada", "administrator"}}) {
            QVERIFY(
                users->add({0, QString::fromLatin1(name), QString::fromLatin1(role), hashed, {}}));
        }
        // Uses the port the server actually bound, since the options let it take any free one.
        base = QStringLiteral("http://127.0.0.1:%1").arg(server->port());
    }

    // The clock in half-second steps with the scheduler's ticks, the event loop running.
    void runUntil(const QTime &until)
    {
        const QDateTime end(kConsoleDay, until);
        // Does nothing when the clock is already at or past until. Each round lets the event loop
        // serve pending console sockets, which run in this thread.
        while (clock.now() < end) {
            stepScheduler(clock, *scheduler, step);
            header->clockTick();
            states->refresh();
            onAir->refresh();
            QCoreApplication::processEvents();
        }
    }

    HttpAnswer call(const QByteArray &method, const QString &path, const QByteArray &body = {},
                    const Login &login = {},
                    const QList<std::pair<QByteArray, QByteArray>> &extra = {})
    {
        QNetworkRequest request(QUrl(base + path));
        // The JSON content type is set only when there is a body, so empty POSTs go without one.
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!login.cookie.isEmpty())
            request.setRawHeader("Cookie", login.cookie);
        if (!login.csrf.isEmpty())
            request.setRawHeader("X-CSRF-Token", login.csrf);
        // Extra headers are set last and replace any cookie or token header of the same name.
        for (const auto &[name, value] : extra)
            request.setRawHeader(name, value);
        QNetworkReply *reply = net.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The loop ends on the reply or after 20 seconds; a timed-out reply yields status 0 and
        // whatever body had arrived.
        QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
        loop.exec();
        HttpAnswer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = reply->readAll();
        a.json = QJsonDocument::fromJson(a.body).object();
        a.headers = reply->rawHeaderPairs();
        reply->deleteLater();
        return a;
    }

    HttpAnswer post(const QString &path, const QJsonObject &body, const Login &login)
    {
        return call("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), login);
    }

    Login login(const QString &name, const QByteArray &password = kPassword)
    {
        const HttpAnswer a = call(
            "POST", QStringLiteral("/api/login"),
            QJsonDocument(QJsonObject{{QStringLiteral("name"), name},
                                      {QStringLiteral("password"), QString::fromUtf8(password)}})
                .toJson());
        // Any refusal, a 429 wait included, gives an empty Login, which call() then sends without
        // cookie or token.
        if (a.status != 200)
            return {};
        // Keeps name=value up to the first ';' and drops the cookie's attributes. With no
        // Set-Cookie header the cookie comes out empty.
        const QByteArray cookie = a.header("Set-Cookie").split(';').first();
        return {cookie, a.json.value(QStringLiteral("csrf")).toString().toLatin1()};
    }

    int iidOf(const QString &name) const
    {
        // Returns the first row with that name, or 0 when today has none.
        for (const Programme &p : today->rows()) {
            if (p.name == name)
                return p.iid;
        }
        return 0;
    }

    QStringList logged(const QString &event) const
    {
        QStringList out;
        // Formats each entry of the console day that has the given event as programme|detail.
        // Console entries carry no programme, so they start with '|'.
        for (const AsRunEntry &e : log->readDay(kConsoleDay)) {
            if (e.event == event)
                out << e.programme + QLatin1Char('|') + e.detail;
        }
        return out;
    }

    FakePorts fakes;
    FakeClock &clock = fakes.clock;
    FakeProgrammePlayer player;
    // More sections of belvox.ini (after [Console]).
    QByteArray extraIni;
    // Passed to stepScheduler on every round of runUntil().
    int step = 0;
    // Console time in milliseconds. It starts at an arbitrary positive value that tests only move
    // forward or back.
    qint64 nowMs = 1'000'000;
    std::unique_ptr<ProgramAssembly> program;
    // The program's objects, once started.
    Settings *settings = nullptr;
    AsRunLog *log = nullptr;
    TodaySchedule *today = nullptr;
    TodayHeader *header = nullptr;
    DayBuilder *days = nullptr;
    Scheduler *scheduler = nullptr;
    ManualControl *manual = nullptr;
    ProgrammeStates *states = nullptr;
    FailureNotices *notices = nullptr;
    OnAirStatus *onAir = nullptr;
    VolumeControl *volume = nullptr;
    ConsoleUsers *users = nullptr;
    SiteState *site = nullptr;
    remote::SiteConsole *console = nullptr;
    remote::ConsoleServer *server = nullptr;
    QNetworkAccessManager net;
    QString base;
};

} // namespace belvox::test
