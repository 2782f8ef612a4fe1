// The effects strip's spectrum, taken from what really plays: levels while it is asked for,
// and nothing at all (no analysis, no probe at work) while it is not.
#include "GstMp3Engine.h"
#include "GstOutputVolume.h"
#include "GstSpectrumTap.h"
#include "gst_fixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

class TestGstSpectrum : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString tone() const { return m_dir.filePath(QStringLiteral("tone.wav")); }

private slots:
    void initTestCase()
    {
        gst::ensureInitialized();
        QVERIFY(m_dir.isValid());
        // 440 Hz at half amplitude, 2 s.
        QVERIFY(makeWav(tone(), 2.0));
        gst::setSinkDescription(SinkCapture::sinkDescription(true));
    }
    void cleanupTestCase() { gst::setSinkDescription({}); }

    void levelsOnlyWhileActive()
    {
        GstOutputVolume volume;
        GstSpectrumTap tap(volume);
        GstMp3Engine engine(&volume, {});
        QSignalSpy levels(&tap, &SoundSpectrum::levels);

        // Hidden strip: the track plays, nothing is measured.
        QVERIFY(engine.start(tone()));
        QTest::qWait(400);
        QCOMPARE(tap.buffersTapped(), qint64(0));
        QCOMPARE(levels.count(), 0);

        // Shown while the track plays: the probe joins the playing pipeline.
        tap.setActive(true);
        QVERIFY(tap.isActive());
        QTRY_VERIFY_WITH_TIMEOUT(levels.count() >= 3, 5000);
        const QVector<float> bands = levels.last().at(0).value<QVector<float>>();
        QCOMPARE(bands.size(), SoundSpectrum::Bands);
        // A 440 Hz tone: the lowest bands are loud, the top ones quiet.
        const int loudest = int(std::max_element(bands.begin(), bands.end()) - bands.begin());
        QVERIFY2(loudest <= 1, qPrintable(QString::number(loudest)));
        QVERIFY(bands.at(loudest) > 0.5f);
        QVERIFY(bands.last() < bands.at(loudest) / 2);

        // Hidden again: no more buffers are handed over, no more levels come.
        tap.setActive(false);
        QVERIFY(!tap.isActive());
        const qint64 tapped = tap.buffersTapped();
        const int count = levels.count();
        QTest::qWait(400);
        QCOMPARE(tap.buffersTapped(), tapped);
        QCOMPARE(levels.count(), count);
        engine.stop();

        // A pipeline made while it is active is measured from its start.
        tap.setActive(true);
        QVERIFY(engine.start(tone()));
        QTRY_VERIFY_WITH_TIMEOUT(levels.count() > count, 5000);
        engine.stop();
        tap.setActive(false);
    }
};

QTEST_GUILESS_MAIN(TestGstSpectrum)
#include "tst_gst_spectrum.moc"
