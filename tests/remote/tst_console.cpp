// The web console of a site: who may do what, the session and its CSRF token, the slowed
// login, the live feed, and hostile requests that must change nothing while the day plays on.
#include "ConsoleRig.h"

#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QWebSocket>

using namespace belvox;
using namespace belvox::test;

namespace {

// A raw request on a socket of its own: what a browser or curl would never send.
QByteArray rawExchange(quint16 port, const QByteArray &request, int waitMs = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Returns the literal text "no connection" when the connect fails within 3 seconds, which
    // statusOf() reads as 0.
    if (!socket.waitForConnected(3000))
        return "no connection";
    socket.write(request);
    socket.flush();
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // Until the whole answer is in (its head and Content-Length bytes), or the server closes.
    while (timer.elapsed() < waitMs && socket.state() == QAbstractSocket::ConnectedState) {
        // The server lives in this thread, so its events are processed here between short waits;
        // without that no answer would ever come.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        socket.waitForReadyRead(20);
        answer += socket.readAll();
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            continue;
        // toLower() keeps the length of this ASCII head, so the index it finds also holds in
        // answer. A match beyond headEnd is body text and is ignored.
        const qsizetype at = answer.toLower().indexOf("content-length:");
        const qsizetype lineEnd = answer.indexOf("\r\n", at);
        // Stops once the body holds Content-Length bytes. With "Content-Length: 9", it needs
        // answer.size() - headEnd - 4 >= 9. Without a Content-Length in the head, it waits for the
        // close or for waitMs.
        if (at >= 0 && at < headEnd &&
            answer.size() - headEnd - 4 >= answer.mid(at + 15, lineEnd - at - 15).trimmed().toInt())
            break;
    }
    // Picks up whatever arrived after the last check.
    answer += socket.readAll();
    return answer;
}

int statusOf(const QByteArray &answer)
{
    // Anything that is not an HTTP/1.1 status line, such as "no connection" or an empty answer,
    // counts as 0.
    if (!answer.startsWith("HTTP/1.1 "))
        return 0;
    // Reads the three characters after the nine-character prefix: "HTTP/1.1 404 Not Found" gives
    // 404.
    return answer.mid(9, 3).toInt();
}

// Messages of a live page, as they come.
struct LivePage
{
    // Opens asynchronously. Messages arrive only while the event loop runs, as it does inside the
    // QTRY macros.
    explicit LivePage(const QString &url)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this](const QString &text) {
                             // A message that is not a JSON object is stored as an empty object.
                             messages << QJsonDocument::fromJson(text.toUtf8()).object();
                         });
        socket.open(QUrl(url));
    }
    QStringList eventKinds() const
    {
        // Gives event kinds in arrival order, which the tests use to check the order of start,
        // failure and outage.
        QStringList kinds;
        for (const QJsonObject &m : messages) {
            if (m.value(QStringLiteral("type")) == QLatin1String("event"))
                kinds << m.value(QStringLiteral("event"))
                             .toObject()
                             .value(QStringLiteral("kind"))
                             .toString();
        }
        return kinds;
    }
    QWebSocket socket;
    QList<QJsonObject> messages;
};

// Runs a statement on the server's maintenance database, as the site's role.
void onMaintenanceDatabase(const TestFolder &folder, const QString &sql)
{
    // A fixed connection name, so only one maintenance connection may exist at a time.
    const QString name = QStringLiteral("console-maintenance");
    {
        // The inner scope ends db and q before removeDatabase, which Qt expects of a named
        // connection.
        const DatabaseConfig config = folder.config();
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(config.host);
        db.setPort(config.port);
        db.setUserName(config.user);
        db.setPassword(config.password);
        // Connects to the postgres database, not the site's, so the site's own database can be
        // altered and its sessions ended.
        db.setDatabaseName(QStringLiteral("postgres"));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The server ends the site's connections and lets no new one in.
void cutOff(const TestFolder &folder)
{
    const QString site = folder.config().name;
    // New connections are refused first, so the program cannot reconnect between the termination
    // and the lock-out.
    onMaintenanceDatabase(folder,
                          QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(site));
    // Ends only the program's sessions, found by application name, and waits up to 10000 ms for
    // each to go.
    onMaintenanceDatabase(folder, QStringLiteral("SELECT pg_terminate_backend(pid, 10000) FROM "
                                                 "pg_stat_activity WHERE datname = '%1' AND "
                                                 "application_name = 'belvox'")
                                      .arg(site));
}

void letIn(const TestFolder &folder)
{
    // Must follow every cutOff so the site's database can be reached again.
    onMaintenanceDatabase(
        folder,
        QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(folder.config().name));
}

} // namespace

class TestConsole : public QObject
{
    Q_OBJECT
private slots:
    void roleAndEndpoint_data();
    void roleAndEndpoint();
    void csrfTokenIsRequired_data();
    void csrfTokenIsRequired();
    void idleSessionExpires();
    void failedLoginsAreSlowed();
    void actionsAreLoggedWithUserAndAddress();
    // Supplies the engine column the test fetches, so the live feed runs once per database engine.
    void liveFeedFollowsTheDay_data() { engineRows(); }
    void liveFeedFollowsTheDay();
    void liveFeedNeedsATicket();
    void hostileRequestsChangeNothing_data();
    void hostileRequestsChangeNothing();
    void tooManyConnectionsAreRefused();
    void floodWhileAProgrammeStarts();
    void usersAreManagedByTheAdministrator();
};

void TestConsole::roleAndEndpoint_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    // Expected status for: nobody logged in, viewer, operator, administrator.
    QTest::addColumn<QList<int>>("expected");
    const QByteArray get = "GET";
    const QByteArray post = "POST";
    QTest::newRow("state") << get << "/api/state" << QByteArray() << QList<int>{401, 200, 200, 200};
    QTest::newRow("session") << get << "/api/session" << QByteArray()
                             << QList<int>{401, 200, 200, 200};
    QTest::newRow("live ticket") << get << "/api/live-ticket" << QByteArray()
                                 << QList<int>{401, 200, 200, 200};
    // $IID becomes the 8:00 programme's id and $WHO the caller's name, so each role adds a user
    // under a name of its own.
    QTest::newRow("play") << post << "/api/play" << QByteArray("{\"iid\":$IID}")
                          << QList<int>{401, 403, 200, 200};
    QTest::newRow("stop manual") << post << "/api/stop-manual" << QByteArray()
                                 << QList<int>{401, 403, 200, 200};
    QTest::newRow("auto-play") << post << "/api/auto-play" << QByteArray("{\"on\":true}")
                               << QList<int>{401, 403, 200, 200};
    QTest::newRow("stop all") << post << "/api/stop-all" << QByteArray()
                              << QList<int>{401, 403, 200, 200};
    QTest::newRow("volume") << post << "/api/volume" << QByteArray("{\"position\":100}")
                            << QList<int>{401, 403, 200, 200};
    QTest::newRow("rebuild") << post << "/api/rebuild" << QByteArray()
                             << QList<int>{401, 403, 200, 200};
    QTest::newRow("acknowledge") << post << "/api/acknowledge" << QByteArray()
                                 << QList<int>{401, 403, 200, 200};
    QTest::newRow("users") << get << "/api/users" << QByteArray() << QList<int>{401, 403, 403, 200};
    QTest::newRow("console settings")
        << get << "/api/console" << QByteArray() << QList<int>{401, 403, 403, 200};
    QTest::newRow("add user")
        << post << "/api/users/add"
        << QByteArray("{\"name\":\"new$WHO\",\"role\":\"viewer\",\"password\":\"12345678\"}")
        << QList<int>{401, 403, 403, 200};
    // Unknown even before login: all four callers get 404, not 401.
    QTest::newRow("district sites (not here)")
        << get << "/api/sites" << QByteArray() << QList<int>{404, 404, 404, 404};
    QTest::newRow("logout") << post << "/api/logout" << QByteArray()
                            << QList<int>{401, 200, 200, 200};
}

void TestConsole::roleAndEndpoint()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QList<int>, expected);
    // Each row gets a fresh rig, so what one row does, such as playing or logging out, cannot
    // reach another.
    ConsoleRig rig;
    rig.start();
    const QStringList who = {QString(), QStringLiteral("vera"), QStringLiteral("otto"),
                             QStringLiteral("ada")};
    for (int i = 0; i < who.size(); ++i) {
        // All three users log in to the same rig in turn, so within a row the operator's and the
        // administrator's requests follow one another.
        const Login login = who.at(i).isEmpty() ? Login{} : rig.login(who.at(i));
        // A failed login would send no cookie and pass as nobody, so it is caught here.
        QVERIFY(who.at(i).isEmpty() || !login.cookie.isEmpty());
        QByteArray sent = body;
        sent.replace("$IID", QByteArray::number(rig.iidOf(QStringLiteral("课间"))));
        sent.replace("$WHO", who.at(i).toLatin1());
        const HttpAnswer a = rig.call(method, path, sent, login);
        QVERIFY2(
            a.status == expected.at(i),
            qPrintable(QStringLiteral("%1 as %2: %3 %4")
                           .arg(path, who.at(i).isEmpty() ? QStringLiteral("nobody") : who.at(i))
                           .arg(a.status)
                           .arg(QString::fromUtf8(a.body))));
        // A refusal is a clear answer, never a page.
        if (a.status >= 400)
            QVERIFY2(!a.error().isEmpty(), a.body.constData());
        // No page ever caches the API's answers or runs in a frame.
        QCOMPARE(a.header("Cache-Control"), QByteArray("no-store"));
        QCOMPARE(a.header("X-Frame-Options"), QByteArray("DENY"));
    }
}

void TestConsole::csrfTokenIsRequired_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("status");
    QTest::newRow("missing") << QString() << 403;
    QTest::newRow("wrong") << QStringLiteral("wrong") << 403;
    // The administrator's token: valid, but bound to another session.
    QTest::newRow("of another session") << QStringLiteral("other") << 403;
    // Keeps the operator's own token.
    QTest::newRow("right") << QStringLiteral("right") << 200;
}

void TestConsole::csrfTokenIsRequired()
{
    QFETCH(QString, token);
    QFETCH(int, status);
    ConsoleRig rig;
    rig.start();
    Login login = rig.login(QStringLiteral("otto"));
    const Login other = rig.login(QStringLiteral("ada"));
    // A missing token leaves csrf empty, so call() sends no token header at all.
    if (token == QLatin1String("other"))
        login.csrf = other.csrf;
    else if (token != QLatin1String("right"))
        login.csrf = token.toLatin1();
    const HttpAnswer a =
        rig.post(QStringLiteral("/api/auto-play"), {{QStringLiteral("on"), false}}, login);
    QCOMPARE(a.status, status);
    // Refused, nothing changed: automatic play is still on, and nothing was logged.
    QCOMPARE(rig.manual->autoPlayOff(), status == 200);
    // Filters by the action's text, because the login entry is logged as a console event too.
    QCOMPARE(rig.logged(QStringLiteral("console")).filter(QStringLiteral("停止自动播放")).size(),
             status == 200 ? 1 : 0);
}

void TestConsole::idleSessionExpires()
{
    ConsoleRig rig;
    remote::ConsoleServer::Options o;
    // Ten minutes of idle time.
    o.sessionIdleMs = 10 * 60'000;
    rig.start(o);
    const Login login = rig.login(QStringLiteral("vera"));
    QCOMPARE(rig.call("GET", QStringLiteral("/api/state"), {}, login).status, 200);
    // Used within the idle time, the session lives on.
    rig.nowMs += 9 * 60'000;
    QCOMPARE(rig.call("GET", QStringLiteral("/api/state"), {}, login).status, 200);
    // Each accepted call restarts the idle time: after 9 and then another 9 minutes the session
    // still answers, because each gap is under 10.
    rig.nowMs += 9 * 60'000;
    QCOMPARE(rig.call("GET", QStringLiteral("/api/state"), {}, login).status, 200);
    // Unused for longer, it is gone for good.
    rig.nowMs += 10 * 60'000 + 1;
    QCOMPARE(rig.call("GET", QStringLiteral("/api/state"), {}, login).status, 401);
    // Moving back 10 minutes puts the clock 1 ms after the last use, inside the idle time. The
    // answer stays 401 because the expired session was removed, not merely judged by the clock.
    rig.nowMs -= 10 * 60'000;
    QCOMPARE(rig.call("GET", QStringLiteral("/api/state"), {}, login).status, 401);
    // Logged out, the cookie opens nothing either.
    const Login again = rig.login(QStringLiteral("vera"));
    QCOMPARE(rig.call("POST", QStringLiteral("/api/logout"), {}, again).status, 200);
    QCOMPARE(rig.call("GET", QStringLiteral("/api/state"), {}, again).status, 401);
}

void TestConsole::failedLoginsAreSlowed()
{
    ConsoleRig rig;
    rig.start();
    // Sends the request directly rather than through login(), so the status of every attempt can
    // be seen.
    auto attempt = [&rig](const QString &name, const QByteArray &password) {
        return rig.call(
            "POST", QStringLiteral("/api/login"),
            QJsonDocument(QJsonObject{{QStringLiteral("name"), name},
                                      {QStringLiteral("password"), QString::fromUtf8(password)}})
                .toJson());
    };
    // Three wrong passwords are answered 401, with no wait yet.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(attempt(QStringLiteral("otto"), "wrong").status, 401);
    // The fourth waits, even with the right password, and says how long.
    HttpAnswer a = attempt(QStringLiteral("otto"), kPassword);
    QCOMPARE(a.status, 429);
    QCOMPARE(a.header("Retry-After"), QByteArray("1"));
    // The address is slowed too: another name from it waits as well.
    QCOMPARE(attempt(QStringLiteral("vera"), kPassword).status, 429);
    // Advancing by exactly the one second of Retry-After ends the wait.
    rig.nowMs += 1000;
    QCOMPARE(attempt(QStringLiteral("otto"), "wrong").status, 401);
    // Each further failure doubles the wait.
    a = attempt(QStringLiteral("otto"), kPassword);
    QCOMPARE(a.status, 429);
    QCOMPARE(a.header("Retry-After"), QByteArray("2"));
    rig.nowMs += 2000;
    // An unknown name fails as a wrong password does.
    a = attempt(QStringLiteral("nobody"), "wrong");
    QCOMPARE(a.status, 401);
    QCOMPARE(a.error(), QStringLiteral("用户名或密码错误"));
    // The unknown name counts as one more failure from the address. The waits so far were 1 and 2
    // seconds, so the test now moves the clock 4 seconds before the right password is let in.
    rig.nowMs += 4000;
    QCOMPARE(attempt(QStringLiteral("otto"), kPassword).status, 200);
    // A success clears the count.
    QCOMPARE(attempt(QStringLiteral("otto"), "wrong").status, 401);
    QCOMPARE(attempt(QStringLiteral("otto"), kPassword).status, 200);
    // The password is never logged.
    QFile logFile(rig.log->filePath(kConsoleDay));
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    QVERIFY(!logFile.readAll().contains(kPassword));
}

void TestConsole::actionsAreLoggedWithUserAndAddress()
{
    ConsoleRig rig;
    rig.start();
    // One minute past 7:00, so the first programme is on air.
    rig.runUntil(QTime(7, 1));
    QVERIFY(rig.scheduler->running());
    const Login otto = rig.login(QStringLiteral("otto"));
    // Stopping automatic play cuts the programme on air short: its row and the log say so.
    QCOMPARE(
        rig.post(QStringLiteral("/api/auto-play"), {{QStringLiteral("on"), false}}, otto).status,
        200);
    // Refreshed by hand because runUntil() is not called again.
    rig.states->refresh();
    const RowStatus stopped = rig.states->statusOf(rig.iidOf(QStringLiteral("早操")));
    QCOMPARE(stopped.state, RowState::Skipped);
    QVERIFY2(stopped.reason.contains(QStringLiteral("停止自动播放")), qPrintable(stopped.reason));
    // Both entries name the user and the client address and carry no programme, hence the leading
    // '|'.
    QCOMPARE(rig.logged(QStringLiteral("console")),
             QStringList({QStringLiteral("|远程控制台：用户 otto（127.0.0.1）登录"),
                          QStringLiteral("|远程控制台：用户 otto（127.0.0.1）停止自动播放")}));
    QCOMPARE(rig.logged(QStringLiteral("manual-stop")),
             QStringList{QStringLiteral("早操|停止自动播放")});
    // The state the console gives is what the window's banner shows.
    const QJsonObject state = rig.call("GET", QStringLiteral("/api/state"), {}, otto).json;
    const QJsonObject banner = state.value(QStringLiteral("banner")).toObject();
    // Compared with the window's own strings rather than fixed text.
    QCOMPARE(banner.value(QStringLiteral("onAir")).toString(), rig.onAir->onAir());
    QCOMPARE(banner.value(QStringLiteral("autoPlay")).toString(), rig.onAir->autoPlay());
    QVERIFY(banner.value(QStringLiteral("autoPlayStopped")).toBool());
    // Play a programme by hand, then stop it; a programme that is not today's is refused.
    QCOMPARE(
        rig.post(QStringLiteral("/api/auto-play"), {{QStringLiteral("on"), true}}, otto).status,
        200);
    QCOMPARE(rig.post(QStringLiteral("/api/play"),
                      {{QStringLiteral("iid"), rig.iidOf(QStringLiteral("课间"))}}, otto)
                 .status,
             200);
    QCOMPARE(rig.manual->manualProgramme()->name, QStringLiteral("课间"));
    const HttpAnswer refused =
        rig.post(QStringLiteral("/api/play"), {{QStringLiteral("iid"), 99999}}, otto);
    QCOMPARE(refused.status, 409);
    QCOMPARE(refused.error(), QStringLiteral("今天的时间表里没有这个节目"));
    // While a programme plays by hand automatic play cannot be switched, as in the window.
    const HttpAnswer locked =
        rig.post(QStringLiteral("/api/auto-play"), {{QStringLiteral("on"), false}}, otto);
    QCOMPARE(locked.status, 409);
    // Stop-all ends the manual programme and leaves automatic play off.
    QCOMPARE(rig.post(QStringLiteral("/api/stop-all"), {}, otto).status, 200);
    QVERIFY(!rig.manual->manualProgramme());
    QVERIFY(rig.manual->autoPlayOff());
    // A position of 170 is refused with 400 and 42 is accepted, after which the volume reads 42.
    QCOMPARE(
        rig.post(QStringLiteral("/api/volume"), {{QStringLiteral("position"), 170}}, otto).status,
        400);
    QCOMPARE(
        rig.post(QStringLiteral("/api/volume"), {{QStringLiteral("position"), 42}}, otto).status,
        200);
    QCOMPARE(rig.volume->position(), 42);
    // manual-start names the programme and carries an empty detail.
    QCOMPARE(rig.logged(QStringLiteral("manual-start")), QStringList{QStringLiteral("课间|")});
}

// The live feed follows what happens in order: a scheduled start, a failure, a server outage.
void TestConsole::liveFeedFollowsTheDay()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    ConsoleRig rig(engine);
    rig.start();
    const Login vera = rig.login(QStringLiteral("vera"));
    const QString ticket = rig.call("GET", QStringLiteral("/api/live-ticket"), {}, vera)
                               .json.value(QStringLiteral("ticket"))
                               .toString();
    LivePage page(
        QStringLiteral("ws://127.0.0.1:%1/api/live?ticket=%2").arg(rig.server->port()).arg(ticket));
    // Exactly one message, sent when the page opens and before the day moves.
    QTRY_COMPARE(page.messages.size(), 1);

    // Two seconds past the first programme's start.
    rig.runUntil(QTime(7, 0, 2));
    // The state that follows the start shows the programme on air, as the window does.
    QTRY_VERIFY(!page.eventKinds().isEmpty());
    QJsonObject lastState;
    // The lambda runs again on each try of QTRY_VERIFY, rescanning all messages and keeping the
    // latest state. It passes once that state's first row is on air.
    QTRY_VERIFY([&] {
        for (const QJsonObject &m : std::as_const(page.messages)) {
            if (m.value(QStringLiteral("type")) == QLatin1String("state"))
                lastState = m.value(QStringLiteral("state")).toObject();
        }
        const QJsonArray rows = lastState.value(QStringLiteral("rows")).toArray();
        return !rows.isEmpty() && rows.at(0).toObject().value(QStringLiteral("onAir")).toBool();
    }());
    // Past 7:30, when the programme with the missing source has started.
    rig.runUntil(QTime(7, 30, 3));
    if (engine == Engine::PostgreSQL) {
        // Only PostgreSQL has a server to cut off. The outage event is awaited for up to 15
        // seconds, then the database is opened again.
        cutOff(rig.folder);
        QTRY_VERIFY_WITH_TIMEOUT(page.eventKinds().contains(QStringLiteral("outage")), 15000);
        letIn(rig.folder);
    }
    const QStringList kinds = page.eventKinds();
    const qsizetype start = kinds.indexOf(QStringLiteral("start"));
    const qsizetype failure = kinds.indexOf(QStringLiteral("failure"));
    // The failure must come after the start, and on PostgreSQL the outage after both.
    QVERIFY2(start >= 0 && failure > start, qPrintable(kinds.join(QLatin1Char(','))));
    if (engine == Engine::PostgreSQL)
        QVERIFY2(kinds.indexOf(QStringLiteral("outage")) > failure,
                 qPrintable(kinds.join(QLatin1Char(','))));
    // The page is never behind the window: the state that came before an event already shows
    // what the event did to its row.
    const auto rowBefore = [&page](const QString &kind, const QString &programme) {
        QJsonObject state;
        for (const QJsonObject &m : std::as_const(page.messages)) {
            const QString type = m.value(QStringLiteral("type")).toString();
            if (type == QLatin1String("state"))
                state = m.value(QStringLiteral("state")).toObject();
            const QJsonObject e = m.value(QStringLiteral("event")).toObject();
            if (type != QLatin1String("event") || e.value(QStringLiteral("kind")) != kind ||
                e.value(QStringLiteral("programme")) != programme)
                continue;
            for (const QJsonValue &row : state.value(QStringLiteral("rows")).toArray()) {
                if (row.toObject().value(QStringLiteral("name")) == programme)
                    return row.toObject();
            }
        }
        return QJsonObject();
    };
    QVERIFY(rowBefore(QStringLiteral("start"), QStringLiteral("早操"))
                .value(QStringLiteral("onAir"))
                .toBool());
    // A programme whose source fails while on air reads as failed at once, with the failure
    // in its reason, as the window shows it.
    const QJsonObject failedRow = rowBefore(QStringLiteral("failure"), QStringLiteral("缺失"));
    const QString failedReason = failedRow.value(QStringLiteral("reason")).toString();
    QVERIFY2(failedReason.startsWith(QStringLiteral("播放失败：")), qPrintable(failedReason));
    QCOMPARE(failedRow.value(QStringLiteral("stateKey")).toString(), QStringLiteral("failed"));
    // Each event names its programme and the row it belongs to.
    for (const QJsonObject &m : std::as_const(page.messages)) {
        const QJsonObject e = m.value(QStringLiteral("event")).toObject();
        if (e.value(QStringLiteral("kind")) == QLatin1String("start")) {
            QCOMPARE(e.value(QStringLiteral("programme")).toString(), QStringLiteral("早操"));
            QCOMPARE(e.value(QStringLiteral("iid")).toInt(), rig.iidOf(QStringLiteral("早操")));
            break;
        }
    }
}

void TestConsole::liveFeedNeedsATicket()
{
    ConsoleRig rig;
    rig.start();
    const Login vera = rig.login(QStringLiteral("vera"));
    const QString ticket = rig.call("GET", QStringLiteral("/api/live-ticket"), {}, vera)
                               .json.value(QStringLiteral("ticket"))
                               .toString();
    const QString live =
        QStringLiteral("ws://127.0.0.1:%1/api/live?ticket=").arg(rig.server->port());
    // Opened before the good page, with a ticket that was never issued.
    LivePage without(live + QStringLiteral("made-up"));
    LivePage good(live + ticket);
    QTRY_COMPARE(good.messages.size(), 1);
    QCOMPARE(good.messages.first().value(QStringLiteral("type")).toString(),
             QStringLiteral("state"));
    // A ticket opens one page only.
    LivePage again(live + ticket);
    QTRY_VERIFY(without.socket.state() == QAbstractSocket::UnconnectedState);
    QTRY_VERIFY(again.socket.state() == QAbstractSocket::UnconnectedState);
    QVERIFY(without.messages.isEmpty());
    QVERIFY(again.messages.isEmpty());
    // Only the good page stays connected.
    QCOMPARE(rig.server->liveClients(), 1);
}

void TestConsole::hostileRequestsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // 70 KiB, 71680 bytes. The oversized body declares this as its Content-Length, so the whole
    // body is sent.
    const QByteArray big(70 * 1024, 'x');
    QTest::newRow("unknown path") << QByteArray("GET /nothing/here HTTP/1.1\r\nHost: x\r\n\r\n")
                                  << 404;
    QTest::newRow("unknown api") << QByteArray("GET /api/nothing HTTP/1.1\r\nHost: x\r\n\r\n")
                                 << 404;
    QTest::newRow("traversal") << QByteArray("GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n")
                               << 400;
    QTest::newRow("encoded traversal")
        << QByteArray("GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n") << 400;
    QTest::newRow("resource outside the page")
        << QByteArray("GET /schema.sql HTTP/1.1\r\nHost: x\r\n\r\n") << 404;
    QTest::newRow("wrong method") << QByteArray("DELETE /api/state HTTP/1.1\r\nHost: x\r\n\r\n")
                                  << 405;
    QTest::newRow("post to the page")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n") << 405;
    // Content-Length 9 matches the nine bytes sent, so it is the JSON that is cut short, not the
    // body.
    QTest::newRow("malformed json")
        << QByteArray("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      "Content-Length: 9\r\n\r\n{\"name\":[")
        << 400;
    QTest::newRow("not json")
        << QByteArray("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                      "Content-Length: 3\r\n\r\nabc")
        << 415;
    QTest::newRow("oversized body")
        << QByteArray("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      "Content-Length: 71680\r\n\r\n") +
               big
        << 413;
    // A single header line of 70 KiB.
    QTest::newRow("oversized header")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nX-Junk: ") + big + "\r\n\r\n"
        << 431;
    QTest::newRow("chunked body")
        << QByteArray("POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\n\r\n")
        << 411;
    // The head never ends with a blank line, so the server answers only when its request timeout
    // runs out.
    QTest::newRow("slow client") << QByteArray("GET /api/state HTTP/1.1\r\nHost: x\r\n") << 408;
    // The Origin header names another site.
    QTest::newRow("another site's form")
        << QByteArray(
               "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n"
               "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")
        << 403;
}

void TestConsole::hostileRequestsChangeNothing()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    ConsoleRig rig;
    remote::ConsoleServer::Options o;
    // 400 ms lets the slow-client row be answered well within rawExchange's 5-second wait.
    o.limits.requestTimeoutMs = 400;
    rig.start(o);
    const QByteArray answer = rawExchange(rig.server->port(), request);
    QVERIFY2(statusOf(answer) == status, answer.left(300).constData());
    // The page shows the refusal's error to the operator: it is in his words.
    const QJsonObject body =
        QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
    const QString error = body.value(QStringLiteral("error")).toString();
    QVERIFY2(error.isEmpty() || error.at(0).unicode() > 0x2E80, qPrintable(error));
    // Nothing changed, and the server still serves.
    QVERIFY(rig.logged(QStringLiteral("console")).isEmpty());
    QVERIFY(!rig.manual->autoPlayOff());
    // The page and a login must still work on the same rig.
    QCOMPARE(rig.call("GET", QStringLiteral("/")).status, 200);
    QCOMPARE(rig.login(QStringLiteral("otto")).cookie.isEmpty(), false);
}

void TestConsole::tooManyConnectionsAreRefused()
{
    ConsoleRig rig;
    remote::ConsoleServer::Options o;
    o.limits.maxPerAddress = 4;
    rig.start(o);
    // Connected but silent sockets, each holding one of the four slots allowed per address.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, rig.server->port());
        QVERIFY(held.back()->waitForConnected(3000));
    }
    // Counted through the server's guard, which sees them only once it has accepted them, hence
    // the retry.
    QTRY_COMPARE(rig.server->guard().open(), 4);
    // A fifth connection from the same address is answered 503.
    QCOMPARE(statusOf(rawExchange(rig.server->port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n")), 503);
    // Once they have gone, the next is served.
    held.clear();
    QTRY_COMPARE(rig.server->guard().open(), 0);
    QCOMPARE(rig.call("GET", QStringLiteral("/")).status, 200);
}

// Clients that flood the server (logins, garbage, page loads) while a programme is due: it
// starts in its second all the same.
void TestConsole::floodWhileAProgrammeStarts()
{
    ConsoleRig rig;
    rig.start();
    // Two seconds before the 8:00 programme.
    rig.runUntil(QTime(7, 59, 58));
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    // Four payloads sent in turn: a wrong login, an unauthenticated state request, bytes that are
    // not HTTP, and a page load. 120 sockets give 30 of each.
    const QByteArray garbage[] = {
        "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: 35\r\n\r\n{\"name\":\"otto\",\"password\":\"wrong\"}",
        "GET /api/state HTTP/1.1\r\nHost: x\r\n\r\n",
        "\x16\x03\x01 not http at all\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    for (int i = 0; i < 120; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QHostAddress::LocalHost, rig.server->port());
        // Each socket writes its payload once connected. The socket itself is the context, so the
        // connection goes away with it.
        QObject::connect(flood.back().get(), &QTcpSocket::connected, flood.back().get(),
                         [s = flood.back().get(), g = garbage[i % 4]] { s->write(g); });
    }
    // The flood is served by the same event loop as the scheduler's steps, up to one second past
    // 8:00.
    rig.runUntil(QTime(8, 0, 1));
    QVERIFY(rig.scheduler->running());
    QCOMPARE(rig.scheduler->running()->name, QStringLiteral("课间"));
    // The fake player was asked to play.
    QVERIFY(!rig.player.calls(QStringLiteral("play")).isEmpty());
    flood.clear();
    // After the flood the server still answers, and an unauthenticated session request gets 401.
    QCOMPARE(rig.call("GET", QStringLiteral("/api/session")).status, 401);
}

void TestConsole::usersAreManagedByTheAdministrator()
{
    ConsoleRig rig;
    rig.start();
    const Login ada = rig.login(QStringLiteral("ada"));
    const Login vera = rig.login(QStringLiteral("vera"));
    // A name that is already taken gets 409.
    QCOMPARE(rig.post(QStringLiteral("/api/users/add"),
                      {{QStringLiteral("name"), QStringLiteral("otto")},
                       {QStringLiteral("role"), QStringLiteral("viewer")},
                       {QStringLiteral("password"), QStringLiteral("12345678")}},
                      ada)
                 .status,
             409);
    // A name with a space, an unknown role and a short password are each refused with 400, and
    // none of them is added.
    QCOMPARE(rig.post(QStringLiteral("/api/users/add"),
                      {{QStringLiteral("name"), QStringLiteral("x y")},
                       {QStringLiteral("role"), QStringLiteral("viewer")},
                       {QStringLiteral("password"), QStringLiteral("12345678")}},
                      ada)
                 .status,
             400);
    QCOMPARE(rig.post(QStringLiteral("/api/users/add"),
                      {{QStringLiteral("name"), QStringLiteral("eve")},
                       {QStringLiteral("role"), QStringLiteral("superuser")},
                       {QStringLiteral("password"), QStringLiteral("12345678")}},
                      ada)
                 .status,
             400);
    QCOMPARE(rig.post(QStringLiteral("/api/users/add"),
                      {{QStringLiteral("name"), QStringLiteral("eve")},
                       {QStringLiteral("role"), QStringLiteral("viewer")},
                       {QStringLiteral("password"), QStringLiteral("short")}},
                      ada)
                 .status,
             400);
    // A user given another role logs in again: his sessions end.
    QCOMPARE(rig.post(QStringLiteral("/api/users/role"),
                      {{QStringLiteral("name"), QStringLiteral("vera")},
                       {QStringLiteral("role"), QStringLiteral("operator")}},
                      ada)
                 .status,
             200);
    // The role change ended the viewer's earlier session.
    QCOMPARE(rig.call("GET", QStringLiteral("/api/state"), {}, vera).status, 401);
    const Login veraAgain = rig.login(QStringLiteral("vera"));
    QCOMPARE(rig.call("GET", QStringLiteral("/api/session"), {}, veraAgain)
                 .json.value(QStringLiteral("role"))
                 .toString(),
             QStringLiteral("operator"));
    // The administrator cannot remove the account it is logged in as, and gets 409.
    QCOMPARE(rig.post(QStringLiteral("/api/users/remove"),
                      {{QStringLiteral("name"), QStringLiteral("ada")}}, ada)
                 .status,
             409);
    QCOMPARE(rig.post(QStringLiteral("/api/users/remove"),
                      {{QStringLiteral("name"), QStringLiteral("vera")}}, ada)
                 .status,
             200);
    // Removal ends the user's session, and the name can no longer log in.
    QCOMPARE(rig.call("GET", QStringLiteral("/api/state"), {}, veraAgain).status, 401);
    QVERIFY(rig.login(QStringLiteral("vera")).cookie.isEmpty());
    const QJsonArray users = rig.call("GET", QStringLiteral("/api/users"), {}, ada)
                                 .json.value(QStringLiteral("users"))
                                 .toArray();
    // Three users at the start, none added, one removed: 2.
    QCOMPARE(users.size(), 2);
    // The stored password is an Argon2id hash, never the password.
    const auto otto = rig.users->find(QStringLiteral("otto"));
    // Both the outer result and the value inside it must be present.
    QVERIFY(otto && otto->has_value());
    QVERIFY((*otto)->passwordHash.startsWith(QStringLiteral("$argon2id$")));
    QVERIFY(!(*otto)->passwordHash.contains(QString::fromUtf8(kPassword)));
}

QTEST_MAIN(TestConsole)
#include "tst_console.moc"
