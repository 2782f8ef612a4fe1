// A district's console over three schools on the private PostgreSQL server, as real programs:
// each site publishes its status row, the district console lists them, and a site that is
// killed is shown lost ("失联") within 35 seconds.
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
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace belvox::test;

class TestDistrict : public QObject
{
    Q_OBJECT
private slots:
    void killedSiteIsShownLost();
};

namespace {

struct Answer
{
    int status = 0;
    QJsonObject json;
    QByteArray cookie;
};

Answer request(QNetworkAccessManager &net, const QString &url, const QByteArray &method,
               const QByteArray &body = {}, const QByteArray &cookie = {})
{
    QNetworkRequest r{QUrl(url)};
    if (!body.isEmpty())
        r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!cookie.isEmpty())
        r.setRawHeader("Cookie", cookie);
    QNetworkReply *reply = net.sendCustomRequest(r, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.json = QJsonDocument::fromJson(reply->readAll()).object();
    a.cookie = reply->rawHeader("Set-Cookie").split(';').first();
    reply->deleteLater();
    return a;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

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

} // namespace

void TestDistrict::killedSiteIsShownLost()
{
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    std::vector<std::unique_ptr<TestFolder>> sites;
    std::vector<std::unique_ptr<QProcess>> programs;
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    for (int i = 1; i <= 3; ++i) {
        sites.push_back(std::make_unique<TestFolder>(Engine::PostgreSQL));
        TestFolder &site = *sites.back();
        QVERIFY(site.isValid());
        writeIni(site, "[Judge]\nstrrqr=" + today.toUtf8() + "\n[Console]\nsiteName=学校" +
                           QByteArray::number(i) + "\nurl=https://school" + QByteArray::number(i) +
                           ".example:8443/\n");
        programs.push_back(std::make_unique<QProcess>());
        programs.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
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
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += console.readAllStandardOutput()).contains("district console:"), 20'000);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QVERIFY2(said.contains(base.toUtf8()), said.constData());

    QNetworkAccessManager net;
    const Answer login = request(net, base + QStringLiteral("/api/login"), "POST",
                                 R"({"name":"it","password":"district password"})");
    QCOMPARE(login.status, 200);
    // The district's users are its own: a site's console is not the way in.
    QVERIFY(request(net, base + QStringLiteral("/api/state"), "GET", {}, login.cookie).status ==
            404);

    auto sitesNow = [&] {
        QHash<QString, QJsonObject> byDatabase;
        const Answer a = request(net, base + QStringLiteral("/api/sites"), "GET", {}, login.cookie);
        for (const QJsonValue &v : a.json.value(QStringLiteral("sites")).toArray())
            byDatabase.insert(v.toObject().value(QStringLiteral("database")).toString(),
                              v.toObject());
        return byDatabase;
    };
    auto alive = [&](const QHash<QString, QJsonObject> &all, int i) {
        const QJsonObject s = all.value(sites.at(i)->config().name);
        return !s.isEmpty() && !s.value(QStringLiteral("lost")).toBool() &&
               s.value(QStringLiteral("siteName")).toString() ==
                   QStringLiteral("学校%1").arg(i + 1);
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto all = sitesNow();
            return alive(all, 0) && alive(all, 1) && alive(all, 2);
        }(),
        60'000);
    const QJsonObject first = sitesNow().value(sites.at(0)->config().name);
    QCOMPARE(first.value(QStringLiteral("consoleUrl")).toString(),
             QStringLiteral("https://school1.example:8443/"));
    QVERIFY(!first.value(QStringLiteral("onAir")).toString().isEmpty());

    ::kill(pid_t(programs.at(1)->processId()), SIGKILL);
    QElapsedTimer sinceKill;
    sinceKill.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        sitesNow().value(sites.at(1)->config().name).value(QStringLiteral("lost")).toBool(),
        40'000);
    QVERIFY2(sinceKill.elapsed() <= 35'000, qPrintable(QString::number(sinceKill.elapsed())));
    const auto after = sitesNow();
    QVERIFY(alive(after, 0));
    QVERIFY(alive(after, 2));
    qInfo("shown lost %lld ms after the kill", sinceKill.elapsed());

    stop(console);
    for (auto &p : programs)
        stop(*p);
}

QTEST_MAIN(TestDistrict)
#include "tst_district.moc"
