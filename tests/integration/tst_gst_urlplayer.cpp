/*
 * Integration tests for GstUrlPlayer and GstStreamProbe against a local HTTP server that runs on
 * the test thread. StreamServer answers each request according to its mode, and in Stream mode a
 * 50 ms timer keeps writing the MP3 bytes in a loop to every answered client. The tests cover
 * play, stop and automatic reconnection after the server drops and returns, and a cued stream
 * taken at its start and cut at its stop. They also cover a file served once, the blocking probe
 * run on a worker thread, and addresses that are retried until stop. Failures are recorded with
 * source and detail in m_failures, which init empties.
 */
#include "GstOutputVolume.h"
#include "GstStreamProbe.h"
#include "GstUrlPlayer.h"
#include "gst_fixtures.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// An endless MP3 stream over plain HTTP on 127.0.0.1: the file again and again, at twice its
// bitrate. Other modes answer 404, serve text, send nothing after the header, or serve the data
// once as a file with its length.
class StreamServer : public QObject
{
public:
    enum class Mode { Stream, NotFound, Text, Silent, File };

    explicit StreamServer(QByteArray data, Mode mode = Mode::Stream)
        : m_data(std::move(data)), m_mode(mode)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &StreamServer::accept);
        connect(&m_pace, &QTimer::timeout, this, &StreamServer::feed);
        // The timer runs from construction, but feed skips sockets whose offset is still -1, so
        // nothing is sent before a request is answered.
        m_pace.start(50);
    }
    ~StreamServer() override { drop(); }

    bool listen(quint16 port = 0)
    {
        if (!m_server.listen(QHostAddress::LocalHost, port))
            return false;
        // Remembers the chosen port, so listen(port()) after drop() reopens the same address and
        // url() stays valid.
        m_port = m_server.serverPort();
        return true;
    }
    // The server goes away: the listening socket and every connection.
    void drop()
    {
        m_server.close();
        // Swaps the list out first so the handlers that remove from m_clients cannot change it
        // during the walk; disconnect(this) also keeps those handlers from running for these
        // sockets.
        const QList<QTcpSocket *> clients = std::exchange(m_clients, {});
        for (QTcpSocket *client : clients) {
            client->disconnect(this);
            client->abort();
            client->deleteLater();
        }
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/live.mp3").arg(m_port); }
    quint16 port() const { return m_port; }
    int requests() const { return m_requests; }
    int clients() const { return int(m_clients.size()); }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_clients.append(socket);
            // Offset -1 marks a socket whose request has not been answered; only Stream mode sets
            // it to 0, which starts feeding.
            socket->setProperty("offset", qint64(-1));
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { request(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_clients.removeAll(socket);
                socket->deleteLater();
            });
        }
    }
    void request(QTcpSocket *socket)
    {
        // Gathers request bytes across readyRead calls in a property, since the header may arrive
        // in pieces.
        QByteArray seen = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", seen);
        // Waits for the blank line that ends the header; a nonnegative offset means this stream
        // was already answered.
        if (!seen.contains("\r\n\r\n") || socket->property("offset").toLongLong() >= 0)
            return;
        // Counts answered requests, which tests use to prove no second connection or refetch
        // happened.
        ++m_requests;
        switch (m_mode) {
        case Mode::Stream:
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n"
                          "Cache-Control: no-cache\r\n\r\n");
            socket->setProperty("offset", qint64(0));
            break;
        case Mode::NotFound:
            socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
            break;
        case Mode::Silent: // the connection stays open and nothing comes
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
            break;
        case Mode::Text:
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" +
                          QByteArray("no audio here\n").repeated(200));
            socket->disconnectFromHost();
            break;
        case Mode::File:
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: audio/x-wav\r\nContent-Length: " +
                          QByteArray::number(m_data.size()) + "\r\n\r\n" + m_data);
            socket->disconnectFromHost();
            break;
        }
    }
    void feed()
    {
        // 128 kbit/s is 800 bytes per 50 ms; send twice that.
        constexpr qint64 chunk = 1600;
        for (QTcpSocket *socket : std::as_const(m_clients)) {
            qint64 offset = socket->property("offset").toLongLong();
            // Skips unanswered sockets and any with more than 64 KiB still queued, so a client
            // that stops reading does not grow the buffer without bound.
            if (offset < 0 || socket->bytesToWrite() > 64 * 1024)
                continue;
            QByteArray out;
            // Fills exactly 1600 bytes, wrapping to the start of the data: from offset 5000 of
            // 6000 it takes 1000, wraps to 0, takes 600, and stores offset 600.
            while (out.size() < chunk) {
                const qint64 take = qMin<qint64>(chunk - out.size(), m_data.size() - offset);
                out += m_data.mid(offset, take);
                offset = (offset + take) % m_data.size();
            }
            socket->write(out);
            socket->setProperty("offset", offset);
        }
    }

    QTcpServer m_server;
    QList<QTcpSocket *> m_clients;
    QTimer m_pace;
    QByteArray m_data;
    Mode m_mode;
    quint16 m_port = 0;
    int m_requests = 0;
};

struct Reported
{
    QString source;
    QString detail;
};

} // namespace

class TestGstUrlPlayer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_mp3;
    QList<Reported> m_failures;
    MediaFailureHandler recorder()
    {
        return [this](const QString &source, const QString &detail) {
            m_failures.append({source, detail});
        };
    }
    // Frames that reached the sink of the newest pipeline.
    static qint64 newestFrames(const SinkCapture &capture)
    {
        const auto stream = capture.last();
        return stream ? stream->frames() : 0;
    }

private slots:
    void initTestCase()
    {
        gst::ensureInitialized();
        QVERIFY(m_dir.isValid());
        const QString file = m_dir.filePath(QStringLiteral("loop.mp3"));
        // A 2 s MP3 is read into memory once and served by every StreamServer in the tests.
        QVERIFY(makeMp3Cbr(file, 2.0));
        QFile mp3(file);
        QVERIFY(mp3.open(QIODevice::ReadOnly));
        m_mp3 = mp3.readAll();
    }
    void init() { m_failures.clear(); }

    // Plays, stops, plays again; the server drops and comes back, and the player finds it
    // again by itself, reporting each failure on the way.
    void playsStopsAndRecovers()
    {
        SinkCapture capture(true);
        GstOutputVolume volume;
        StreamServer server(m_mp3);
        QVERIFY(server.listen());
        GstUrlPlayer player(&volume, recorder());
        // A short retry interval and a 4 s stall limit keep the reconnect phase inside the waits
        // below.
        player.setRetryIntervalMs(300);
        player.setStallTimeoutMs(4000);
        player.setUrl(server.url());
        QCOMPARE(player.url(), server.url());
        QVERIFY(!player.isPlaying());

        QList<UrlPlayer::State> states;
        // Records each state once when it changes, so the list can be compared with an exact
        // sequence.
        player.setStateListener([&] {
            if (states.isEmpty() || states.last() != player.state())
                states << player.state();
        });
        player.play();
        QVERIFY(player.isPlaying());
        // play() returns in Connecting, and Playing is checked only after sound reaches the sink.
        QCOMPARE(player.state(), UrlPlayer::State::Connecting);
        QTRY_VERIFY_WITH_TIMEOUT(newestFrames(capture) > 44100 / 2, 15000);
        QCOMPARE(player.state(), UrlPlayer::State::Playing);
        QCOMPARE(volume.filterCount(), 1);

        player.stop();
        QVERIFY(!player.isPlaying());
        QVERIFY(!player.isConnected());
        QCOMPARE(player.state(), UrlPlayer::State::Stopped);
        // Up to the first stop the states are exactly Connecting, Playing and Stopped, with no
        // retry.
        QCOMPARE(states,
                 (QList<UrlPlayer::State>{UrlPlayer::State::Connecting, UrlPlayer::State::Playing,
                                          UrlPlayer::State::Stopped}));
        QCOMPARE(volume.filterCount(), 0);
        const qint64 stoppedAt = capture.totalFrames();
        QTest::qWait(300);
        // No frames arrive after stop, and the server sees the client leave.
        QCOMPARE(capture.totalFrames(), stoppedAt);
        QTRY_COMPARE(server.clients(), 0);

        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(newestFrames(capture) > 44100 / 4, 15000);
        // (A stream that got stuck on the way would have been reported and restarted.)
        const qsizetype beforeDrop = m_failures.size();

        server.drop();
        // The break is reported, and so is each attempt while nobody answers.
        QTRY_VERIFY_WITH_TIMEOUT(m_failures.size() >= beforeDrop + 2, 20000);
        // Every report, from before and after the drop, names the stream address and carries a
        // detail.
        for (const Reported &failure : std::as_const(m_failures)) {
            QCOMPARE(failure.source, server.url());
            QVERIFY(!failure.detail.isEmpty());
        }
        // Still playing while failing: the player keeps trying rather than stopping.
        QVERIFY(player.isPlaying());
        // It says so, and counts the attempts that failed in a row.
        QVERIFY(states.contains(UrlPlayer::State::Retrying));
        QTRY_VERIFY_WITH_TIMEOUT(player.failedAttempts() >= 2, 20000);

        // Listens on the same port again so the player's address works once more.
        QVERIFY(server.listen(server.port()));
        const int pipelinesBefore = capture.count();
        // Recovery means a new pipeline with sound in it; after that the count of failed attempts
        // is back to zero.
        QTRY_VERIFY_WITH_TIMEOUT(
            capture.count() > pipelinesBefore && newestFrames(capture) > 44100 / 4, 15000);
        QVERIFY(player.isConnected());
        QCOMPARE(player.state(), UrlPlayer::State::Playing);
        QCOMPARE(player.failedAttempts(), 0);

        player.stop();
        player.setStateListener({});
        const int failures = int(m_failures.size());
        const int pipelines = capture.count();
        const int requests = server.requests();
        // For 800 ms after the final stop there is no new report, pipeline or request, so no retry
        // outlives stop.
        QTest::qWait(800);
        QCOMPARE(int(m_failures.size()), failures);
        QCOMPARE(capture.count(), pipelines);
        QCOMPARE(server.requests(), requests);
    }

    // The stream of the programme that starts next, connected and prerolled ahead, is what
    // plays at its start (no second connection), and its sound stops at its stop moment, where
    // the stream is held without counting as stalled.
    void cuedStreamIsTakenAtItsStart()
    {
        SinkCapture capture(true);
        GstOutputVolume volume;
        StreamServer server(m_mp3);
        QVERIFY(server.listen());
        GstUrlPlayer player(&volume, recorder());
        // A 1 s stall limit, much shorter than the time the stream is held after its stop, so
        // being held must not count as stalled.
        player.setStallTimeoutMs(1000);
        // Start 2.5 s from now, stop 1.5 s after the start.
        const QDateTime start = QDateTime::currentDateTime().addMSecs(2500);
        const QDateTime stop = start.addMSecs(1500);
        player.cue(server.url(), {start, stop}, 0xFFFFFFFFu);
        QCOMPARE(player.cuedUrl(), server.url());
        // Cueing connects ahead: the one request arrives within 2 s while nothing plays yet.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 1, 2000);
        QVERIFY(!player.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTime() > start, 5000);
        player.setUrl(QStringLiteral("http://127.0.0.1:1/other.mp3"));
        QVERIFY(!player.playCued()); // another address: not this cue
        player.setUrl(server.url());
        // With the matching address playCued takes the cue and clears it.
        QVERIFY(player.playCued());
        QVERIFY(player.isPlaying());
        QVERIFY(player.cuedUrl().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), UrlPlayer::State::Playing, 5000);
        // Waits until 1.5 s past the stop; still one request and one pipeline, so the cued
        // connection is the one that played.
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTime() > stop.addMSecs(1500), 5000);
        QCOMPARE(server.requests(), 1);
        QCOMPARE(capture.count(), 1);
        const qint64 frames = capture.last()->frames();
        // Sound must end at the stop moment: at most 66150 frames, 1.5 s at 44100 Hz, plus one.
        QVERIFY2(frames > 0 && frames <= 44100 * 3 / 2 + 1, qPrintable(QString::number(frames)));
        // Held past its stop, the stream brings no stall report and the state stays Playing.
        QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.value(0).detail));
        QCOMPARE(player.state(), UrlPlayer::State::Playing);
        player.stop();
    }

    // A sound file served over http, with its length, is no live stream: it plays once to
    // its end and is not fetched again.
    void fileOverHttpPlaysOnce()
    {
        SinkCapture capture(true);
        const QString wavPath = m_dir.filePath(QStringLiteral("once.wav"));
        QVERIFY(makeWav(wavPath, 1.0));
        QFile wav(wavPath);
        QVERIFY(wav.open(QIODevice::ReadOnly));
        // File mode serves the WAV bytes once with their Content-Length, then closes.
        StreamServer server(wav.readAll(), StreamServer::Mode::File);
        QVERIFY(server.listen());
        GstUrlPlayer player(nullptr, recorder());
        player.setRetryIntervalMs(200);
        player.setUrl(server.url());
        bool played = false;
        player.setStateListener(
            [&] { played = played || player.state() == UrlPlayer::State::Playing; });
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(played && player.state() == UrlPlayer::State::Stopped, 15000);
        QVERIFY(!player.isPlaying());
        const qint64 frames = capture.totalFrames();
        // More than 39690 frames, 0.9 s of the 1 s file, must have played.
        QVERIFY2(frames > 44100 * 9 / 10, qPrintable(QString::number(frames)));
        const int requests = server.requests();
        QTest::qWait(1000);
        // Another second passes with no new request and no new frames, despite the 200 ms retry
        // interval.
        QCOMPARE(server.requests(), requests);
        QCOMPARE(capture.totalFrames(), frames);
        QVERIFY(m_failures.isEmpty());
        player.setStateListener({});
    }

    // Asked before air: an address that streams answers; one that does not, within the time.
    void streamProbe_data()
    {
        QTest::addColumn<int>("mode"); // -1: nobody listens
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("silent"); // no answer in time, rather than a refusal
        QTest::newRow("live stream") << int(StreamServer::Mode::Stream) << true << false;
        QTest::newRow("connection refused") << -1 << false << false;
        QTest::newRow("404") << int(StreamServer::Mode::NotFound) << false << false;
        QTest::newRow("text") << int(StreamServer::Mode::Text) << false << false;
        QTest::newRow("nothing after the header")
            << int(StreamServer::Mode::Silent) << false << true;
    }
    void streamProbe()
    {
        QFETCH(int, mode);
        QFETCH(bool, answers);
        QFETCH(bool, silent);
        // Mode -1 still takes a port and then drops the server, so the URL points at a port where
        // nobody listens.
        StreamServer server(m_mp3,
                            mode >= 0 ? StreamServer::Mode(mode) : StreamServer::Mode::Stream);
        QVERIFY(server.listen());
        if (mode < 0)
            server.drop();
        // The probe blocks: it runs on a worker thread, as before air, while this thread's
        // loop serves the stream.
        GstStreamProbe probe;
        std::optional<Result<void>> outcome;
        // The lambda captures by reference; the worker is deleted only after it has finished, so
        // probe and outcome outlive it.
        QThread *worker = QThread::create([&] { outcome = probe.probe(server.url(), 3000); });
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        delete worker;
        QVERIFY(outcome);
        QVERIFY2(outcome->ok() == answers, qPrintable(outcome->error()));
        if (!answers)
            QVERIFY(!outcome->error().isEmpty());
        // Only the silent server gives the probe's noAnswer text; refusal, 404 and text give some
        // other error.
        QCOMPARE(outcome->error() == StreamProbe::noAnswer(), silent);
    }

    // Nothing to play at the address: reported with the address and tried again, until stop.
    void unplayableAddressesAreRetriedUntilStop_data()
    {
        QTest::addColumn<int>("mode"); // -1: nobody listens; -2: not an address
        QTest::newRow("connection refused") << -1;
        QTest::newRow("not an address") << -2;
        QTest::newRow("404") << int(StreamServer::Mode::NotFound);
        QTest::newRow("text instead of audio") << int(StreamServer::Mode::Text);
        QTest::newRow("nothing after the header") << int(StreamServer::Mode::Silent);
    }
    void unplayableAddressesAreRetriedUntilStop()
    {
        QFETCH(int, mode);
        SinkCapture capture(false);
        StreamServer server(m_mp3,
                            mode >= 0 ? StreamServer::Mode(mode) : StreamServer::Mode::Stream);
        QVERIFY(server.listen());
        QString url = server.url();
        // -1 points at a port where nobody listens; -2 replaces the URL with text that is no
        // address.
        if (mode == -1)
            server.drop();
        else if (mode == -2)
            url = QStringLiteral("no address at all");

        GstUrlPlayer player(nullptr, recorder());
        player.setRetryIntervalMs(200);
        player.setStallTimeoutMs(1000);
        player.setUrl(url);
        player.play();
        // At least two reports show a retry followed the first failure, while the player still
        // counts as playing.
        QTRY_VERIFY_WITH_TIMEOUT(m_failures.size() >= 2, 10000);
        QCOMPARE(m_failures.first().source, url);
        QVERIFY(player.isPlaying());
        player.stop();
        const int failures = int(m_failures.size());
        QTest::qWait(500);
        // No report arrives after stop.
        QCOMPARE(int(m_failures.size()), failures);
        QVERIFY(!player.isPlaying());
    }
};

QTEST_GUILESS_MAIN(TestGstUrlPlayer)
#include "tst_gst_urlplayer.moc"
