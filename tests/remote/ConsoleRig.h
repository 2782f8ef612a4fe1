#pragma once

// A school's day on the real scheduler and a virtual clock, with what today's page shows of it
// (states, failures, banner), the site's state and actions, and the web console serving them on
// 127.0.0.1; a small HTTP client for the tests.
#include "FakeClock.h"
#include "FakeMedia.h"
#include "FakeProgrammePlayer.h"
#include "FakePrompts.h"
#include "FakeSystem.h"
#include "SchedulerSteps.h"
#include "TestDb.h"
#include "TodayStores.h"

#include "ConsoleServer.h"
#include "PasswordHash.h"
#include "onair/FailureNotices.h"
#include "onair/OnAirFailures.h"
#include "onair/OnAirStatus.h"
#include "onair/ProgrammeStates.h"
#include "onair/SiteState.h"
#include "playback/VolumeControl.h"
#include "scheduler/AsRunLog.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"
#include "scheduler/StartupRun.h"
#include "scheduler/TodayHeader.h"
#include "store/ConnectionKeeper.h"
#include "store/ConsoleUsers.h"
#include "store/Settings.h"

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

struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    QJsonObject json;
    QList<QNetworkReply::RawHeaderPair> headers;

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
    QByteArray cookie;
    QByteArray csrf;
};

struct ConsoleRig : SiteFolder, TodayStores
{
    explicit ConsoleRig(Engine engine = Engine::SQLite, const QTime &start = QTime(6, 59, 50))
        : SiteFolder(engine), keeper(db), clock({kConsoleDay, start}), player(clock)
    {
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

    void start(remote::ConsoleServer::Options options = {})
    {
        {
            QFile ini(Settings::iniPath(folder.path()));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[judge]\nstrrqr=2026-12-13\n" + folder.iniDatabaseSection());
        }
        settings = std::make_unique<Settings>(Settings::iniPath(folder.path()));
        log = std::make_unique<AsRunLog>(folder.path(), clock);
        days = std::make_unique<DayBuilder>(DayBuilder::Deps{
            clock, today, holidays, plan, *settings, player, prompts, *log, header});
        scheduler = std::make_unique<Scheduler>(
            Scheduler::Deps{clock, today, *days, *settings, player, *log, header});
        manual = std::make_unique<ManualControl>(*scheduler, header, player, system, *log);
        failures = std::make_unique<OnAirFailures>(*scheduler, *manual, *log);
        states = std::make_unique<ProgrammeStates>(
            ProgrammeStates::Deps{clock, today, *scheduler, *log});
        notices = std::make_unique<FailureNotices>(*log, today);
        onAir = std::make_unique<OnAirStatus>(
            OnAirStatus::Deps{clock, today, *scheduler, *manual, header});
        volume = std::make_unique<VolumeControl>(output, prompts, *settings);
        startup = std::make_unique<StartupRun>(StartupRun::Deps{
            clock, db, today, *days, header, *settings, player, *scheduler, *log, folder.path()});
        startup->setConnectionKeeper(&keeper);
        QVERIFY(startup->run());
        site = std::make_unique<SiteState>(SiteState::Deps{header, today, *scheduler, *manual,
                                                           *days, *volume, *onAir, *states,
                                                           *notices, *log, &keeper});
        users = std::make_unique<ConsoleUsers>(db);
        // One Argon2id hash serves every rig.
        static const QString hashed = remote::password::hash(kPassword);
        for (const auto &[name, role] : {std::pair{"vera", "viewer"}, std::pair{"otto", "operator"},
                                         std::pair{"ada", "administrator"}}) {
            QVERIFY(users->add({0,
                                QString::fromLatin1(name),
                                QString::fromLatin1(role),
                                remote::password::hash(kPassword),
                                {}}));
        }
        if (!options.clock)
            options.clock = [this] { return nowMs; };
        server = std::make_unique<remote::ConsoleServer>(*users, site.get(), nullptr, options);
        const Result<quint16> port = server->start();
        QVERIFY2(port, qPrintable(port.error()));
        base = QStringLiteral("http://127.0.0.1:%1").arg(*port);
    }

    // The clock in half-second steps with the scheduler's ticks, the event loop running.
    void runUntil(const QTime &until)
    {
        const QDateTime end(kConsoleDay, until);
        while (clock.now() < end) {
            stepScheduler(clock, *scheduler, step);
            header.clockTick();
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
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!login.cookie.isEmpty())
            request.setRawHeader("Cookie", login.cookie);
        if (!login.csrf.isEmpty())
            request.setRawHeader("X-CSRF-Token", login.csrf);
        for (const auto &[name, value] : extra)
            request.setRawHeader(name, value);
        QNetworkReply *reply = net.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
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
        if (a.status != 200)
            return {};
        const QByteArray cookie = a.header("Set-Cookie").split(';').first();
        return {cookie, a.json.value(QStringLiteral("csrf")).toString().toLatin1()};
    }

    int iidOf(const QString &name) const
    {
        for (const Programme &p : today.rows()) {
            if (p.jmmc == name)
                return p.iid;
        }
        return 0;
    }

    QStringList logged(const QString &event) const
    {
        QStringList out;
        for (const AsRunEntry &e : log->readDay(kConsoleDay)) {
            if (e.event == event)
                out << e.programme + QLatin1Char('|') + e.detail;
        }
        return out;
    }

    ConnectionKeeper keeper;
    FakeClock clock;
    FakeProgrammePlayer player;
    FakePrompts prompts;
    FakeSystem system;
    FakeOutputVolume output;
    TodayHeader header{clock};
    int step = 0;
    qint64 nowMs = 1'000'000;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AsRunLog> log;
    std::unique_ptr<DayBuilder> days;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<ManualControl> manual;
    std::unique_ptr<OnAirFailures> failures;
    std::unique_ptr<ProgrammeStates> states;
    std::unique_ptr<FailureNotices> notices;
    std::unique_ptr<OnAirStatus> onAir;
    std::unique_ptr<VolumeControl> volume;
    std::unique_ptr<StartupRun> startup;
    std::unique_ptr<SiteState> site;
    std::unique_ptr<ConsoleUsers> users;
    std::unique_ptr<remote::ConsoleServer> server;
    QNetworkAccessManager net;
    QString base;
};

} // namespace belvox::test
