// The lane's real player and speech: espeak-ng's Mandarin voice renders a text into a complete
// wave file off the event loop's thread, and the player sounds a file at its own level and
// tells its start and its end.
#include "gst_fixtures.h"

#include "EspeakSpeech.h"
#include "GstAnnouncementOutput.h"
#include "GstOutputVolume.h"
#include "GstSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

class TestAnnouncementGst : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { gst::setSinkDescription(QStringLiteral("fakesink sync=true")); }
    void speechRendersAFile_data();
    void speechRendersAFile();
    void missingSpeechProgramIsReported();
    void playerTellsSoundAndEnd();
    void playerRefusesAMissingFile();
};

void TestAnnouncementGst::speechRendersAFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("Mandarin") << QStringLiteral("紧急广播：请所有人留在室内。");
    // Read from standard input: a text that looks like an option is spoken, not obeyed.
    QTest::newRow("looks like an option") << QStringLiteral("--help -w /tmp/x 测试");
}

void TestAnnouncementGst::speechRendersAFile()
{
    QFETCH(QString, text);
    QTemporaryDir dir;
    EspeakSpeech speech;
    QSignalSpy rendered(&speech, &SpeechSynth::rendered);
    const QString wav = dir.filePath(QStringLiteral("a.wav"));
    speech.render(7, text, wav);
    // It returns at once; the file is there only once it is complete.
    QVERIFY(!QFile::exists(wav));
    QVERIFY(rendered.wait(20000));
    QCOMPARE(rendered.first().at(0).toInt(), 7);
    QVERIFY2(rendered.first().at(1).toBool(), qPrintable(rendered.first().at(2).toString()));
    QFile f(wav);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(12);
    QVERIFY(head.startsWith("RIFF") && head.mid(8) == "WAVE");
    QVERIFY(f.size() > 8000); // more than a tenth of a second of sound
    QVERIFY(!QFile::exists(wav + QStringLiteral(".part")));
}

void TestAnnouncementGst::missingSpeechProgramIsReported()
{
    QTemporaryDir dir;
    qputenv("BELVOX_ESPEAK", dir.filePath(QStringLiteral("no-such-program")).toLocal8Bit());
    EspeakSpeech speech;
    QSignalSpy rendered(&speech, &SpeechSynth::rendered);
    speech.render(1, QStringLiteral("测试"), dir.filePath(QStringLiteral("b.wav")));
    QVERIFY(rendered.wait(10000));
    qunsetenv("BELVOX_ESPEAK");
    QCOMPARE(rendered.first().at(1).toBool(), false);
    QVERIFY(rendered.first().at(2).toString().contains(QLatin1String("no-such-program")));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("b.wav"))));
}

void TestAnnouncementGst::playerTellsSoundAndEnd()
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    QVERIFY(makeToneWav(wav, 0.4, 660));
    GstOutputVolume volume;
    // The output is muted (the manual player's mute): the announcement keeps its own level.
    volume.setLevelWord(0);
    GstAnnouncementOutput out(&volume, nullptr);
    QSignalSpy sounding(&out, &AnnouncementOutput::sounding);
    QSignalSpy finished(&out, &AnnouncementOutput::finished);
    QSignalSpy failed(&out, &AnnouncementOutput::failed);
    QVERIFY(out.play(wav, 0xFFFFFFFFu));
    QVERIFY(out.isPlaying());
    QVERIFY(sounding.wait(5000));
    QVERIFY(finished.wait(5000));
    QVERIFY(failed.isEmpty());
    QVERIFY(!out.isPlaying());
    QCOMPARE(sounding.size(), 1);
}

void TestAnnouncementGst::playerRefusesAMissingFile()
{
    GstOutputVolume volume;
    GstAnnouncementOutput out(&volume, nullptr);
    QVERIFY(!out.play(QStringLiteral("/nonexistent/lockdown.wav"), 0xFFFFFFFFu));
    QVERIFY(!out.errorString().isEmpty());
    QVERIFY(!out.isPlaying());
}

QTEST_GUILESS_MAIN(TestAnnouncementGst)
#include "tst_announcement_gst.moc"
