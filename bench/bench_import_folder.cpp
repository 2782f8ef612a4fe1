// Imports a generated folder tree of 10,000 audio files into the play list as a folder
// programme does, and prints how long the import and the play-list file take.

#include "FakeMedia.h"
#include "FakePrompts.h"
#include "playback/PlayList.h"
#include "playback/SourceLoader.h"
#include "store/Database.h"
#include "store/SongLists.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

using namespace belvox;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    const int files = 10000;
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Music 音乐"));
    const char *exts[] = {".MP3", ".mp3", ".wav", ".mid"};
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < files; ++i) {
        // 20 top folders, each with 5 subfolders of 100 files.
        const QString folder =
            QStringLiteral("%1/Album %2/Disc %3").arg(root).arg(i / 500).arg((i / 100) % 5);
        if (i % 100 == 0)
            QDir().mkpath(folder);
        QFile f(
            QStringLiteral("%1/Track %2 曲%3").arg(folder).arg(i).arg(QLatin1String(exts[i % 4])));
        if (!f.open(QIODevice::WriteOnly)) {
            out << "cannot create " << f.fileName() << "\n";
            return 1;
        }
    }
    out << "generated " << files << " files in " << clock.elapsed() << " ms\n";

    Database db;
    SongLists songLists(db);
    test::FakeUrlPlayer url;
    test::FakePrompts prompts;
    PlayList list(PlayList::defaultFilePath(dir.path()));
    SourceLoader loader(dir.path(), list, songLists, url, prompts);

    for (int run = 1; run <= 3; ++run) {
        clock.restart();
        (void)loader.importSource(QStringLiteral("3"), root);
        const qint64 ms = clock.elapsed();
        out << "run " << run << ": imported " << list.count() << " files in " << ms
            << " ms; play-list file " << QFileInfo(list.filePath()).size() << " bytes\n";
    }
    return list.count() == files ? 0 : 1;
}
