// Time from a start call to the first buffer reaching the sink (fakesink sync=true), for each
// playing facility and format: the MP3 engine's start(), the media device's open() + play(),
// the URL player's play() against a local HTTP stream, and a programme's whole start as the
// scheduler makes it (Playback::importProgramme() + play(): the play list and its file, the
// track player, the engine, and the track's length measured on the length service's workers
// as the program does, or on the calling thread without the service, for comparison). For the
// programme's start also how long the start call held the calling (the window's) thread.
// Leaves out: a sound server and a device (their latency comes after the first buffer), and
// the first GStreamer start of the process (warmed up before, as a running program has).
//
// bench_first_buffer [runs]   (default 20 a case)

#include "../tests/integration/gst_fixtures.h"
#include "GstMediaDevice.h"
#include "GstMp3Engine.h"
#include "GstOutputVolume.h"
#include "GstUrlPlayer.h"
#include "RealPlayback.h"
#include "store/Database.h"
#include "store/SongLists.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace belvox;
using namespace belvox::bench;
using namespace belvox::test;

namespace {

// Runs start() and waits for the first buffer; milliseconds, or -1.
double timeToFirstBuffer(const std::function<bool()> &start)
{
    FirstBuffers::clear();
    const qint64 t0 = wallNs();
    if (!start())
        return -1;
    const bool seen = QTest::qWaitFor([&] { return FirstBuffers::firstAfter(t0) >= 0; }, 10000);
    return seen ? double(FirstBuffers::firstAfter(t0) - t0) / 1e6 : -1;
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

// A programme's start as the scheduler makes it, with the length measured on the service's
// workers (as the program does) or on the calling thread (no service).
void programmeStarts(const QTemporaryDir &dir, int runs)
{
    Database db;
    SongLists songLists(db);
    Settings settings(Settings::iniPath(dir.path()));
    RealPlayback real(dir.path(), songLists, settings);
    Playback &playback = real.playback;
    for (const bool onWorkers : {true, false}) {
        playback.trackPlayer().setLengthService(onWorkers ? &real.lengths : nullptr);
        for (const char *name : {"cbr.mp3", "long-vbr.mp3", "tone.wav", "tone.wma"}) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            std::vector<double> firstBuffer, held;
            int lengthsKnown = 0;
            for (int i = 0; i < runs; ++i) {
                // A fresh cache each time: a programme's file is seldom the one measured last.
                real.lengths.cache().clear();
                QElapsedTimer call;
                firstBuffer.push_back(timeToFirstBuffer([&] {
                    call.start();
                    const bool started =
                        playback.importProgramme(SourceKind::File, path) && playback.play();
                    held.push_back(call.nsecsElapsed() / 1e6);
                    return started;
                }));
                if (QTest::qWaitFor([&] { return playback.trackPlayer().totalSecs() > 0; }, 5000))
                    ++lengthsKnown;
                playback.stop();
            }
            const QString what = QStringLiteral("programme start, length %1, %2")
                                     .arg(onWorkers ? "on workers" : "in the call")
                                     .arg(QLatin1String(name));
            report(qPrintable(what), firstBuffer);
            report(qPrintable(QStringLiteral("  the start call held its thread")), held);
            if (lengthsKnown != runs)
                std::printf("  the length came for %d of %d starts\n", lengthsKnown, runs);
        }
    }
}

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
        !writeFile(file("tempo.mid"), midiTwoTempos()) ||
        !makeMp3VbrNoXing(file("long-vbr.mp3"), 30, 270)) {
        std::fprintf(stderr, "cannot make the fixtures\n");
        return 1;
    }
    FirstBuffers::install();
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
    programmeStarts(dir, runs);
    FirstBuffers::uninstall();
    return 0;
}
