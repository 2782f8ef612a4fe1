// "选择文件夹" in the programme dialog on a folder of 1,000 music files, as an operator meets
// it: the real dialog, the length service with the exact readers (GstLengthProbe), one worker
// per core. Prints files a second and the longest time the window's thread was blocked (the
// longest gap between the beats of a 5 ms timer on that thread, less the 5 ms), for a cold
// and a warm page cache on a quiet machine, and warm with every core kept busy by other work.
//
// The files are the real songs of bench_lengths' corpus (MP3 of 2 s to 10 min in four
// encodings, WAV, MIDI, WMA), hard-linked into an album tree of 10 folders with 2 discs each:
// 880 MP3, 60 WAV, 60 MID (the 1,000 a folder programme plays and measures) and 40 WMA, which
// a folder programme skips. Run build/bench/bench_lengths once to make the corpus.
//
// Left out: the folder chooser itself, a network share, and the cost of the very first start
// of GStreamer's plugins (the service is warmed on one file before the passes).
//
// bench_programme_folder [--corpus DIR] [--runs N]

#include "BlockWatch.h"
#include "Corpus.h"
#include "EditorRig.h"

#include "GstLengthProbe.h"
#include "GstSupport.h"
#include "ProgrammeDialog.h"
#include "editors/ProgrammeRules.h"
#include "media/LengthService.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using namespace belvox;
using namespace belvox::bench;
using namespace belvox::test;

namespace {

struct Pass
{
    double seconds = 0;
    double longestBlockMs = 0;
    int beats = 0;
    int progressSteps = 0;
    QString duration;
};

// One "选择文件夹" in a fresh dialog with a fresh length service (its cache empty).
Pass measureInDialog(EditorRig &rig, const QString &root)
{
    Pass pass;
    LengthService lengths([] { return std::make_unique<GstLengthProbe>(); });
    ProgrammeDialog dialog(
        {{rig.timetables, rig.songLists, lengths, rig.prompts, rig.folder.path()}, rig.addresses});
    dialog.form().beginAdding(QStringLiteral("作息"));
    dialog.show();
    QObject::connect(dialog.findChild<QProgressBar *>(QStringLiteral("pg1")),
                     &QProgressBar::valueChanged, [&pass](int) { ++pass.progressSteps; });

    BlockWatch blocks;

    rig.prompts.folders = {root};
    QElapsedTimer wall;
    wall.start();
    blocks.start();
    dialog.findChild<QPushButton *>(QStringLiteral("BitBtn2"))->click();
    if (!QTest::qWaitFor([&] { return !dialog.form().isMeasuring(); }, 30 * 60 * 1000))
        std::fprintf(stderr, "the folder was still being measured after 30 minutes\n");
    pass.seconds = wall.nsecsElapsed() / 1e9;
    blocks.stop();
    pass.longestBlockMs = blocks.longestBlockMs();
    pass.beats = blocks.beats();
    pass.duration = dialog.findChild<QLineEdit *>(QStringLiteral("edit3"))->text();
    return pass;
}

void print(const char *what, const Pass &pass, int files)
{
    std::printf("%-36s %7.2f s %8.0f files/s   longest block %6.1f ms   %5d beats   %4d "
                "progress steps   total %s\n",
                what, pass.seconds, files / pass.seconds, pass.longestBlockMs, pass.beats,
                pass.progressSteps, qPrintable(pass.duration));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("belvox.*.debug=false"));
    gst::ensureInitialized();
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"corpus", "Folder of bench_lengths' corpus.", "dir", defaultCorpusFolder()});
    parser.addOption({"runs", "Passes of each kind.", "n", "3"});
    parser.process(app);
    const int runs = std::max(1, parser.value("runs").toInt());

    const std::vector<CorpusSong> all = readCorpus(parser.value("corpus"));
    if (all.empty())
        return 2;
    const auto mp3 = pick(
        all, [](const CorpusSong &s) { return s.kind.startsWith(QLatin1String("mp3")); }, 880);
    const auto wav = pick(
        all, [](const CorpusSong &s) { return s.kind == QLatin1String("wav"); }, 60);
    const auto mid = pick(
        all, [](const CorpusSong &s) { return s.kind == QLatin1String("mid"); }, 60);
    const auto wma = pick(
        all, [](const CorpusSong &s) { return s.kind == QLatin1String("wma"); }, 40);

    EditorRig rig;
    if (!rig.opened)
        return 1;
    const QString root = rig.folder.filePath(QStringLiteral("Music 音乐"));
    QStringList measured;
    qint64 trueSeconds = 0;
    int n = 0;
    const auto lay = [&](const std::vector<const CorpusSong *> &songs, bool counted) {
        for (const CorpusSong *s : songs) {
            const QString to = QStringLiteral("%1/Album %2/Disc %3/%4 %5")
                                   .arg(root)
                                   .arg(n % 10)
                                   .arg((n / 10) % 2)
                                   .arg(n, 4, 10, QLatin1Char('0'))
                                   .arg(QFileInfo(s->path).fileName());
            ++n;
            if (!linkInto(s->path, to)) {
                std::fprintf(stderr, "cannot place %s\n", qPrintable(to));
                return false;
            }
            if (counted) {
                measured << to;
                trueSeconds += qint64(s->trueMs) / 1000;
            }
        }
        return true;
    };
    if (!lay(mp3, true) || !lay(wav, true) || !lay(mid, true) || !lay(wma, false))
        return 1;
    const int files = int(measured.size());
    std::printf("folder: %d files measured (%zu MP3, %zu WAV, %zu MID) and %zu WMA skipped; "
                "true total %s; %d cores; load average %.2f\n",
                files, mp3.size(), wav.size(), mid.size(), wma.size(),
                qPrintable(ProgrammeRules::folderDurationText(trueSeconds)),
                QThread::idealThreadCount(), loadAverage());

    {
        // GStreamer's registry and the discoverer's first start are not the dialog's cost.
        LengthService warmUp([] { return std::make_unique<GstLengthProbe>(); });
        const std::unique_ptr<LengthJob> job = warmUp.measure({measured.first()});
        if (!QTest::qWaitFor([&] { return job->isFinished(); }, 60000))
            std::fprintf(stderr, "the first file was not measured within a minute\n");
    }

    for (int run = 1; run <= runs; ++run) {
        dropFromPageCache(measured);
        print(qPrintable(QStringLiteral("run %1: cold page cache, quiet").arg(run)),
              measureInDialog(rig, root), files);
        print(qPrintable(QStringLiteral("run %1: warm page cache, quiet").arg(run)),
              measureInDialog(rig, root), files);

        std::atomic<bool> busy{true};
        std::vector<std::thread> load;
        for (int i = 0; i < QThread::idealThreadCount(); ++i) {
            load.emplace_back([&busy] {
                volatile double x = 1;
                while (busy)
                    x = std::sqrt(x + 1);
            });
        }
        print(qPrintable(QStringLiteral("run %1: warm, every core busy").arg(run)),
              measureInDialog(rig, root), files);
        busy = false;
        for (std::thread &t : load)
            t.join();
    }
    std::printf("load average at the end %.2f\n", loadAverage());
    return 0;
}
