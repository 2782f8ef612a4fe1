// The console's page in a real browser (headless Chromium driven by Selenium): an operator logs
// in over HTTPS, reads the banner the window shows, stops automatic play, and the page's row
// and the as-run log say what the window's would.
#include "ConsoleRig.h"

#include "Certificate.h"
#include "OnAirBanner.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QSslConfiguration>

using namespace belvox;
using namespace belvox::test;

class TestConsolePage : public QObject
{
    Q_OBJECT
private slots:
    void operatorStopsAProgrammeFromTheBrowser();
};

namespace {

QJsonObject lineAfter(const QByteArray &output, const QByteArray &prefix)
{
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith(prefix + ' '))
            return QJsonDocument::fromJson(line.mid(prefix.size() + 1)).object();
    }
    return {};
}

} // namespace

void TestConsolePage::operatorStopsAProgrammeFromTheBrowser()
{
    const QString script = QStringLiteral(BELVOX_TEST_SOURCE_DIR "/remote/console_page.py");
    QVERIFY2(QFile::exists(QStringLiteral("/usr/bin/chromedriver")),
             "chromium-driver is missing (scripts/install-deps.sh installs it)");
    ConsoleRig rig;
    // The certificate the console makes at its first start, in the program folder.
    const auto made = remote::ConsoleCertificate::loadOrMake(
        remote::ConsoleCertificate::defaultCertificatePath(rig.folder.path()),
        remote::ConsoleCertificate::defaultKeyPath(rig.folder.path()), true);
    QVERIFY2(made, qPrintable(made.error()));
    QCOMPARE(made->fingerprint().size(), 32 * 3 - 1);
    QCOMPARE(
        QFileInfo(remote::ConsoleCertificate::defaultKeyPath(rig.folder.path())).permissions() &
            (QFile::ReadGroup | QFile::ReadOther),
        QFileDevice::Permissions());
    remote::ConsoleServer::Options o;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(made->certificate);
    tls.setPrivateKey(made->key);
    o.tls = tls;
    rig.start(o);
    rig.runUntil(QTime(7, 0, 5));
    QVERIFY(rig.scheduler->running());

    // The window's banner, beside the page.
    OnAirBanner banner(*rig.onAir);
    QProcess browser;
    browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{script, rig.server->url(), QStringLiteral("otto"),
                          QString::fromUtf8(kPassword)};
    if (qEnvironmentVariableIsSet("BELVOX_SCREENSHOTS"))
        arguments << qEnvironmentVariable("BELVOX_SCREENSHOTS");
    // Debian's Python, which has python3-selenium (not another python3 on the PATH).
    browser.start(QStringLiteral("/usr/bin/python3"), arguments);
    QVERIFY(browser.waitForStarted());
    QByteArray output;
    QObject::connect(&browser, &QProcess::readyReadStandardOutput, &browser,
                     [&] { output += browser.readAllStandardOutput(); });
    QTRY_VERIFY_WITH_TIMEOUT(output.contains("BANNER ") || browser.state() == QProcess::NotRunning,
                             90'000);
    const QJsonObject shown = lineAfter(output, "BANNER");
    QVERIFY2(!shown.isEmpty(), output.constData());
    for (const char *name :
         {"onAirName", "onAirRemaining", "nextName", "nextCountdown", "autoPlayState"}) {
        const auto *label = banner.findChild<QLabel *>(QLatin1String(name));
        QVERIFY(label);
        QCOMPARE(shown.value(QLatin1String(name)).toString(), label->text());
    }
    QCOMPARE(shown.value(QStringLiteral("lsj")).toString(), rig.header->clockText());

    QTRY_VERIFY_WITH_TIMEOUT(browser.state() == QProcess::NotRunning, 120'000);
    QVERIFY2(browser.exitCode() == 0 && output.contains("DONE"), output.constData());
    const QJsonObject row = lineAfter(output, "ROW");
    QCOMPARE(row.value(QStringLiteral("name")).toString(), QStringLiteral("早操"));
    // The row tells what the window's grid tells of it.
    rig.states->refresh();
    const RowStatus status = rig.states->statusOf(rig.iidOf(QStringLiteral("早操")));
    QCOMPARE(status.state, RowState::Skipped);
    QCOMPARE(row.value(QStringLiteral("state")).toString(),
             ProgrammeStates::stateName(status.state) + QLatin1Char('\n') + status.reason);
    QCOMPARE(row.value(QStringLiteral("autoPlay")).toString(), rig.onAir->autoPlay());
    QCOMPARE(row.value(QStringLiteral("toggle")).toString(), QStringLiteral("开启自动播放"));
    // And the as-run log says who did it, from where.
    QVERIFY(rig.logged(QStringLiteral("console"))
                .contains(QStringLiteral("|远程控制台：用户 otto（127.0.0.1）停止自动播放")));
    QCOMPARE(rig.logged(QStringLiteral("manual-stop")),
             QStringList{QStringLiteral("早操|停止自动播放")});
}

QTEST_MAIN(TestConsolePage)
#include "tst_consolepage.moc"
