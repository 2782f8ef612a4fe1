#pragma once

#include <QString>
#include <QStringList>

namespace belvox {

// The command line: belvox [--headless] [--data-dir DIR] [--audio-sink DESCRIPTION]
// [--no-poweroff]
struct Options
{
    bool headless = false;
    bool noPowerOff = false;
    bool help = false;
    QString dataDir;
    QString audioSink;

    // false, with error, for an unknown option or a missing value.
    static bool parse(const QStringList &arguments, Options *options, QString *error);
    static QString usage();
};

} // namespace belvox
