// Makes the database delivered with Belvox: the schema, the weekly plan with "无" for every
// day, and a sample timetable whose programmes ring a chime that is generated here too.
#include "store/Database.h"
#include "store/Programme.h"
#include "store/Timetables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cmath>
#include <cstdint>

namespace {

// Appends the low `bytes` bytes of v, least significant first as WAV fields are; v = 0x11223344
// with bytes = 2 appends 0x44 then 0x33.
void putLe(QByteArray &out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A two-note school chime, 44.1 kHz, 16-bit stereo.
QByteArray chimeWav()
{
    const int rate = 44100;
    const double seconds = 4.0;
    // At 44,100 Hz, 4 s gives 176,400 frames; each frame is two 16-bit samples, hence 4 bytes per
    // frame reserved.
    const int frames = static_cast<int>(rate * seconds);
    QByteArray pcm;
    pcm.reserve(frames * 4);
    // Each row is {frequency in Hz, start in seconds}; the second note starts 1.2 s in, over the
    // decaying tail of the first.
    const double notes[2][2] = {{659.25, 0.0}, {523.25, 1.2}}; // E5, then C5
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double s = 0.0;
        for (const auto &note : notes) {
            // Time since this note began; before its start the note adds nothing.
            const double local = t - note[1];
            if (local < 0)
                continue;
            // Decays as e^(-1.6·t) and rises linearly over the first 5 ms (1/200 s), so a note
            // does not start at full amplitude; after 1 s the first note is at about 0.20.
            const double envelope = std::exp(-local * 1.6) * std::min(1.0, local * 200.0);
            // The fundamental plus its octave at 30%, so one note alone peaks near 1.3 and
            // overlapping notes can go higher before scaling.
            s += envelope * (std::sin(2 * M_PI * note[0] * local) +
                             0.3 * std::sin(2 * M_PI * 2 * note[0] * local));
        }
        // Scaled by 0.45, clamped to [-1, 1] and multiplied by 32000, so the value always fits an
        // int16.
        const auto v = static_cast<std::int16_t>(std::clamp(s * 0.45, -1.0, 1.0) * 32000);
        // The same sample goes to the left and right channels.
        putLe(pcm, static_cast<std::uint16_t>(v), 2);
        putLe(pcm, static_cast<std::uint16_t>(v), 2);
    }
    QByteArray wav("RIFF");
    // RIFF size is the file size minus 8: 36 header bytes plus the data, here 36 + 705,600.
    putLe(wav, 36 + pcm.size(), 4);
    wav.append("WAVEfmt ");
    putLe(wav, 16, 4);
    putLe(wav, 1, 2);        // PCM
    putLe(wav, 2, 2);        // channels
    putLe(wav, rate, 4);     // sample rate
    putLe(wav, rate * 4, 4); // byte rate
    putLe(wav, 4, 2);        // block align
    putLe(wav, 16, 2);       // bits per sample
    wav.append("data");
    putLe(wav, pcm.size(), 4);
    wav.append(pcm);
    return wav;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Exactly one argument, which must not look like an option; a usage error exits with 2, every
    // other failure with 1.
    if (argc != 2 || argv[1][0] == '-') {
        QTextStream(stderr) << "usage: belvox-mkdb PROGRAM-FOLDER\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // dat/ must exist before the chime is written into it.
    folder.mkpath(QStringLiteral("dat"));
    const QString dbPath = belvox::Database::databasePath(folder.absolutePath());
    // The database is built under a .new name and only moved to the real path at the end, so a run
    // that fails before that leaves any existing database untouched.
    const QString tmpPath = dbPath + QStringLiteral(".new");

    QFile chime(folder.filePath(QStringLiteral("dat/chime.wav")));
    if (!chime.open(QIODevice::WriteOnly) || chime.write(chimeWav()) < 0) {
        QTextStream(stderr) << "cannot write " << chime.fileName() << "\n";
        return 1;
    }
    chime.close();

    if (const belvox::Result<void> made = belvox::Database::createDatabase(tmpPath); !made) {
        QTextStream(stderr) << "cannot make the database: " << made.error() << "\n";
        return 1;
    }
    {
        // The inner scope ends the lives of db and timetables before the file is removed and
        // renamed.
        belvox::Database db;
        belvox::DatabaseConfig config;
        config.driver = belvox::DatabaseConfig::SQLiteDriver;
        config.file = tmpPath;
        if (const belvox::Result<void> opened = db.open(folder.absolutePath(), config); !opened) {
            QTextStream(stderr) << "cannot open the new database: " << opened.error() << "\n";
            return 1;
        }
        belvox::Timetables timetables(db);
        struct Sample
        {
            const char *name;
            QTime start;
            QTime end;
        };
        const Sample samples[] = {
            {"早读铃", QTime(7, 50), QTime(7, 50, 10)},
            {"第一节上课铃", QTime(8, 0), QTime(8, 0, 10)},
            {"第一节下课铃", QTime(8, 45), QTime(8, 45, 10)},
            {"第二节上课铃", QTime(8, 55), QTime(8, 55, 10)},
            {"第二节下课铃", QTime(9, 40), QTime(9, 40, 10)},
            {"午休铃", QTime(12, 0), QTime(12, 0, 10)},
            {"放学铃", QTime(17, 0), QTime(17, 0, 10)},
        };
        // Saved one programme at a time; the first failure exits with 1 and leaves the .new file
        // behind.
        for (const Sample &s : samples) {
            belvox::Programme p;
            p.timetable = QStringLiteral("示例时间表");
            p.name = QString::fromUtf8(s.name);
            p.start = s.start;
            p.end = s.end;
            p.source = QStringLiteral("dat/chime.wav");
            // Matches the 4-second length of the chime generated above.
            p.duration = QStringLiteral("00:00:04");
            p.volume = 80.0;
            p.playMode = belvox::PlayMode::Sequential;
            p.status = belvox::PlayStatus::NotPlayed;
            p.kind = belvox::SourceKind::File;
            const belvox::Result<void> saved =
                timetables.saveProgramme(p, belvox::Timetables::Replacing::SameName);
            if (!saved) {
                QTextStream(stderr)
                    << "cannot save the sample timetable: " << saved.error() << "\n";
                return 1;
            }
        }
    }
    // QFile::rename does not overwrite an existing file, so the old database is removed first.
    QFile::remove(dbPath);
    if (!QFile::rename(tmpPath, dbPath)) {
        QTextStream(stderr) << "cannot move the database into place\n";
        return 1;
    }
    return 0;
}
