// A folder programme's start as the program makes it, on a music folder as a school has one:
// the real songs of bench_lengths' corpus of 30 s to 5 min (MP3 in four encodings and WAV),
// hard-linked into an album tree, with MIDI and WMA beside them (a folder programme skips
// WMA), imported by the program's own playback (Playback with its background folder search,
// the track player measuring lengths on the length service, the MP3 engine into a fake sink
// that keeps time). For each pass: the time from the import call until the play list is
// filled and saved, until the first buffer of the first song reaches the sink, and the
// longest time the thread of the window was blocked meanwhile (the longest gap between the
// beats of a 5 ms timer on it, less the 5 ms). Cold passes first empty the page cache with
// drop_caches (files, directories and inodes) where permitted, else only the files' pages
// with posix_fadvise (said in the output); warm passes follow.
// Leaves out: searching ahead of the start (the scheduler prepares a folder programme before
// its second, so a start usually finds the search done; this measures a start without it, the
// worst a user meets), a network share, a sound server, and the first GStreamer start of the
// process (warmed up before the passes).
// Usage: bench_import_folder [--corpus DIR] [--copies N] [--runs N]
//   --copies N  lay the songs N times over (more folders, each song under several names)
#include "../tests/integration/gst_fixtures.h"
#include "BlockWatch.h"
#include "Corpus.h"
#include "RealPlayback.h"

#include "playback/PlayList.h"
#include "playback/SourceLoader.h"
#include "store/Database.h"
#include "store/SongLists.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace belvox;
using namespace belvox::bench;

namespace {

struct Pass
{
    double listedMs = -1;
    double firstBufferMs = -1;
    double longestBlockMs = 0;
    int files = 0;
    qint64 listBytes = 0;
};

Pass importOnce(const QString &programFolder, const QString &root)
{
    Pass pass;
    Database db;
    SongLists songLists(db);
    Settings settings(Settings::iniPath(programFolder));
    RealPlayback real(programFolder, songLists, settings);
    Playback &playback = real.playback;

    BlockWatch blocks;
    QElapsedTimer wall;
    QObject::connect(&playback.loader(), &SourceLoader::folderLoaded,
                     [&] { pass.listedMs = wall.nsecsElapsed() / 1e6; });

    const qint64 startNs = wallNs();
    wall.start();
    blocks.start();
    (void)playback.importProgramme(SourceKind::Folder, root);
    // A folder still being searched plays as soon as it is listed.
    (void)playback.play();
    if (pass.listedMs < 0 && playback.playList().count() > 0)
        pass.listedMs = wall.nsecsElapsed() / 1e6;
    (void)QTest::qWaitFor([&] { return FirstBuffers::firstAfter(startNs) >= 0; }, 5 * 60 * 1000);
    // A few beats more, so that a block right after the first buffer counts too.
    QTest::qWait(200);
    blocks.stop();
    pass.longestBlockMs = blocks.longestBlockMs();
    const qint64 buffer = FirstBuffers::firstAfter(startNs);
    if (buffer >= 0)
        pass.firstBufferMs = double(buffer - startNs) / 1e6;
    pass.files = int(playback.playList().count());
    pass.listBytes = QFileInfo(playback.playList().filePath()).size();
    playback.stop();
    return pass;
}

void print(const char *what, const Pass &p)
{
    std::printf("%-34s %5d files listed in %8.1f ms   first buffer after %8.1f ms   longest "
                "block %6.1f ms   play-list file %lld bytes\n",
                what, p.files, p.listedMs, p.firstBufferMs, p.longestBlockMs,
                static_cast<long long>(p.listBytes));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("belvox.*.debug=false"));
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"corpus", "Folder of bench_lengths' corpus.", "dir", defaultCorpusFolder()});
    parser.addOption({"copies", "Times the songs are laid over.", "n", "3"});
    parser.addOption({"runs", "Passes of each kind.", "n", "3"});
    parser.process(app);
    const int copies = std::max(1, parser.value("copies").toInt());
    const int runs = std::max(1, parser.value("runs").toInt());

    const std::vector<CorpusSong> all = readCorpus(parser.value("corpus"));
    if (all.empty())
        return 2;
    const auto songLength = [](const CorpusSong &s) {
        return s.trueMs >= 30000 && s.trueMs <= 300000;
    };
    const auto songs = pick(
        all,
        [&](const CorpusSong &s) {
            return songLength(s) &&
                   (s.kind.startsWith(QLatin1String("mp3")) || s.kind == QLatin1String("wav"));
        },
        100000);
    const auto others = pick(
        all,
        [&](const CorpusSong &s) {
            return songLength(s) &&
                   (s.kind == QLatin1String("mid") || s.kind == QLatin1String("wma"));
        },
        100000);

    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Music 音乐"));
    QStringList laid;
    double seconds = 0;
    qint64 bytes = 0;
    int n = 0;
    for (int copy = 0; copy < copies; ++copy) {
        for (const auto *list : {&songs, &others}) {
            for (const CorpusSong *s : *list) {
                // 20 albums a copy, two discs each.
                const QString to = QStringLiteral("%1/Album %2/Disc %3/%4 %5")
                                       .arg(root)
                                       .arg(copy * 20 + n % 20)
                                       .arg((n / 20) % 2 + 1)
                                       .arg(n, 5, 10, QLatin1Char('0'))
                                       .arg(QFileInfo(s->path).fileName());
                ++n;
                if (!linkInto(s->path, to)) {
                    std::fprintf(stderr, "cannot place %s\n", qPrintable(to));
                    return 1;
                }
                laid << to;
                seconds += s->trueMs / 1000;
                bytes += QFileInfo(to).size();
            }
        }
    }
    std::printf("folder: %lld entries in %d albums (%zu MP3/WAV songs and %zu MIDI/WMA files of "
                "30 s to 5 min, laid %d times), %.1f hours of sound, %.0f MB; load average "
                "%.2f\n",
                static_cast<long long>(laid.size()), copies * 20, songs.size(), others.size(),
                copies, seconds / 3600, bytes / 1e6, loadAverage());

    gst::ensureInitialized();
    FirstBuffers::install();
    QTemporaryDir programFolder;
    {
        // GStreamer's plugins and the first length measure are not the import's cost.
        QTemporaryDir warm;
        const QString wav = warm.filePath(QStringLiteral("w/tone.wav"));
        QDir().mkpath(warm.filePath(QStringLiteral("w")));
        test::makeWav(wav, 1);
        (void)importOnce(programFolder.path(), warm.filePath(QStringLiteral("w")));
    }

    const bool drops = dropAllCaches();
    std::printf("cold passes: %s\n",
                drops ? "echo 3 > /proc/sys/vm/drop_caches after sync (pages, directory entries "
                        "and inodes)"
                      : "drop_caches not permitted here: posix_fadvise(DONTNEED) on every file "
                        "(the directories stay cached, so the walk is warmer than a real cold "
                        "start)");
    for (int run = 1; run <= runs; ++run) {
        if (!dropAllCaches())
            dropFromPageCache(laid);
        print(qPrintable(QStringLiteral("run %1: cold page cache").arg(run)),
              importOnce(programFolder.path(), root));
        print(qPrintable(QStringLiteral("run %1: warm page cache").arg(run)),
              importOnce(programFolder.path(), root));
    }
    std::printf("load average at the end %.2f\n", loadAverage());
    FirstBuffers::uninstall();
    return 0;
}
