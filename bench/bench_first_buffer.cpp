// Time from a start call to the first buffer reaching the sink (fakesink sync=true), for each
// playing facility and format: the MP3 engine's start(), the media device's open() + play(),
// and the URL player's play() against a local HTTP stream.
//
// bench_first_buffer [runs]   (default 20 a case)

#include "../tests/integration/gst_fixtures.h"
#include "GstMediaDevice.h"
#include "GstMp3Engine.h"
#include "GstOutputVolume.h"
#include "GstUrlPlayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

using namespace belvox;
using namespace belvox::test;

namespace {

std::atomic<qint64> g_firstBufferNs{-1};
QElapsedTimer g_clock;

// Every sink made gets a probe that notes the first buffer.
void installFirstBufferHook()
{
    gst::setSinkDescription(QStringLiteral("audioconvert ! fakesink name=out sync=true"));
    gst::setSinkHook([](GstElement *bin) {
        GstElement *sink = gst_bin_get_by_name(GST_BIN(bin), "out");
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *, gpointer) -> GstPadProbeReturn {
                qint64 none = -1;
                g_firstBufferNs.compare_exchange_strong(none, g_clock.nsecsElapsed());
                return GST_PAD_PROBE_REMOVE;
            },
            nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
    });
}

// Runs start() and waits for the first buffer; milliseconds, or -1.
double timeToFirstBuffer(const std::function<bool()> &start)
{
    g_firstBufferNs = -1;
    const qint64 t0 = g_clock.nsecsElapsed();
    if (!start())
        return -1;
    const bool seen = QTest::qWaitFor([] { return g_firstBufferNs >= 0; }, 10000);
    return seen ? double(g_firstBufferNs - t0) / 1e6 : -1;
}

void report(const char *name, std::vector<double> ms)
{
    std::vector<double> ok;
    std::copy_if(ms.begin(), ms.end(), std::back_inserter(ok), [](double v) { return v >= 0; });
    if (ok.empty()) {
        std::printf("%-38s no buffer\n", name);
        return;
    }
    std::sort(ok.begin(), ok.end());
    const auto at = [&](double q) { return ok[std::min(ok.size() - 1, size_t(q * ok.size()))]; };
    std::printf("%-38s runs %3zu  median %7.1f ms  p90 %7.1f ms  min %7.1f ms  max %7.1f ms\n",
                name, ok.size(), at(0.5), at(0.9), ok.front(), ok.back());
}

// A minimal endless MP3 stream on 127.0.0.1.
class Stream : public QObject
{
public:
    explicit Stream(QByteArray data) : m_data(std::move(data))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n") || s->property("on").toBool())
                        return;
                    s->setProperty("on", true);
                    s->write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
                    s->write(m_data); // a burst, as a server with a ready buffer sends it
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/live.mp3").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
    QByteArray m_data;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    gst::ensureInitialized();
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20;
    QTemporaryDir dir;
    const auto file = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    if (!makeMp3Cbr(file("cbr.mp3"), 10) || !makeMp3VbrNoXing(file("vbr.mp3"), 1, 10) ||
        !makeWav(file("tone.wav"), 10) || !makeWma(file("tone.wma"), 10) ||
        !writeFile(file("tempo.mid"), midiTwoTempos())) {
        std::fprintf(stderr, "cannot make the fixtures\n");
        return 1;
    }
    g_clock.start();
    installFirstBufferHook();
    GstOutputVolume volume(0x75307530u);

    // Warm the registry and the plugin loading once, as a running program has.
    {
        GstMp3Engine engine(&volume, {});
        timeToFirstBuffer([&] { return engine.start(file("cbr.mp3")); });
        GstMediaDevice device(&volume);
        device.setFileName(file("tempo.mid"));
        timeToFirstBuffer([&] { return device.open() && device.play(); });
    }

    std::printf("first buffer at the sink after the start call, %d runs a case\n", runs);
    for (const char *name : {"cbr.mp3", "vbr.mp3", "tone.wav"}) {
        GstMp3Engine engine(&volume, {});
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            ms.push_back(timeToFirstBuffer([&] { return engine.start(file(name)); }));
            engine.stop();
        }
        report(qPrintable(QStringLiteral("mp3 engine start(), %1").arg(QLatin1String(name))), ms);
    }
    for (const char *name : {"tone.wma", "tempo.mid"}) {
        GstMediaDevice device(&volume);
        device.setFileName(file(name));
        std::vector<double> total;
        for (int i = 0; i < runs; ++i) {
            // open() prerolls, so the first buffer reaches the sink inside open().
            total.push_back(timeToFirstBuffer([&] { return device.open() && device.play(); }));
            device.close();
        }
        report(
            qPrintable(QStringLiteral("media device open()+play(), %1").arg(QLatin1String(name))),
            total);
    }
    {
        QFile mp3(file("cbr.mp3"));
        mp3.open(QIODevice::ReadOnly);
        Stream stream(mp3.readAll());
        GstUrlPlayer player(&volume, {});
        player.setUrl(stream.url());
        std::vector<double> ms;
        for (int i = 0; i < std::max(1, runs / 4); ++i) {
            ms.push_back(timeToFirstBuffer([&] {
                player.play();
                return true;
            }));
            player.stop();
        }
        report("url player play(), local http mp3", ms);
    }
    gst::setSinkHook({});
    return 0;
}
