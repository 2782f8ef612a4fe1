#pragma once

// The schedule editors over a real database (a file in a temporary folder, or a database on the
// test server), with scripted prompts and lengths.
#include "FakeLengthProbe.h"
#include "FakePrompts.h"
#include "TestDb.h"
#include "TimetableRows.h"
#include "UiFixture.h"

#include "ProgrammeDialog.h"
#include "store/BroadcastAddresses.h"
#include "store/Database.h"
#include "store/SongLists.h"
#include "store/Timetables.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTest>

namespace belvox::test {

// Types text into a widget key by key as a keyboard would, Chinese characters included (which
// QTest::keyClicks cannot send).
inline void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        const Qt::Key key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), Qt::NoModifier);
    }
}

struct EditorRig
{
    explicit EditorRig(Engine engine = Engine::SQLite) : folder(engine)
    {
        opened = folder.open(db).ok();
    }

    ProgrammeDialog::Deps dialogDeps()
    {
        return {{timetables, songLists, lengths, prompts, folder.path()}, addresses};
    }

    // A file of the program folder (made with its folders), given a length when ms >= 0.
    QString file(const QString &relative, qint64 ms = -1)
    {
        const QString path = folder.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("x");
        if (ms >= 0)
            lengths.setLength(QFileInfo(path).fileName(), ms);
        return path;
    }

    // A timetable's rows in start order: "name start end source duration volume mode status
    // kind".
    QStringList rows(const QString &timetable) const
    {
        return timetableRows(db.connection(), timetable,
                             "jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz", '|');
    }
    int rowCount(const QString &sql) const
    {
        QSqlQuery q(db.connection());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }

    QStringList shownTexts() const
    {
        QStringList out;
        for (const auto &s : prompts.shown)
            out << s.text;
        return out;
    }
    QStringList askedTexts() const
    {
        QStringList out;
        for (const auto &s : prompts.asked)
            out << s.text;
        return out;
    }

    TestFolder folder;
    Database db;
    Timetables timetables{db};
    SongLists songLists{db};
    BroadcastAddresses addresses{db};
    FakeLengths lengths;
    FakePrompts prompts;
    bool opened = false;
};

template <typename T> T *child(QWidget *parent, const char *name)
{
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning("no %s", name);
    return found;
}

} // namespace belvox::test
