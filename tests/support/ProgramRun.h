#pragma once

// Runs the real program as an operator's script does, and reads what it left behind.
#include "TestDb.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace belvox::test {

inline QString belvoxProgram()
{
    return QDir(qEnvironmentVariable("BELVOX_BIN_DIR")).filePath("belvox");
}

struct Run
{
    int status = -1; // -1: it crashed, or was killed for taking too long
    QString err;
    QString out;
};

inline Run runBelvox(const QStringList &args,
                     const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                     int timeoutMs = 20000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(belvoxProgram(), args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError()),
            QString::fromUtf8(p.readAllStandardOutput())};
}

// The time of day, in whole seconds as programmes are stored, a number of seconds after a
// moment: for programmes that start and end while a test waits.
inline QTime wholeSecondsAfter(const QDateTime &moment, int seconds)
{
    const QTime t = moment.addSecs(seconds).time();
    return QTime(t.hour(), t.minute(), t.second());
}

// A settings file whose last rebuild was long ago: the start-up run builds today's schedule.
// It names the folder's database when that is on the test server.
inline void writeIni(const TestFolder &folder,
                     const QByteArray &judge = "[Judge]\nstrrqr=2000-01-01\n")
{
    QFile ini(folder.filePath("belvox.ini"));
    if (ini.open(QIODevice::WriteOnly))
        ini.write(judge + folder.iniDatabaseSection());
}

// The bytes of a file; empty when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every line of the as-run logs in a program folder, oldest day first.
inline QStringList csvLines(const QString &folder)
{
    QStringList lines;
    const QDir logs(QDir(folder).filePath("logs"));
    for (const QString &name : logs.entryList({"asrun-*.csv"}, QDir::Files, QDir::Name)) {
        QFile f(logs.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            lines += QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    return lines;
}

} // namespace belvox::test
