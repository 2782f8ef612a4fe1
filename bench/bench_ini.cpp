// Settings file figures: reading and saving a settings file that has grown huge (an operator's
// tool that appended sections, a file shared with other programs), against the ordinary one.
// What a user meets is the start of the program (the file is read) and every save (the file is
// read again and written atomically, flushed to disk). Left out: the time a slow disk takes to
// flush, which the figures include only as this machine's disk gives it.
// Usage: bench_ini [runs (default 5)]
#include "store/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace belvox;

namespace {

QTextStream out(stdout);

QByteArray fileWith(int sections, int keys)
{
    QByteArray text;
    for (int i = 0; i < sections; ++i)
        text +=
            "[tool section " + QByteArray::number(i) + "]\nvalue=" + QByteArray::number(i) + "\n";
    text += "[judge]\nstrrqr=2026-12-14\nstrposr=85\n";
    for (int i = 0; i < keys; ++i)
        text += "note" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
    return text;
}

void measure(const char *what, const QByteArray &text, int runs)
{
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    std::vector<double> reads, saves;
    for (int run = 0; run < runs; ++run) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return;
        f.close();
        QElapsedTimer t;
        t.start();
        Settings settings(path);
        reads.push_back(t.nsecsElapsed() / 1e6);
        settings.mainVolume = 100 + run;
        t.restart();
        const Result<void> saved = settings.save();
        saves.push_back(t.nsecsElapsed() / 1e6);
        if (!saved) {
            out << "save failed: " << saved.error() << "\n";
            return;
        }
    }
    std::sort(reads.begin(), reads.end());
    std::sort(saves.begin(), saves.end());
    out << what << " (" << text.size() / 1024 << " KiB): read median " << reads[reads.size() / 2]
        << " ms, max " << reads.back() << " ms; save median " << saves[saves.size() / 2]
        << " ms, max " << saves.back() << " ms\n";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    measure("the program's own file", fileWith(0, 0), runs);
    measure("30,000 sections", fileWith(30000, 0), runs);
    measure("30,000 keys in the program's section", fileWith(0, 30000), runs);
    measure("30,000 sections and 30,000 keys", fileWith(30000, 30000), runs);
    return 0;
}
