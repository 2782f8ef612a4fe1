// What a listener hears of the program's punctuality: `belvox --headless` plays a day of
// 1,000 or 10,000 programmes into a sink that keeps time (filesink sync=true) writing raw
// audio into a FIFO, and a reader thread of this program stamps on the wall clock the bytes
// as they come out of it. From those stamps:
//  - onset: the first sample of each programme under measure against its start second, for
//    one WAV file, one MP3 file, a song list (three WAV tracks, three MP3 tracks with a LAME
//    tag), a folder whose files are in the page cache and one whose files were dropped from it
//    just before the programme was made ready, and an http stream from a server on 127.0.0.1;
//    the first programme after the program's start is one of them and is also shown alone;
//  - end: the last sample against the end second (every programme whose sound outlasts its
//    window: all but the lists);
//  - gap: the silence the sink put between two tracks of a list (from the lag of each byte
//    against the programme's onset plus the bytes before it), and whether the list's samples
//    add up to its tracks' (within a frame);
// quiet, and with both cores kept busy by spinning processes at normal priority, with the
// load average of the machine at the end of each run.
// Leaves out: a sound server and a real device, whose latency comes after the sink (a device
// plays its ring buffer's samples at their time; the clock-synchronised file sink hands each
// buffer over at its time, so the figures are the sink's, and the reader's wake-up on top);
// and the window (headless program).
//
// bench_sound_onset [--belvox PATH] [--rounds N] [--sizes 1000,10000] [--loads quiet,busy]
//                   [--cases wav,mp3,list-wav,list-mp3,folder,folder-cold,stream]
// PATH: the program to measure (default: the build's bin/belvox). N: programmes of each case a
// run (default 6); they start every 5 s.
#include "../tests/integration/gst_fixtures.h"
#include "TestDb.h"

#include "store/SqlTime.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace belvox;
using namespace belvox::test;

namespace {

constexpr int kRate = 44100;
constexpr int kBytesPerSecond = kRate * 2 * 2; // S16LE stereo
constexpr int kPeriodSecs = 5;

qint64 wallNs()
{
    timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

QString spread(const std::vector<double> &v)
{
    if (v.empty())
        return QStringLiteral("none");
    return QStringLiteral("%1/%2/%3/%4 (%5)")
        .arg(percentile(v, 50), 0, 'f', 1)
        .arg(percentile(v, 90), 0, 'f', 1)
        .arg(percentile(v, 99), 0, 'f', 1)
        .arg(percentile(v, 100), 0, 'f', 1)
        .arg(v.size());
}

bool makeTone(const QString &wav, double seconds, int freq)
{
    return makeToneWav(wav, seconds, freq);
}

// An endless-looking MP3 stream on 127.0.0.1: the file's bytes at once, and the connection
// held open, as a server with a ready buffer sends a live stream.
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
                    s->write(m_data);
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

// Processes that spin at normal priority, one per core, until destroyed.
class BusyCores
{
public:
    explicit BusyCores(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long n = 0;
                for (;;)
                    n = n + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyCores()
    {
        for (const pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> m_pids;
};

// Reads the FIFO the sink writes into and stamps every read on the wall clock.
class Listener
{
public:
    struct Chunk
    {
        qint64 at;     // wall-clock ns
        qint64 offset; // bytes before it
        int bytes;
    };
    explicit Listener(const QString &fifo)
    {
        ::unlink(QFile::encodeName(fifo).constData());
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
            return;
        // Read and write: the FIFO never ends between two pipelines.
        m_fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR);
        if (m_fd < 0)
            return;
        m_thread = std::thread([this] { run(); });
    }
    ~Listener()
    {
        m_stop = true;
        if (m_fd >= 0) {
            const char wake[4] = {};
            [[maybe_unused]] ssize_t n = ::write(m_fd, wake, sizeof wake);
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    std::vector<Chunk> chunks()
    {
        QMutexLocker lock(&m_mutex);
        return m_chunks;
    }

private:
    void run()
    {
        std::vector<char> buffer(1 << 16);
        qint64 offset = 0;
        while (!m_stop) {
            const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
            const qint64 at = wallNs();
            if (n <= 0 || m_stop)
                continue;
            QMutexLocker lock(&m_mutex);
            m_chunks.push_back({at, offset, int(n)});
            offset += n;
        }
    }
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    QMutex m_mutex;
    std::vector<Chunk> m_chunks;
};

struct Material
{
    QString wav, mp3;                    // 6 s tones
    QStringList listWav, listMp3;        // three 1 s tracks each
    QString folder, coldFolder;          // an MP3 of 6 s, then more
    QByteArray streamBytes;              // an MP3 of 8 s
    qint64 trackBytes = kBytesPerSecond; // one list track, decoded
};

bool makeMaterial(const QString &dir, Material &m)
{
    auto path = [&](const QString &name) { return QDir(dir).filePath(name); };
    m.wav = path(QStringLiteral("tone.wav"));
    m.mp3 = path(QStringLiteral("tone.mp3"));
    if (!makeTone(m.wav, 6, 440) || !makeLameMp3(m.wav, m.mp3))
        return false;
    for (int i = 0; i < 3; ++i) {
        const QString wav = path(QStringLiteral("track%1.wav").arg(i));
        const QString mp3 = path(QStringLiteral("track%1.mp3").arg(i));
        if (!makeTone(wav, 1, 330 + 110 * i) || !makeLameMp3(wav, mp3))
            return false;
        m.listWav << wav;
        m.listMp3 << mp3;
    }
    for (const QString &name : {QStringLiteral("folder"), QStringLiteral("cold")}) {
        const QString folder = path(name);
        QDir().mkpath(folder + QStringLiteral("/sub"));
        QFile::copy(m.mp3, folder + QStringLiteral("/a first.mp3"));
        QFile::copy(m.listMp3.at(1), folder + QStringLiteral("/b second.mp3"));
        QFile::copy(m.listWav.at(2), folder + QStringLiteral("/sub/c.wav"));
        (name == QLatin1String("folder") ? m.folder : m.coldFolder) = folder;
    }
    const QString long8 = path(QStringLiteral("stream.wav"));
    const QString long8mp3 = path(QStringLiteral("stream.mp3"));
    if (!makeTone(long8, 8, 550) || !makeLameMp3(long8, long8mp3))
        return false;
    QFile f(long8mp3);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    m.streamBytes = f.readAll();
    return true;
}

// Drops a folder's files from the page cache (no root needed, and nobody else's cache goes).
void evict(const QString &folder)
{
    QDir dir(folder);
    for (const QFileInfo &info :
         dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (info.isDir()) {
            evict(info.filePath());
            continue;
        }
        const int fd = ::open(QFile::encodeName(info.filePath()).constData(), O_RDONLY);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

struct Programme
{
    QString kase;
    QDateTime start;
    int windowSecs = 3;
};

struct Figures
{
    std::map<QString, std::vector<double>> onset; // by case
    std::vector<double> onsetAll, onsetFirst, end, gapWav, gapMp3;
    std::vector<qint64> listBytesOff; // samples of a list against its tracks', in frames
    int expected = 0, heard = 0;
    QString load;
};

Figures run(const QString &belvox, int total, bool busy, const QStringList &cases, int rounds,
            const Material &m, Stream &stream)
{
    Figures f;
    TestFolder folder;
    folder.setAllDays(QStringLiteral("T"));
    // Song lists.
    QStringList songs;
    for (const auto &[name, files] : {std::pair{QStringLiteral("list-wav"), m.listWav},
                                      {QStringLiteral("list-mp3"), m.listMp3}}) {
        for (const QString &file : files) {
            songs << QStringLiteral("('%1','%2','%3','00:00:01')")
                         .arg(file, QFileInfo(file).fileName(), name);
        }
    }
    folder.exec(QStringLiteral("insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) values ") +
                songs.join(','));

    // The programmes under measure, from a little after the start, the cases in turn.
    const int leadSecs = 12 + total / 1000;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime first =
        QDateTime(now.date(), SqlTime::wholeSeconds(now.time())).addSecs(leadSecs);
    std::vector<Programme> measured;
    for (int r = 0; r < rounds; ++r) {
        for (const QString &c : cases)
            measured.push_back({c, first.addSecs(qint64(kPeriodSecs) * qint64(measured.size())),
                                c.startsWith(QLatin1String("list")) ? 4 : 3});
    }
    const QDateTime lastEnd = measured.back().start.addSecs(kPeriodSecs);
    if (lastEnd.date() != now.date()) {
        std::fprintf(stderr, "too close to midnight for a run; try again after it\n");
        return f;
    }
    QStringList rows;
    auto add = [&](const QTime &s, const QTime &e, const QString &kind, const QString &source) {
        rows << QStringLiteral("('T','p%1','%2','%3','%4','00:00:03',100,'顺序播放','未播放','%5')")
                    .arg(rows.size())
                    .arg(SqlTime::timeText(s), SqlTime::timeText(e), source, kind);
    };
    for (const Programme &p : measured) {
        const QTime s = p.start.time();
        const QTime e = s.addSecs(p.windowSecs);
        if (p.kase == QLatin1String("wav"))
            add(s, e, QStringLiteral("1"), m.wav);
        else if (p.kase == QLatin1String("mp3"))
            add(s, e, QStringLiteral("1"), m.mp3);
        else if (p.kase.startsWith(QLatin1String("list")))
            add(s, e, QStringLiteral("2"), p.kase);
        else if (p.kase == QLatin1String("folder"))
            add(s, e, QStringLiteral("3"), m.folder);
        else if (p.kase == QLatin1String("folder-cold"))
            add(s, e, QStringLiteral("3"), m.coldFolder);
        else if (p.kase == QLatin1String("stream"))
            add(s, e, QStringLiteral("4"), stream.url());
    }
    // The rest of the day, outside the measured stretch and a margin, on a file that is not
    // there (none of them comes due during the run).
    const int quietFrom = QTime(0, 0).secsTo(first.time()) - 180;
    const int quietTo = QTime(0, 0).secsTo(lastEnd.time()) + 180;
    const int others = total - int(measured.size());
    const int freeSecs = 86340 - (std::min(quietTo, 86340) - std::max(quietFrom, 0));
    const int gap = std::max(2, freeSecs / std::max(1, others));
    for (int i = 0, second = 0; i < others; ++i, second += gap) {
        if (second >= quietFrom && second < quietTo)
            second = quietTo;
        const QTime s = QTime(0, 0).addSecs(std::min(second, 86330));
        add(s, s.addSecs(1), QStringLiteral("1"), QStringLiteral("/nonexistent/x.mp3"));
    }
    for (qsizetype i = 0; i < rows.size(); i += 2000)
        folder.exec(
            "insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) values " +
            rows.mid(i, 2000).join(','));
    {
        QFile ini(folder.filePath(QStringLiteral("belvox.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[Judge]\nstrrqr=2000-01-01\nstrposr=169\n");
    }

    const QString fifo = folder.filePath(QStringLiteral("sink.fifo"));
    Listener listener(fifo);
    if (!listener.isOpen()) {
        std::fprintf(stderr, "cannot make the FIFO\n");
        return f;
    }
    // The cold folder leaves the page cache just before it is made ready.
    std::vector<std::unique_ptr<QTimer>> evictions;
    for (const Programme &p : measured) {
        if (p.kase != QLatin1String("folder-cold"))
            continue;
        auto t = std::make_unique<QTimer>();
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        QObject::connect(t.get(), &QTimer::timeout, [&m] { evict(m.coldFolder); });
        t->start(int(std::max<qint64>(0, QDateTime::currentDateTime().msecsTo(p.start) - 6000)));
        evictions.push_back(std::move(t));
    }

    std::unique_ptr<BusyCores> load;
    if (busy)
        load = std::make_unique<BusyCores>(2);
    QProcess belvoxProcess;
    belvoxProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("belvox.asrun.info=false"));
    belvoxProcess.setProcessEnvironment(env);
    belvoxProcess.start(belvox,
                        {"--headless", "--no-poweroff", "--data-dir", folder.path(), "--audio-sink",
                         "audioconvert ! audioresample ! "
                         "audio/x-raw,format=S16LE,rate=44100,channels=2 ! "
                         "filesink sync=true buffer-mode=unbuffered location=" +
                             fifo});
    if (!belvoxProcess.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(belvox));
        return f;
    }
    QTimer::singleShot(QDateTime::currentDateTime().msecsTo(lastEnd) + 1000, qApp,
                       &QCoreApplication::quit);
    QCoreApplication::exec();
    f.load = loadAverage();
    load.reset();
    belvoxProcess.terminate();
    belvoxProcess.waitForFinished(10000);

    // Programmes in the stream of bytes: runs of reads with no pause of 300 ms or more.
    const std::vector<Listener::Chunk> chunks = listener.chunks();
    struct Heard
    {
        size_t from, to; // chunks [from, to)
    };
    std::vector<Heard> heard;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i == 0 || chunks[i].at - chunks[i - 1].at > 300000000)
            heard.push_back({i, i + 1});
        else
            heard.back().to = i + 1;
    }
    f.expected = int(measured.size());
    for (size_t pi = 0; pi < measured.size(); ++pi) {
        const Programme &p = measured[pi];
        const qint64 startNs = p.start.toMSecsSinceEpoch() * 1000000;
        const auto found = std::find_if(heard.begin(), heard.end(), [&](const Heard &h) {
            return chunks[h.from].at > startNs - 1000000000 &&
                   chunks[h.from].at < startNs + 2500000000;
        });
        if (found == heard.end())
            continue;
        ++f.heard;
        const Listener::Chunk &onset = chunks[found->from];
        const double onsetMs = double(onset.at - startNs) / 1e6;
        f.onset[p.kase].push_back(onsetMs);
        f.onsetAll.push_back(onsetMs);
        if (pi == 0)
            f.onsetFirst.push_back(onsetMs);
        const Listener::Chunk &last = chunks[found->to - 1];
        const qint64 bytes = last.offset + last.bytes - onset.offset;
        if (p.kase.startsWith(QLatin1String("list"))) {
            // Tracks of 1 s: the lag of each byte against the onset, lowest shortly before and
            // after each boundary (reads come late, never early).
            auto lagAt = [&](qint64 fromByte, qint64 toByte) {
                double lowest = 1e18;
                for (size_t i = found->from; i < found->to; ++i) {
                    const qint64 at = chunks[i].offset - onset.offset;
                    if (at < fromByte || at >= toByte)
                        continue;
                    const double expected =
                        double(onset.at) + double(at) * 1e9 / double(kBytesPerSecond);
                    lowest = std::min(lowest, (double(chunks[i].at) - expected) / 1e6);
                }
                return lowest;
            };
            if (qEnvironmentVariableIsSet("BENCH_DUMP")) {
                for (size_t i = found->from; i < found->to; ++i) {
                    const qint64 at = chunks[i].offset - onset.offset;
                    const double expected =
                        double(onset.at) + double(at) * 1e9 / double(kBytesPerSecond);
                    std::fprintf(stderr, "%s pos %.4f bytes %d lag %.2f\n", qPrintable(p.kase),
                                 double(at) / kBytesPerSecond, chunks[i].bytes,
                                 (double(chunks[i].at) - expected) / 1e6);
                }
            }
            for (int b = 1; b < 3; ++b) {
                const qint64 boundary = m.trackBytes * b;
                const double before = lagAt(boundary - kBytesPerSecond / 3, boundary);
                const double after = lagAt(boundary, boundary + kBytesPerSecond / 3);
                if (before < 1e17 && after < 1e17)
                    (p.kase == QLatin1String("list-wav") ? f.gapWav : f.gapMp3)
                        .push_back(after - before);
            }
            f.listBytesOff.push_back((bytes - 3 * m.trackBytes) / 4);
        } else {
            const qint64 endNs = p.start.addSecs(p.windowSecs).toMSecsSinceEpoch() * 1000000;
            const double stopNs =
                double(last.at) + double(last.bytes) * 1e9 / double(kBytesPerSecond);
            f.end.push_back((stopNs - double(endNs)) / 1e6);
        }
    }
    return f;
}

void printRow(const char *what, const std::vector<QString> &cells)
{
    std::printf("%-30s", what);
    for (const QString &c : cells)
        std::printf(" %30s", qPrintable(c));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString belvox = QDir(QCoreApplication::applicationDirPath()).filePath("../bin/belvox");
    int rounds = 6;
    QString sizes = QStringLiteral("1000,10000");
    QString loads = QStringLiteral("quiet,busy");
    QStringList cases = {"wav", "mp3", "list-wav", "list-mp3", "folder", "folder-cold", "stream"};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--belvox"))
            belvox = args[i + 1];
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--sizes"))
            sizes = args[i + 1];
        else if (args[i] == QLatin1String("--loads"))
            loads = args[i + 1];
        else if (args[i] == QLatin1String("--cases"))
            cases = args[i + 1].split(',');
    }
    gst::ensureInitialized();
    QTemporaryDir dir;
    Material material;
    if (!makeMaterial(dir.path(), material)) {
        std::fprintf(stderr, "cannot make the audio material\n");
        return 1;
    }
    Stream stream(material.streamBytes);

    std::printf("first sample at the sink after the start second, ms (p50/p90/p99/max (count)),\n"
                "%s, %d programme(s) of each case a run, load average at the start %s\n",
                qPrintable(QFileInfo(belvox).canonicalFilePath()), rounds,
                qPrintable(loadAverage()));
    std::vector<Figures> runs;
    std::vector<QString> heads;
    for (const QString &size : sizes.split(',')) {
        for (const QString &l : loads.split(',')) {
            heads.push_back(QStringLiteral("%1, %2").arg(size, l));
            std::fprintf(stderr, "running %s ...\n", qPrintable(heads.back()));
            runs.push_back(run(belvox, size.toInt(), l == QLatin1String("busy"), cases, rounds,
                               material, stream));
        }
    }
    printRow("programmes in the day, cores", heads);
    auto row = [&](const char *what, auto cell) {
        std::vector<QString> cells;
        for (Figures &r : runs)
            cells.push_back(cell(r));
        printRow(what, cells);
    };
    for (const QString &c : cases) {
        const QByteArray name = ("onset " + c).toUtf8();
        row(name.constData(), [&](Figures &r) { return spread(r.onset[c]); });
    }
    row("onset, all cases", [](Figures &r) { return spread(r.onsetAll); });
    row("onset, first after the start", [](Figures &r) { return spread(r.onsetFirst); });
    row("end after the end second", [](Figures &r) { return spread(r.end); });
    row("gap between WAV tracks", [](Figures &r) { return spread(r.gapWav); });
    row("gap between MP3 tracks", [](Figures &r) { return spread(r.gapMp3); });
    row("list frames beyond its tracks'", [](Figures &r) {
        QStringList v;
        for (const qint64 n : r.listBytesOff)
            v << QString::number(n);
        return v.isEmpty() ? QStringLiteral("none") : v.join(',');
    });
    row("programmes heard",
        [](Figures &r) { return QStringLiteral("%1 of %2").arg(r.heard).arg(r.expected); });
    row("load average at the end", [](Figures &r) { return r.load; });
    std::printf("goals: onset p99 <= 5 ms quiet, <= 10 ms busy (cold folder <= 50 ms); end p99 "
                "<= 5 ms quiet; gap <= 1 ms\n");
    return 0;
}
