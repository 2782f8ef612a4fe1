// The lockdown from afar: signed calls of an alarm panel (a good, a bad, an old and a replayed
// signature), the console's emergency role, and the state the page and its live feed show.
#include "ConsoleRig.h"
#include "ProgramRun.h"
#include "SignedCalls.h"
#include "announce/EmergencyMode.h"
#include "announce/PriorityLane.h"

using namespace belvox;
using namespace belvox::test;

namespace {

// Also used to prove that the secret never reaches any line of the CSV log.
const QByteArray kSecret = "a secret shared with the panel only";
// The site's wall clock, as the signed calls read it.
const qint64 kNow = 1'800'000'000;

} // namespace

// Checks the signed calls on their own, then through a running console. It also checks that a
// console with no secret refuses every signed call, and that the emergency role alone may start a
// lockdown.
class TestEmergencyConsole : public QObject
{
    Q_OBJECT
private slots:
    void signatures_data();
    void signatures();
    void signedCallStartsAndEndsTheLockdown();
    void emptySecretTakesNoCall();
    void emergencyRoleAlone_data();
    void emergencyRoleAlone();
};

// Each row pairs a call with the exact refusal expected, or an empty one when it is taken. The 29
// s and 31 s rows pin the time window between them.
void TestEmergencyConsole::signatures_data()
{
    QTest::addColumn<QByteArray>("timestamp");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("refusal"); // empty: taken

    const QByteArray body = R"({"action":"start","caller":"消防报警主机"})";
    const QByteArray now = QByteArray::number(kNow);
    const QByteArray good = remote::SignedCalls::sign(kSecret, now, body);
    QTest::newRow("good") << now << good << body << QString();
    // Upper-case hex is taken, so the check ignores the case of hex digits.
    QTest::newRow("good, upper-case hex") << now << good.toUpper() << body << QString();
    QTest::newRow("29 s old") << QByteArray::number(kNow - 29)
                              << remote::SignedCalls::sign(kSecret, QByteArray::number(kNow - 29),
                                                           body)
                              << body << QString();
    // A signature made with another secret, the changed body, and a timestamp one second off all
    // give the same signature error. A valid time in the window does not rescue a signature made
    // for another time.
    QTest::newRow("other secret") << now << remote::SignedCalls::sign("guess", now, body) << body
                                  << QStringLiteral("签名错误");
    QTest::newRow("body changed") << now << good << QByteArray(R"({"action":"end"})")
                                  << QStringLiteral("签名错误");
    QTest::newRow("time changed") << QByteArray::number(kNow + 1) << good << body
                                  << QStringLiteral("签名错误");
    // Everything after the 63rd character is dropped, so a signature that is only a prefix is
    // refused.
    QTest::newRow("cut short") << now << good.left(63) << body << QStringLiteral("签名错误");
    QTest::newRow("none") << now << QByteArray() << body << QStringLiteral("签名错误");
    QTest::newRow("31 s old") << QByteArray::number(kNow - 31)
                              << remote::SignedCalls::sign(kSecret, QByteArray::number(kNow - 31),
                                                           body)
                              << body << QStringLiteral("时间戳与本机时间相差超过 30 秒");
    QTest::newRow("31 s ahead") << QByteArray::number(kNow + 31)
                                << remote::SignedCalls::sign(kSecret, QByteArray::number(kNow + 31),
                                                             body)
                                << body << QStringLiteral("时间戳与本机时间相差超过 30 秒");
    // An empty timestamp gets the timestamp message even though its signature is also wrong, so
    // the timestamp's form is checked before the signature.
    QTest::newRow("no timestamp") << QByteArray() << good << body
                                  << QStringLiteral("缺少或错误的时间戳");
    // A negative number is refused as a bad timestamp, not as out of the window.
    QTest::newRow("timestamp not a number")
        << QByteArray("-1800000000") << good << body << QStringLiteral("缺少或错误的时间戳");
}

void TestEmergencyConsole::signatures()
{
    QFETCH(QByteArray, timestamp);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, body);
    QFETCH(QString, refusal);

    // A fresh checker for each row, so no row sees signatures used by another.
    remote::SignedCalls calls(kSecret);
    const Result<void> first = calls.check(timestamp, signature, body, kNow);
    // Compares the refusal text, with an empty string standing for a call that was taken.
    QCOMPARE(first ? QString() : first.error(), refusal);
    if (!refusal.isEmpty())
        return;
    // The same call once more is a replay, as long as its time would still be taken.
    const Result<void> again = calls.check(timestamp, signature, body, kNow + 1);
    QVERIFY(!again);
    QCOMPARE(again.error(), QStringLiteral("重复的请求：这个签名已经用过"));
    // A new call (its own time, its own signature) is taken.
    const QByteArray later = QByteArray::number(kNow + 2);
    // Replays are caught by the signature used. The same body under a new time and signature is
    // taken.
    QVERIFY(calls.check(later, remote::SignedCalls::sign(kSecret, later, body), body, kNow + 2));
}

void TestEmergencyConsole::signedCallStartsAndEndsTheLockdown()
{
    ConsoleRig rig;
    remote::ConsoleServer::Options options;
    // The secret the console checks signed calls against. wallSecs reads wall by reference, so
    // moving wall moves the console's clock.
    options.callSecret = kSecret;
    qint64 wall = kNow;
    options.wallSecs = [&wall] { return wall; };
    rig.start(options);

    // Signs the body at the given time with the given secret (kSecret unless told otherwise) and
    // sends both headers to /api/signed.
    auto signedCall = [&](const QByteArray &body, qint64 at, const QByteArray &secret = kSecret) {
        const QByteArray ts = QByteArray::number(at);
        return rig.call("POST", QStringLiteral("/api/signed"), body, {},
                        {{"X-Belvox-Timestamp", ts},
                         {"X-Belvox-Signature", remote::SignedCalls::sign(secret, ts, body)}});
    };
    const QByteArray start = R"({"action":"start","caller":"消防报警主机"})";
    QCOMPARE(signedCall(start, wall, "wrong secret").status, 401);
    QVERIFY(!rig.program->emergency().active());
    // nowMs is the rig's own clock. Moving it 10 s lets the next refusal be logged on its own
    // line.
    rig.nowMs += 10'000;
    QCOMPARE(signedCall(start, wall - 40).status, 401);
    QVERIFY(!rig.program->emergency().active());
    // A flood of bad calls from one address: one line in the log every ten seconds.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(signedCall(start, wall, "guess " + QByteArray::number(i)).status, 401);
    rig.nowMs += 10'000;
    // Ten seconds on, this refusal is logged in one line that also counts the five before it. That
    // makes three refusal lines in all: wrong secret, too old, and this one.
    QCOMPARE(signedCall(start, wall, "guess again").status, 401);

    const HttpAnswer started = signedCall(start, wall);
    QCOMPARE(started.status, 200);
    QVERIFY(rig.program->emergency().active());
    // The lockdown's origin names the signed call and the caller given in the body.
    QCOMPARE(rig.program->emergency().state().origin.who, QStringLiteral("签名调用 消防报警主机"));
    QVERIFY(rig.program->emergency().state().origin.from.startsWith(QStringLiteral("签名调用 ")));
    QVERIFY(rig.fakes.announcements->isPlaying());

    // The same call again is refused, not a second start.
    const HttpAnswer replayed =
        rig.call("POST", QStringLiteral("/api/signed"), start, {},
                 {{"X-Belvox-Timestamp", QByteArray::number(wall)},
                  {"X-Belvox-Signature",
                   remote::SignedCalls::sign(kSecret, QByteArray::number(wall), start)}});
    // The identical headers and body are refused as a replay, and the lockdown is not started a
    // second time.
    QCOMPARE(replayed.status, 401);
    QCOMPARE(replayed.error(), QStringLiteral("重复的请求：这个签名已经用过"));

    // The page's state tells it.
    const Login ada = rig.login(QStringLiteral("ada"));
    const HttpAnswer state = rig.call("GET", QStringLiteral("/api/state"), {}, ada);
    const QJsonObject emergency = state.json.value(QStringLiteral("emergency")).toObject();
    QCOMPARE(emergency.value(QStringLiteral("active")).toBool(), true);
    QCOMPARE(emergency.value(QStringLiteral("who")).toString(),
             QStringLiteral("签名调用 消防报警主机"));

    // The fake's announcement is brought to its end before the end call.
    rig.fakes.announcements->finish();
    // A later time gives the end call its own signature, so it is not taken for a replay.
    wall += 5;
    QCOMPARE(signedCall(R"({"action":"end"})", wall).status, 200);
    QVERIFY(!rig.program->emergency().active());
    // Ending again with nothing active is a conflict, 409.
    QCOMPARE(signedCall(R"({"action":"end"})", wall + 1).status, 409);
    // A spoken announcement from the panel.
    rig.fakes.announcements->finish();
    // announce makes the speech fake say the text given.
    QCOMPARE(signedCall(R"({"action":"announce","text":"请全体师生到操场集合"})", wall + 2).status,
             200);
    QCOMPARE(rig.fakes.speech->texts.last(), QStringLiteral("请全体师生到操场集合"));

    // Each step is in the as-run log: the refusals too, with the caller's address.
    const QString console = rig.logged(QStringLiteral("console")).join('\n');
    // Refusals are logged with their reason and the caller's address.
    QVERIFY(console.contains(QStringLiteral("签名调用被拒绝：签名错误")));
    QVERIFY(console.contains(QStringLiteral("签名调用被拒绝：时间戳与本机时间相差超过 30 秒")));
    QVERIFY(console.contains(QStringLiteral("127.0.0.1")));
    // The first two, then the flood in one line ten seconds on.
    QCOMPARE(console.count(QStringLiteral("签名调用被拒绝")), 3);
    QVERIFY(console.contains(QStringLiteral("签名调用被拒绝：签名错误（此前另有 5 次被拒绝）")));
    QVERIFY(
        rig.logged(QStringLiteral("emergency")).first().contains(QStringLiteral("消防报警主机")));
    // The lockdown's start and its all-clear are each logged once.
    QCOMPARE(rig.logged(QStringLiteral("all-clear")).size(), 1);
    // The secret is nowhere in the log.
    for (const QString &line : csvLines(rig.folder.path()))
        QVERIFY(!line.contains(QString::fromUtf8(kSecret)));
}

// A console started without a call secret refuses every signed call with 403, distinct from the
// 401 for a bad signature.
void TestEmergencyConsole::emptySecretTakesNoCall()
{
    ConsoleRig rig;
    rig.start();
    const QByteArray body = R"({"action":"start"})";
    // The current time is used, since this rig is given no clock of its own.
    const QByteArray ts = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    // Not even a call signed with the empty secret.
    const HttpAnswer a =
        rig.call("POST", QStringLiteral("/api/signed"), body, {},
                 {{"X-Belvox-Timestamp", ts},
                  {"X-Belvox-Signature", remote::SignedCalls::sign({}, ts, body)}});
    QCOMPARE(a.status, 403);
    QVERIFY(!rig.program->emergency().active());
}

// For each role, the expected status of starting a lockdown and of playing a programme.
void TestEmergencyConsole::emergencyRoleAlone_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("emergencyStatus");
    QTest::addColumn<int>("playStatus");

    QTest::newRow("emergency") << "emergency" << 200 << 403;
    QTest::newRow("operator") << "operator" << 403 << 200;
    QTest::newRow("viewer") << "viewer" << 403 << 403;
}

// Only the emergency role may start a lockdown, and it may not play. The operator may play but not
// start one, and the viewer may do neither.
void TestEmergencyConsole::emergencyRoleAlone()
{
    QFETCH(QString, role);
    QFETCH(int, emergencyStatus);
    QFETCH(int, playStatus);

    ConsoleRig rig;
    rig.start();
    // eve is added with the row's role and the rig's shared password, so login works for every
    // role.
    QVERIFY(
        rig.users->add({0, QStringLiteral("eve"), role, remote::password::hash(kPassword), {}}));
    const Login eve = rig.login(QStringLiteral("eve"));
    QVERIFY(!eve.cookie.isEmpty());
    const HttpAnswer on =
        rig.post(QStringLiteral("/api/emergency"), {{QStringLiteral("on"), true}}, eve);
    QCOMPARE(on.status, emergencyStatus);
    // The lockdown is active exactly when the call was taken.
    QCOMPARE(rig.program->emergency().active(), emergencyStatus == 200);
    if (emergencyStatus == 200) {
        // The log names the console user and the address the call came from.
        QVERIFY(rig.logged(QStringLiteral("emergency"))
                    .first()
                    .contains(QStringLiteral("eve（远程控制台 127.0.0.1）")));
        // The emergency role may also end what it started.
        QCOMPARE(
            rig.post(QStringLiteral("/api/emergency"), {{QStringLiteral("on"), false}}, eve).status,
            200);
        QVERIFY(!rig.program->emergency().active());
    }
    // Playing the 课间 programme tests the other side: whether the role may control playback.
    const HttpAnswer play =
        rig.post(QStringLiteral("/api/play"),
                 {{QStringLiteral("iid"), rig.iidOf(QStringLiteral("课间"))}}, eve);
    QCOMPARE(play.status, playStatus);
}

QTEST_GUILESS_MAIN(TestEmergencyConsole)
#include "tst_emergencyconsole.moc"
