// A district's console over three schools on the private PostgreSQL server, as real programs:
// each site publishes its status row, the district console lists them, and a site that is
// killed is shown lost ("失联") within 35 seconds. The district's emergency reaches every
// chosen site, one of them cut off from the server when it is ordered, which takes it up when
// its connection comes back and keeps it through the next outage.
#include "ProgramRun.h"
#include "TestDb.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace belvox::test;

// Each slot starts real program processes against the PostgreSQL server and is skipped under any
// other engine, so both wait on real timers: up to a minute for sites to appear and tens of
// seconds for changes to show.
class TestDistrict : public QObject
{
    Q_OBJECT
private slots:
    void killedSiteIsShownLost();
    void districtEmergencyReachesEverySite();
};

namespace {

// What request and post hand back. status is 0 when the reply carries no HTTP status, json is
// empty when the body is not a JSON object, and cookie is filled only by request.
struct Answer
{
    int status = 0;
    QJsonObject json;
    QByteArray cookie;
};

// Sends one HTTP call and blocks by spinning a local event loop until the reply finishes or 10 s
// pass. The body gets a JSON content type only if it is non-empty, and the cookie is sent only if
// one is given.
Answer request(QNetworkAccessManager &net, const QString &url, const QByteArray &method,
               const QByteArray &body = {}, const QByteArray &cookie = {})
{
    QNetworkRequest r{QUrl(url)};
    if (!body.isEmpty())
        r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!cookie.isEmpty())
        r.setRawHeader("Cookie", cookie);
    // sendCustomRequest takes the method as bytes, so GET and POST go through the same path.
    QNetworkReply *reply = net.sendCustomRequest(r, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A guard against a console that never answers; the loop quits either way, and the fields
    // below are read from whatever the reply holds by then.
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.json = QJsonDocument::fromJson(reply->readAll()).object();
    // Only the name=value part before the first ';' is kept, so "sid=abc; HttpOnly" gives
    // "sid=abc", ready to send back as a Cookie header. Without a Set-Cookie header this is empty.
    a.cookie = reply->rawHeader("Set-Cookie").split(';').first();
    // deleteLater frees the reply once control is back in an event loop, after its fields have
    // been copied out.
    reply->deleteLater();
    return a;
}

// Listening on port 0 lets the OS pick an unused localhost port. The probe releases it when it
// goes out of scope, and the number is written into the district console's ini.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Asks the process to end, waits up to 10 s, and only then kills it. A process that is no longer
// running, such as the one killed in killedSiteIsShownLost, is left alone.
void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(10'000)) {
        p.kill();
        p.waitForFinished();
    }
}

// A site's way to the server that the test cuts and mends: a TCP relay on a port of its own.
// Cut, it drops every connection and refuses new ones; mended, it listens on the same port.
class CuttableRelay : public QObject
{
public:
    // Listens on an OS-chosen localhost port and remembers it in m_port, because mend must reopen
    // the very port the third site's ini names. A failed listen leaves the port at 0, which the
    // test checks.
    explicit CuttableRelay(quint16 serverPort) : m_serverPort(serverPort)
    {
        connect(&m_listener, &QTcpServer::newConnection, this, &CuttableRelay::accept);
        m_listener.listen(QHostAddress::LocalHost, 0);
        m_port = m_listener.serverPort();
    }
    quint16 port() const { return m_port; }
    // Closing the listener refuses new connections, and aborting both halves of every pair drops
    // the site's open database sessions at once. The sockets are deleted here and the list is
    // emptied, so a later cut starts from nothing.
    void cut()
    {
        m_listener.close();
        for (QTcpSocket *s : std::as_const(m_sockets))
            s->abort();
        qDeleteAll(m_sockets);
        m_sockets.clear();
    }
    // Returns whether listening on the same port succeeded; the test asserts it, because the site
    // could not reconnect otherwise.
    bool mend() { return m_listener.listen(QHostAddress::LocalHost, m_port); }

private:
    // For each waiting client, opens its own connection to the real server and pipes bytes each
    // way. A disconnect on either side closes the other, so the site sees the server's hang-ups as
    // its own.
    void accept()
    {
        while (QTcpSocket *client = m_listener.nextPendingConnection()) {
            // Taken off the listener so that m_sockets alone holds the client, and cut deletes it
            // together with its server half.
            client->setParent(nullptr);
            auto *server = new QTcpSocket;
            m_sockets << client << server;
            server->connectToHost(QHostAddress::LocalHost, m_serverPort);
            // Each lambda's context object is the socket it writes to, so the connection goes away
            // when that socket is deleted.
            connect(client, &QTcpSocket::readyRead, server,
                    [client, server] { server->write(client->readAll()); });
            connect(server, &QTcpSocket::readyRead, client,
                    [client, server] { client->write(server->readAll()); });
            connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
            connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        }
    }

    QTcpServer m_listener;
    // The PostgreSQL server's port, which every relayed connection is forwarded to.
    quint16 m_serverPort;
    quint16 m_port = 0;
    // Both halves of every relayed pair, client then server, for cut to abort and delete.
    QList<QTcpSocket *> m_sockets;
};

// Reads the session's CSRF token from GET /api/session with the given cookie; it is empty when the
// answer has no csrf field.
QByteArray csrfOf(QNetworkAccessManager &net, const QString &base, const QByteArray &cookie)
{
    return request(net, base + QStringLiteral("/api/session"), "GET", {}, cookie)
        .json.value(QStringLiteral("csrf"))
        .toString()
        .toLatin1();
}

// Like request, but always a JSON POST that carries both the session cookie and the X-CSRF-Token
// header, with a 20 s wait. It does not read Set-Cookie.
Answer post(QNetworkAccessManager &net, const QString &url, const QByteArray &body,
            const QByteArray &cookie, const QByteArray &csrf)
{
    QNetworkRequest r{QUrl(url)};
    r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    r.setRawHeader("Cookie", cookie);
    r.setRawHeader("X-CSRF-Token", csrf);
    QNetworkReply *reply = net.post(r, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.json = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return a;
}

// Runs the program's --add-user command on a data folder. The password goes to stdin, and closing
// the channel ends the input. True only if the command finishes within 30 s with exit code 0.
bool addUser(const TestFolder &folder, const QString &name, const QString &role)
{
    QProcess add;
    add.start(belvoxProgram(), {QStringLiteral("--data-dir"), folder.path(),
                                QStringLiteral("--add-user"), name, QStringLiteral("--role"), role});
    add.write("district password\n");
    add.closeWriteChannel();
    return add.waitForFinished(30'000) && add.exitCode() == 0;
}

} // namespace

// Three sites publish status, a district console lists them, and one site killed without warning
// must turn lost within 35 s while the other two stay alive.
void TestDistrict::killedSiteIsShownLost()
{
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    std::vector<std::unique_ptr<TestFolder>> sites;
    std::vector<std::unique_ptr<QProcess>> programs;
    // The same ISO date is written as each site's [Judge] strrqr value.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // i runs from 1 to 3, so the sites are named 学校1 to 学校3 and their console URLs school1 to
    // school3. The alive lambda below maps the zero-based index back with i + 1.
    for (int i = 1; i <= 3; ++i) {
        sites.push_back(std::make_unique<TestFolder>(Engine::PostgreSQL));
        TestFolder &site = *sites.back();
        QVERIFY(site.isValid());
        writeIni(site, "[Judge]\nstrrqr=" + today.toUtf8() + "\n[Console]\nsiteName=学校" +
                           QByteArray::number(i) + "\nurl=https://school" + QByteArray::number(i) +
                           ".example:8443/\n");
        programs.push_back(std::make_unique<QProcess>());
        programs.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Headless, with audio into a fakesink and no power-off, so the site runs without a screen
        // or sound card.
        programs.back()->start(belvoxProgram(),
                               {QStringLiteral("--headless"), QStringLiteral("--no-poweroff"),
                                QStringLiteral("--audio-sink"), QStringLiteral("fakesink"),
                                QStringLiteral("--data-dir"), site.path()});
        QVERIFY(programs.back()->waitForStarted());
    }

    TestFolder district(Engine::PostgreSQL);
    const quint16 port = freePort();
    writeIni(district,
             "[Console]\naddress=127.0.0.1\nplainHttp=1\nport=" + QByteArray::number(port) + "\n");
    // A viewer named it is enough to list sites. The exact stdout line confirms the role was
    // taken.
    QProcess add;
    add.start(belvoxProgram(),
              {QStringLiteral("--data-dir"), district.path(), QStringLiteral("--add-user"),
               QStringLiteral("it"), QStringLiteral("--role"), QStringLiteral("viewer")});
    add.write("district password\n");
    add.closeWriteChannel();
    QVERIFY(add.waitForFinished(30'000));
    QVERIFY2(add.exitCode() == 0, add.readAllStandardError().constData());
    QCOMPARE(add.readAllStandardOutput().trimmed(), QByteArray("added user it (viewer)"));

    QProcess console;
    console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console.start(belvoxProgram(), {QStringLiteral("--data-dir"), district.path(),
                                    QStringLiteral("--district-console")});
    QVERIFY(console.waitForStarted());
    QByteArray said;
    // Output may arrive in pieces, so each poll appends to said until the ready line shows up
    // within 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += console.readAllStandardOutput()).contains("district console:"), 20'000);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QVERIFY2(said.contains(base.toUtf8()), said.constData());

    // One access manager and the login cookie serve every later call in this test.
    QNetworkAccessManager net;
    const Answer login = request(net, base + QStringLiteral("/api/login"), "POST",
                                 R"({"name":"it","password":"district password"})");
    QCOMPARE(login.status, 200);
    // The district's users are its own: a site's console is not the way in.
    QVERIFY(request(net, base + QStringLiteral("/api/state"), "GET", {}, login.cookie).status ==
            404);

    // The /api/sites list, indexed by each entry's database field. That field is each site
    // folder's database name, which identifies the site.
    auto sitesNow = [&] {
        QHash<QString, QJsonObject> byDatabase;
        const Answer a = request(net, base + QStringLiteral("/api/sites"), "GET", {}, login.cookie);
        for (const QJsonValue &v : a.json.value(QStringLiteral("sites")).toArray())
            byDatabase.insert(v.toObject().value(QStringLiteral("database")).toString(),
                              v.toObject());
        return byDatabase;
    };
    // Site i (zero-based) is alive when it is listed, not lost, and shows the siteName its ini
    // gave it.
    auto alive = [&](const QHash<QString, QJsonObject> &all, int i) {
        const QJsonObject s = all.value(sites.at(i)->config().name);
        return !s.isEmpty() && !s.value(QStringLiteral("lost")).toBool() &&
               s.value(QStringLiteral("siteName")).toString() ==
                   QStringLiteral("学校%1").arg(i + 1);
    };
    // All three must be listed and alive within 60 s before anything is killed.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto all = sitesNow();
            return alive(all, 0) && alive(all, 1) && alive(all, 2);
        }(),
        60'000);
    // The consoleUrl comes back as written in the site's ini, and a running site reports something
    // on air.
    const QJsonObject first = sitesNow().value(sites.at(0)->config().name);
    QCOMPARE(first.value(QStringLiteral("consoleUrl")).toString(),
             QStringLiteral("https://school1.example:8443/"));
    QVERIFY(!first.value(QStringLiteral("onAir")).toString().isEmpty());

    ::kill(pid_t(programs.at(1)->processId()), SIGKILL);
    // Timed from just after the kill. The wait allows 40 s so that a slow result is caught by the
    // 35 s check below with its real time, instead of failing with no time reported.
    QElapsedTimer sinceKill;
    sinceKill.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        sitesNow().value(sites.at(1)->config().name).value(QStringLiteral("lost")).toBool(),
        40'000);
    QVERIFY2(sinceKill.elapsed() <= 35'000, qPrintable(QString::number(sinceKill.elapsed())));
    // Only the killed site is lost: the other two still pass the full alive check.
    const auto after = sitesNow();
    QVERIFY(alive(after, 0));
    QVERIFY(alive(after, 2));
    qInfo("shown lost %lld ms after the kill", sinceKill.elapsed());

    stop(console);
    for (auto &p : programs)
        stop(*p);
}

void TestDistrict::districtEmergencyReachesEverySite()
{
    // A lockdown ordered from the district reaches two connected schools at once. The third school
    // is cut off when the order is given, takes it up once reconnected, and keeps it through a
    // second outage. The all-clear then ends it once per school.
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    std::vector<std::unique_ptr<TestFolder>> sites;
    std::vector<std::unique_ptr<QProcess>> programs;
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // Declared outside the loop so the relay lives, and keeps relaying, until the test ends.
    std::unique_ptr<CuttableRelay> relay;
    for (int i = 1; i <= 3; ++i) {
        sites.push_back(std::make_unique<TestFolder>(Engine::PostgreSQL));
        TestFolder &site = *sites.back();
        QVERIFY(site.isValid());
        // The ini is built by hand here because the third site's database section differs from the
        // others.
        QByteArray ini = "[Judge]\nstrrqr=" + today.toUtf8() + "\n[Console]\nsiteName=学校" +
                         QByteArray::number(i) + "\n";
        if (i == 3) {
            // The third school reaches the server through a relay the test cuts.
            relay = std::make_unique<CuttableRelay>(quint16(site.config().port));
            QVERIFY(relay->port() != 0);
            // Only the port line changes. If the server is on 5432 and the relay got port 40001,
            // port=5432 becomes port=40001, and the third site reaches the database through the
            // relay.
            ini += site.iniDatabaseSection().replace(
                "port=" + QByteArray::number(site.config().port),
                "port=" + QByteArray::number(relay->port()));
        } else {
            ini += site.iniDatabaseSection();
        }
        // Written directly as belvox.ini in the site's folder, before the program starts and reads
        // it.
        QFile file(site.filePath("belvox.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
        programs.push_back(std::make_unique<QProcess>());
        programs.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        programs.back()->start(belvoxProgram(),
                               {QStringLiteral("--headless"), QStringLiteral("--no-poweroff"),
                                QStringLiteral("--audio-sink"), QStringLiteral("fakesink"),
                                QStringLiteral("--data-dir"), site.path()});
        QVERIFY(programs.back()->waitForStarted());
    }

    // The relay runs in this test's event loop: the third school is up before anything here
    // blocks for a while.
    QTRY_VERIFY_WITH_TIMEOUT(
        sites.at(2)->value(QStringLiteral("select count(*) from belvox_site_status")).toInt() == 1,
        60'000);

    TestFolder district(Engine::PostgreSQL);
    const quint16 port = freePort();
    // The district's schools are named: other tests' sites may be on the same server.
    QStringList names;
    // These names are what the district's sites= line lists and what later orders address.
    for (const auto &s : sites)
        names << s->config().name;
    writeIni(district, "[Console]\naddress=127.0.0.1\nplainHttp=1\nport=" +
                           QByteArray::number(port) + "\n[District]\nsites=" +
                           names.join(',').toUtf8() + "\n");
    // head may order lockdowns, and it is an operator who is used to show that an operator may
    // not.
    QVERIFY(addUser(district, QStringLiteral("head"), QStringLiteral("emergency")));
    QVERIFY(addUser(district, QStringLiteral("it"), QStringLiteral("operator")));
    QProcess console;
    console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console.start(belvoxProgram(), {QStringLiteral("--data-dir"), district.path(),
                                    QStringLiteral("--district-console")});
    QVERIFY(console.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += console.readAllStandardOutput()).contains("district console:"), 20'000);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QNetworkAccessManager net;
    // Logs in with the shared password and keeps only the session cookie.
    auto logIn = [&](const char *name) {
        return request(net, base + QStringLiteral("/api/login"), "POST",
                       QByteArray(R"({"name":")") + name + R"(","password":"district password"})")
            .cookie;
    };
    const QByteArray head = logIn("head");
    // Fetched once for head and reused for every order head posts below.
    const QByteArray headCsrf = csrfOf(net, base, head);
    const QByteArray it = logIn("it");
    auto sitesNow = [&] {
        QHash<QString, QJsonObject> byDatabase;
        const Answer a = request(net, base + QStringLiteral("/api/sites"), "GET", {}, head);
        for (const QJsonValue &v : a.json.value(QStringLiteral("sites")).toArray())
            byDatabase.insert(v.toObject().value(QStringLiteral("database")).toString(),
                              v.toObject());
        return byDatabase;
    };
    // Each call fetches a fresh list, so QTRY polls see the latest state.
    auto site = [&](int i) { return sitesNow().value(sites.at(i)->config().name); };
    // A non-empty emergency field means the site is in lockdown; the field carries who ordered it.
    auto inEmergency = [&](int i) {
        return !site(i).value(QStringLiteral("emergency")).toString().isEmpty();
    };
    // The order's taken flag, which the site sets once it has remembered the order.
    auto taken = [&](int i) {
        return site(i).value(QStringLiteral("order")).toObject().value(QStringLiteral("taken"))
            .toBool();
    };
    // Unlike alive in the other test, this checks only that each site is listed and not lost, not
    // its siteName.
    auto allAlive = [&] {
        const auto all = sitesNow();
        for (int i : {0, 1, 2}) {
            const QJsonObject s = all.value(sites.at(i)->config().name);
            if (s.isEmpty() || s.value(QStringLiteral("lost")).toBool())
                return false;
        }
        return true;
    };
    // The whole site list, pretty-printed, as the failure message if the sites never come up.
    auto listed = [&] {
        return QJsonDocument(request(net, base + QStringLiteral("/api/sites"), "GET", {}, head).json)
            .toJson();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(allAlive(), listed().constData(), 60'000);
    QVERIFY(!inEmergency(0) && !inEmergency(1) && !inEmergency(2));

    // Only the emergency role orders it, and only at the district's own sites.
    const QString order = base + QStringLiteral("/api/district/emergency");
    // A valid token does not help an operator: the role check refuses with 403.
    QCOMPARE(post(net, order, R"({"on":true,"all":true})", it, csrfOf(net, base, it)).status, 403);
    // The right role with a wrong CSRF token is also refused with 403.
    QCOMPARE(post(net, order, R"({"on":true,"all":true})", head, "wrong").status, 403);
    // An order naming neither all nor sites is malformed: 400.
    QCOMPARE(post(net, order, R"({"on":true})", head, headCsrf).status, 400);
    // A database that is not one of the district's sites: the call is answered with 200, but
    // overall and for that site ok is false.
    const Answer stranger =
        post(net, order, R"({"on":true,"sites":["postgres"]})", head, headCsrf);
    QCOMPARE(stranger.status, 200);
    QVERIFY(!stranger.json.value(QStringLiteral("ok")).toBool());
    QCOMPARE(stranger.json.value(QStringLiteral("sites")).toArray().first().toObject()
                 .value(QStringLiteral("ok")).toBool(),
             false);
    // A second's wait shows that none of the refused orders reached any school.
    QTest::qWait(1000);
    QVERIFY(!inEmergency(0) && !inEmergency(1) && !inEmergency(2));

    // The third school loses its server; the lockdown is ordered for every school.
    relay->cut();
    // Timed from before the post, so the logged time covers the whole order.
    QElapsedTimer sinceOrder;
    sinceOrder.start();
    const Answer ordered = post(net, order, R"({"on":true,"all":true})", head, headCsrf);
    QCOMPARE(ordered.status, 200);
    QVERIFY2(ordered.json.value(QStringLiteral("ok")).toBool(),
             QJsonDocument(ordered.json).toJson().constData());
    // The answer is ok and lists all three schools, the cut-off one included, even though that
    // school cannot be reached yet.
    QCOMPARE(ordered.json.value(QStringLiteral("sites")).toArray().size(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(inEmergency(0) && inEmergency(1), 30'000);
    qInfo("two connected schools in lockdown %lld ms after the order", sinceOrder.elapsed());
    // Each records that it took the order once it has remembered it.
    QTRY_VERIFY_WITH_TIMEOUT(taken(0) && taken(1), 30'000);
    // The emergency text names head as the one who ordered it.
    QVERIFY(site(0).value("emergency").toString().contains(QStringLiteral("head")));
    // Each connected school's CSV log records the start with the user and the district console's
    // address.
    for (int i : {0, 1}) {
        QTRY_VERIFY_WITH_TIMEOUT(csvLines(sites.at(i)->path()).join('\n').contains(
                                     QStringLiteral("紧急状态开始：head（区县控制台 127.0.0.1）")),
                                 10'000);
    }
    // The third is still cut off: the order waits for it on the server.
    QTest::qWait(6000);
    // After six seconds cut off, the third school has neither marked the order taken nor logged a
    // start.
    QVERIFY(!taken(2));
    QVERIFY(!csvLines(sites.at(2)->path()).join('\n').contains(QStringLiteral("紧急状态开始")));

    // Its connection comes back: it takes the lockdown up.
    QElapsedTimer sinceMend;
    sinceMend.start();
    // mend must get the same port back, since the third site's ini points there.
    QVERIFY(relay->mend());
    QTRY_VERIFY_WITH_TIMEOUT(
        csvLines(sites.at(2)->path()).join('\n').contains(QStringLiteral("紧急状态开始：head")),
        60'000);
    qInfo("the cut-off school in lockdown %lld ms after its connection came back",
          sinceMend.elapsed());
    // The third school's log line comes first; the listing may lag, so it gets its own 60 s wait.
    QTRY_VERIFY_WITH_TIMEOUT(inEmergency(2) && taken(2), 60'000);

    // Once it has it, it keeps it through the next outage.
    relay->cut();
    // Eight seconds without the server. The lockdown must hold from the site's own emergency.state
    // file, with no end logged.
    QTest::qWait(8000);
    QVERIFY(fileBytes(sites.at(2)->filePath("emergency.state")).contains("active=1"));
    QVERIFY(!csvLines(sites.at(2)->path()).join('\n').contains(QStringLiteral("紧急状态解除")));
    // Reconnected so the all-clear below can reach the third school.
    QVERIFY(relay->mend());

    // The all-clear for the first two; then for the third.
    const QByteArray firstTwo = QByteArray(R"({"on":false,"sites":[")") +
                                sites.at(0)->config().name.toUtf8() + R"(",")" +
                                sites.at(1)->config().name.toUtf8() + R"("]})";
    // An all-clear that names only the first two schools' databases.
    QVERIFY(post(net, order, firstTwo, head, headCsrf).json.value("ok").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!inEmergency(0) && !inEmergency(1), 30'000);
    // The third school is untouched by an all-clear that does not name it.
    QVERIFY(inEmergency(2));
    for (int i : {0, 1})
        QTRY_VERIFY_WITH_TIMEOUT(csvLines(sites.at(i)->path()).join('\n').contains(
                                     QStringLiteral("紧急状态解除：head（区县控制台 127.0.0.1）")),
                                 10'000);
    const QByteArray third = QByteArray(R"({"on":false,"sites":[")") +
                             sites.at(2)->config().name.toUtf8() + R"("]})";
    // The third school's own all-clear, which it must take through its mended connection.
    QVERIFY(post(net, order, third, head, headCsrf).json.value("ok").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!inEmergency(2), 60'000);
    // Each school started and ended it once.
    for (int i : {0, 1, 2}) {
        const QString log = csvLines(sites.at(i)->path()).join('\n');
        // Exactly one start and one end per school. The order taken after reconnecting was not
        // applied twice, and the second outage neither ended nor restarted the lockdown.
        QCOMPARE(log.count(QStringLiteral("紧急状态开始：head")), 1);
        QCOMPARE(log.count(QStringLiteral("紧急状态解除：head")), 1);
    }

    // Shut down gracefully so the site processes do not outlive the test.
    stop(console);
    for (auto &p : programs)
        stop(*p);
}

QTEST_MAIN(TestDistrict)
#include "tst_district.moc"
