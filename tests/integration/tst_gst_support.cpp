/*
 * Integration tests for the GStreamer helpers in GstSupport. They cover sink descriptions in
 * gst-launch syntax, the sink bin and the hook called on it, bus messages delivered through Qt's
 * event loop, error messages turned into text, and the sound font search. gst::ensureInitialized
 * runs once in initTestCase. Tests that change the global sink description or hook set them back
 * before they end.
 */
#include "GstSupport.h"

#include <QCoreApplication>
#include <QtTest>

#include <gst/gst.h>

using namespace belvox;

class TestGstSupport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { gst::ensureInitialized(); }

    void sinkDescriptionIsParsedLikeGstLaunch_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("valid");
        QTest::newRow("default") << QStringLiteral("autoaudiosink") << true;
        QTest::newRow("chain with properties")
            << QStringLiteral("audioconvert ! audioresample ! fakesink sync=true") << true;
        QTest::newRow("file sink with quoted location")
            << QStringLiteral("audioconvert ! wavenc ! filesink location=\"/tmp/a b.wav\"") << true;
        QTest::newRow("unknown element") << QStringLiteral("nosuchsinkelement") << false;
        // A link with no element after it must be rejected, just as an unknown element is.
        QTest::newRow("dangling link") << QStringLiteral("fakesink !") << false;
    }
    void sinkDescriptionIsParsedLikeGstLaunch()
    {
        QFETCH(QString, description);
        QFETCH(bool, valid);
        QString error;
        QCOMPARE(gst::checkSinkDescription(description, &error), valid);
        // The error text is filled exactly when the description is invalid, and left empty when it
        // is valid.
        QCOMPARE(error.isEmpty(), valid);
    }

    void sinkBinHasGhostSinkPadAndHookSeesIt()
    {
        gst::setSinkDescription(QStringLiteral("audioconvert ! fakesink name=inner"));
        GstElement *seen = nullptr;
        // The hook captures seen by reference and is cleared straight after makeAudioSink, so it
        // is not left pointing at this local.
        gst::setSinkHook([&](GstElement *bin) { seen = bin; });
        GstElement *bin = gst::makeAudioSink();
        gst::setSinkHook({});
        QVERIFY(bin);
        // Takes a reference to the returned bin, sinking it if it is floating, which the final
        // unref then drops.
        gst_object_ref_sink(bin);
        QCOMPARE(seen, bin);
        GstPad *pad = gst_element_get_static_pad(bin, "sink");
        QVERIFY(pad);
        // The bin exposes its inner chain through a ghost pad named sink, and the inner element
        // keeps the name given in the description.
        QVERIFY(GST_IS_GHOST_PAD(pad));
        gst_object_unref(pad);
        GstElement *inner = gst_bin_get_by_name(GST_BIN(bin), "inner");
        QVERIFY(inner);
        gst_object_unref(inner);
        gst_object_unref(bin);

        // A blank description falls back to the default; a broken one yields no sink.
        gst::setSinkDescription(QStringLiteral("  "));
        // Whitespace alone counts as blank.
        QCOMPARE(gst::sinkDescription(), QStringLiteral("autoaudiosink"));
        gst::setSinkDescription(QStringLiteral("nosuchsinkelement"));
        QString error;
        // With a broken description makeAudioSink returns null and fills the error it was given.
        QVERIFY(!gst::makeAudioSink(&error));
        QVERIFY(!error.isEmpty());
        gst::setSinkDescription({});
    }

    // Bus messages arrive through Qt's event loop (its Glib dispatcher runs the default main
    // context), in order, with nothing but QCoreApplication running.
    void busMessagesReachTheQtEventLoop()
    {
        GstElement *pipeline = gst_parse_launch(
            "audiotestsrc num-buffers=20 ! audioconvert ! fakesink sync=false", nullptr);
        QVERIFY(pipeline);
        QStringList seen;
        {
            // The watch lives only in this block, so it is destroyed before the pipeline goes to
            // NULL and is unreffed.
            gst::BusWatch watch(pipeline, [&](GstMessage *message) {
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
                    seen << QStringLiteral("eos");
                else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE)
                    seen << QStringLiteral("async-done");
            });
            QVERIFY(watch.usesMainContext());
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
            // Nothing is delivered before the event loop runs.
            QVERIFY(seen.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("eos")), 5000);
            // async-done must be the first recorded message, before eos, so messages keep their
            // order.
            QCOMPARE(seen.first(), QStringLiteral("async-done"));
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // An error raised by a pipeline is delivered as a readable text, not a crash.
    void errorMessagesCarryText()
    {
        GstElement *pipeline =
            gst_parse_launch("filesrc location=/nonexistent/belvox.wav ! fakesink", nullptr);
        QVERIFY(pipeline);
        QString text;
        // Keeps only the first error text and ignores any later errors.
        gst::BusWatch watch(pipeline, [&](GstMessage *message) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && text.isEmpty())
                text = gst::messageText(message);
        });
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 5000);
        QVERIFY2(text.contains(QStringLiteral("belvox.wav")), qPrintable(text));
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    void soundFontIsFound()
    {
        const QString font = gst::soundFontPath();
        // The default search must find a real file on this system.
        QVERIFY2(QFileInfo(font).isFile(), "install timgm6mb-soundfont");
        // BELVOX_SOUNDFONT overrides the search with any existing path, here this test's own
        // source file.
        qputenv("BELVOX_SOUNDFONT", QFile::encodeName(QFINDTESTDATA("tst_gst_support.cpp")));
        QCOMPARE(gst::soundFontPath(), QFINDTESTDATA("tst_gst_support.cpp"));
        qunsetenv("BELVOX_SOUNDFONT");
    }
};

QTEST_GUILESS_MAIN(TestGstSupport)
#include "tst_gst_support.moc"
