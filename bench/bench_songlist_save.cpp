// Saving a song list ("保存列表" in the dialog "编辑歌曲列表"), as the operator meets it:
//
// 1. a list of 1,000 songs: the song-list file's header cannot say so many names (its length
//    field holds at most 9999 bytes), so the save is refused before anything is written; the
//    figure is how long the operator waits for that message (every song opened and measured);
// 2. the longest list of the same songs whose header fits: the whole save through the dialog's
//    editor (songs opened and measured, the file written beside its target off the window's
//    thread, then the rows stored and the file put in place in one transaction): wall time,
//    MB/s, and the longest time the window's thread did not answer (a 5 ms timer's longest
//    gap), with the songs in the page cache and not, on the machine as it is and with one
//    spinning thread per core beside it;
// 3. the database part alone: a list of 1,000 rows replaced in one transaction.
//
// The songs (made once in ~/.cache/belvox-bench/songlist-v1 and reused): sizes of real songs,
// 2.5 to 5.5 minutes at 128 to 320 kbit/s (2.4 to 13 MB), named as schools name them, with
// random bytes inside (the writer copies songs, it never decodes them). Only the songs the
// longest list uses hold bytes on disk; the others are sparse files of their size, which the
// refused save only opens and measures. Left out: measuring the songs' lengths when they are
// added (bench_lengths), the file dialog, and the question after saving.
//
// bench_songlist_save [--corpus DIR] [--passes quiet,cold,busy]

#include "FakePrompts.h"
#include "editors/SongListEditor.h"
#include "editors/SongListFile.h"
#include "media/LengthService.h"
#include "store/Database.h"
#include "store/SongLists.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace belvox;

namespace {

constexpr int kSongs = 1000;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

struct Corpus
{
    QStringList paths;
    QList<qint64> sizes;
    int fitting = 0; // the longest list from the start whose header fits
};

QString songName(int i, QRandomGenerator &random)
{
    static const char *const titles[] = {
        "运动员进行曲",   "歌唱祖国",     "眼保健操（新版）", "第九套广播体操", "上课铃声",
        "下课铃声",       "校歌",         "茉莉花",           "Canon in D",     "Für Elise",
        "让我们荡起双桨", "我和我的祖国", "早操音乐",         "午休轻音乐",     "放学歌曲"};
    const char *title = titles[random.bounded(int(std::size(titles)))];
    const char *exts[] = {".mp3", ".mp3", ".mp3", ".wma", ".wav", ".mid"};
    return QStringLiteral("%1 - %2%3")
        .arg(i + 1, 4, 10, QLatin1Char('0'))
        .arg(QString::fromUtf8(title))
        .arg(QLatin1String(exts[random.bounded(int(std::size(exts)))]));
}

// Makes the corpus once; later runs find it.
Corpus makeCorpus(const QString &folder)
{
    QRandomGenerator random(20240515);
    Corpus corpus;
    QList<std::pair<QString, qint64>> entries;
    for (int i = 0; i < kSongs; ++i) {
        const int bitrates[] = {128, 128, 192, 192, 256, 320};
        const double seconds = 150 + random.bounded(180.0);
        const qint64 size = qint64(seconds * bitrates[random.bounded(6)] * 1000 / 8);
        corpus.paths << QDir(folder).filePath(songName(i, random));
        corpus.sizes << size;
        entries.append({QFileInfo(corpus.paths.last()).fileName(), size});
        if (SongListFile::headerText(entries)->size() <= SongListFile::MaxHeaderLength)
            corpus.fitting = i + 1;
    }
    const QString done = QDir(folder).filePath(QStringLiteral(".complete"));
    if (QFile::exists(done))
        return corpus;

    out() << "making the songs in " << folder << " (once) ..." << Qt::endl;
    QDir().mkpath(folder);
    QByteArray block(16 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); i += 4)
        *reinterpret_cast<quint32 *>(block.data() + i) = random.generate();
    for (int i = 0; i < kSongs; ++i) {
        QFile f(corpus.paths.at(i));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(f.fileName()));
        const qint64 size = corpus.sizes.at(i);
        if (i >= corpus.fitting) {
            f.resize(size); // sparse: only opened and measured
            continue;
        }
        for (qint64 written = 0; written < size;) {
            const qint64 offset = (written * 7 + i * 4099) % (block.size() - (1 << 20));
            const qint64 n = qMin<qint64>(size - written, 1 << 20);
            f.write(block.constData() + offset, n);
            written += n;
        }
    }
    QFile(done).open(QIODevice::WriteOnly);
    return corpus;
}

// Takes files out of the page cache.
void forget(const QStringList &paths)
{
    for (const QString &path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// One thread per core spinning, for a busy machine.
class Load
{
public:
    explicit Load(bool on)
    {
        if (!on)
            return;
        for (int i = 0; i < QThread::idealThreadCount(); ++i) {
            m_threads.emplace_back([this] {
                volatile quint64 x = 0;
                while (!m_stop)
                    x = x + 1;
            });
        }
    }
    ~Load()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

double loadAverage()
{
    double avg[1] = {0};
    return ::getloadavg(avg, 1) == 1 ? avg[0] : -1;
}

struct SaveRun
{
    qint64 wallMs = 0;
    qint64 longestGapMs = 0;
    qint64 bytes = 0;
    QString message; // a refusal or a failure
};

// "保存列表" through the dialog's editor, on this thread's event loop, with a 5 ms timer
// watching how long the loop goes without turning.
SaveRun saveThroughEditor(SongLists &store, LengthService &lengths, const QString &folder,
                          const QString &target)
{
    test::FakePrompts prompts;
    prompts.saveFiles.push_back(target);
    prompts.answers.push_back(true); // go on: keeps the editor, as the dialog stays open
    SongListEditor editor({store, lengths, prompts, folder});

    SaveRun run;
    QElapsedTimer gap;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { run.longestGapMs = qMax(run.longestGapMs, gap.restart()); });
    QElapsedTimer wall;
    wall.start();
    gap.start();
    watch.start();
    editor.save();
    while (editor.isBusy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    run.longestGapMs = qMax(run.longestGapMs, gap.elapsed());
    run.wallMs = wall.elapsed();
    watch.stop();
    if (!prompts.shown.empty())
        run.message = prompts.shown.back().text;
    run.bytes = QFileInfo(target).size();
    return run;
}

Result<void> fillWorkingList(SongLists &store, const Corpus &corpus, int count)
{
    QList<Song> songs;
    for (int i = 0; i < count; ++i) {
        songs.append({0,
                      corpus.paths.at(i),
                      QFileInfo(corpus.paths.at(i)).fileName(),
                      {},
                      QTime(0, 0).addSecs(int(corpus.sizes.at(i) * 8 / 192000))});
    }
    if (Result<void> cleared = store.clearWorkingList(); !cleared)
        return cleared;
    return store.addToWorking(songs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption corpusOption(
        "corpus", "where the songs are kept", "DIR",
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
            QStringLiteral("/belvox-bench/songlist-v1"));
    QCommandLineOption passesOption("passes", "quiet, cold and busy passes", "LIST",
                                    "quiet,cold,busy");
    parser.addOption(corpusOption);
    parser.addOption(passesOption);
    parser.process(app);
    const QStringList passes = parser.value(passesOption).split(QLatin1Char(','));

    const Corpus corpus = makeCorpus(parser.value(corpusOption));
    qint64 fittingBytes = 0;
    for (int i = 0; i < corpus.fitting; ++i)
        fittingBytes += corpus.sizes.at(i);

    QTemporaryDir work(QDir(parser.value(corpusOption)).filePath(QStringLiteral("../work-XXXXXX")));
    const QString dbFolder = work.path();
    if (!Database::createDatabase(Database::databasePath(dbFolder)).ok())
        qFatal("cannot make a database");
    Database db;
    if (!db.open(dbFolder).ok())
        qFatal("cannot open the database");
    SongLists store(db);
    LengthService lengths([] { return std::unique_ptr<MediaLengthProbe>(); }, 1);

    out() << "machine: " << QThread::idealThreadCount() << " cores, load average " << loadAverage()
          << Qt::endl;

    // 1. 1,000 songs: refused.
    {
        if (!fillWorkingList(store, corpus, kSongs).ok())
            qFatal("cannot fill the working list");
        QList<std::pair<QString, qint64>> entries;
        for (int i = 0; i < kSongs; ++i)
            entries.append({QFileInfo(corpus.paths.at(i)).fileName(), corpus.sizes.at(i)});
        const qint64 header = SongListFile::headerText(entries)->size();
        for (const QString &pass : {QStringLiteral("warm"), QStringLiteral("cold")}) {
            if (pass == QLatin1String("cold"))
                forget(corpus.paths);
            const SaveRun run =
                saveThroughEditor(store, lengths, dbFolder, QDir(dbFolder).filePath("thousand.qv"));
            out() << "1,000 songs (" << header << " header bytes), " << pass << ": refused after "
                  << run.wallMs << " ms, window's thread blocked at most " << run.longestGapMs
                  << " ms, file " << (run.bytes > 0 ? "written" : "not written") << "\n    \""
                  << run.message.left(60) << "...\"" << Qt::endl;
        }
    }

    // 2. The longest list that fits.
    out() << "the longest list that fits: " << corpus.fitting << " songs, "
          << fittingBytes / (1 << 20) << " MB" << Qt::endl;
    for (const QString &pass : passes) {
        if (!fillWorkingList(store, corpus, corpus.fitting).ok())
            qFatal("cannot fill the working list");
        const QString target = QDir(dbFolder).filePath(QStringLiteral("list-%1.qv").arg(pass));
        if (pass == QLatin1String("cold"))
            forget(corpus.paths.mid(0, corpus.fitting));
        else // the songs in the page cache, as right after adding them
            for (int i = 0; i < corpus.fitting; ++i) {
                QFile f(corpus.paths.at(i));
                if (f.open(QIODevice::ReadOnly))
                    while (!f.read(1 << 20).isEmpty()) {
                    }
            }
        SaveRun run;
        double load = 0;
        {
            const Load busy(pass == QLatin1String("busy"));
            run = saveThroughEditor(store, lengths, dbFolder, target);
            load = loadAverage();
        }
        const int rows = int(store.songsOf(target).valueOr({}).size());
        out() << "  " << pass << ": " << run.wallMs << " ms, "
              << QString::number(double(run.bytes) / (1 << 20) / qMax<qint64>(1, run.wallMs) * 1000,
                                 'f', 0)
              << " MB/s, window's thread blocked at most " << run.longestGapMs << " ms, " << rows
              << " rows, load average " << load
              << (run.message.isEmpty() ? QString() : QStringLiteral(", \"%1\"").arg(run.message))
              << Qt::endl;
        QFile::remove(target);
    }

    // 3. The database part alone.
    {
        QList<Song> songs;
        for (int i = 0; i < kSongs; ++i)
            songs.append({0, corpus.paths.at(i), QFileInfo(corpus.paths.at(i)).fileName(), {}, {}});
        QList<qint64> times;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer t;
            t.start();
            if (!store.replaceList(QStringLiteral("/lists/thousand.qv"), songs, QTime(3, 20)).ok())
                qFatal("cannot store the list");
            times << t.elapsed();
        }
        std::sort(times.begin(), times.end());
        out() << "database: a list of 1,000 rows replaced in one transaction: median "
              << times.at(2) << " ms (of 5: " << times.first() << " to " << times.last() << ")"
              << Qt::endl;
    }
    return 0;
}
