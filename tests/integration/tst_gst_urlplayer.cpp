#include "GstOutputVolume.h"
#include "GstUrlPlayer.h"
#include "gst_fixtures.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// An endless MP3 stream over plain HTTP on 127.0.0.1: the file again and again, at twice its
// bitrate. Other modes answer 404, serve text, or send nothing after the header.
class StreamServer : public QObject
{
public:
    enum class Mode { Stream, NotFound, Text, Silent };

    explicit StreamServer(QByteArray data, Mode mode = Mode::Stream)
        : m_data(std::move(data)), m_mode(mode)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &StreamServer::accept);
        connect(&m_pace, &QTimer::timeout, this, &StreamServer::feed);
        m_pace.start(50);
    }
    ~StreamServer() override { drop(); }

    bool listen(quint16 port = 0)
    {
        if (!m_server.listen(QHostAddress::LocalHost, port))
            return false;
        m_port = m_server.serverPort();
        return true;
    }
    // The server goes away: the listening socket and every connection.
    void drop()
    {
        m_server.close();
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
        QByteArray seen = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", seen);
        if (!seen.contains("\r\n\r\n") || socket->property("offset").toLongLong() >= 0)
            return;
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
        }
    }
    void feed()
    {
        // 128 kbit/s is 800 bytes per 50 ms; send twice that.
        constexpr qint64 chunk = 1600;
        for (QTcpSocket *socket : std::as_const(m_clients)) {
            qint64 offset = socket->property("offset").toLongLong();
            if (offset < 0 || socket->bytesToWrite() > 64 * 1024)
                continue;
            QByteArray out;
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

struct Failure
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
    QList<Failure> m_failures;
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
        player.setRetryIntervalMs(300);
        player.setStallTimeoutMs(4000);
        player.setUrl(server.url());
        QCOMPARE(player.url(), server.url());
        QVERIFY(!player.isPlaying());

        player.play();
        QVERIFY(player.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(newestFrames(capture) > 44100 / 2, 15000);
        QCOMPARE(volume.filterCount(), 1);

        player.stop();
        QVERIFY(!player.isPlaying());
        QVERIFY(!player.isConnected());
        QCOMPARE(volume.filterCount(), 0);
        const qint64 stoppedAt = capture.totalFrames();
        QTest::qWait(300);
        QCOMPARE(capture.totalFrames(), stoppedAt);
        QTRY_COMPARE(server.clients(), 0);

        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(newestFrames(capture) > 44100 / 4, 15000);
        // (A stream that got stuck on the way would have been reported and restarted.)
        const qsizetype beforeDrop = m_failures.size();

        server.drop();
        // The break is reported, and so is each attempt while nobody answers.
        QTRY_VERIFY_WITH_TIMEOUT(m_failures.size() >= beforeDrop + 2, 20000);
        for (const Failure &failure : std::as_const(m_failures)) {
            QCOMPARE(failure.source, server.url());
            QVERIFY(!failure.detail.isEmpty());
        }
        QVERIFY(player.isPlaying());

        QVERIFY(server.listen(server.port()));
        const int pipelinesBefore = capture.count();
        QTRY_VERIFY_WITH_TIMEOUT(
            capture.count() > pipelinesBefore && newestFrames(capture) > 44100 / 4, 15000);
        QVERIFY(player.isConnected());

        player.stop();
        const int failures = int(m_failures.size());
        const int pipelines = capture.count();
        const int requests = server.requests();
        QTest::qWait(800);
        QCOMPARE(int(m_failures.size()), failures);
        QCOMPARE(capture.count(), pipelines);
        QCOMPARE(server.requests(), requests);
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
        if (mode == -1)
            server.drop();
        else if (mode == -2)
            url = QStringLiteral("no address at all");

        GstUrlPlayer player(nullptr, recorder());
        player.setRetryIntervalMs(200);
        player.setStallTimeoutMs(1000);
        player.setUrl(url);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(m_failures.size() >= 2, 10000);
        QCOMPARE(m_failures.first().source, url);
        QVERIFY(player.isPlaying());
        player.stop();
        const int failures = int(m_failures.size());
        QTest::qWait(500);
        QCOMPARE(int(m_failures.size()), failures);
        QVERIFY(!player.isPlaying());
    }
};

QTEST_GUILESS_MAIN(TestGstUrlPlayer)
#include "tst_gst_urlplayer.moc"
