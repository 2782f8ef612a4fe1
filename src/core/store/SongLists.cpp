/*
 * Reads and writes the saved song lists and the working list through statements prepared once on
 * one Database. Reads turn result records into Song values or string lists through two local
 * helpers. Each write of several rows opens a Transaction, returns the first failure before
 * commit, and commits only at the end. songsOf keeps the last good read of each list, so later
 * reads and openInWorking can fall back on it. Deleting saved lists first reads the rows through
 * UndoLog, then records them in the same transaction as the delete.
 */
#include "SongLists.h"

#include "SqlTime.h"

#include <QLoggingCategory>
#include <QSqlRecord>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace belvox {

namespace {

// Builds each Song from the record's named columns in the order iid, wjpath, wjmc, lbmc, zsc. A
// failed read passes its failure through unchanged.
Result<QList<Song>> songsFrom(const Result<QList<QSqlRecord>> &rows)
{
    if (!rows)
        return rows.failure();
    QList<Song> songs;
    songs.reserve(rows->size());
    for (const QSqlRecord &r : *rows) {
        songs.append(
            {r.value(QStringLiteral("iid")).toInt(), r.value(QStringLiteral("wjpath")).toString(),
             r.value(QStringLiteral("wjmc")).toString(), r.value(QStringLiteral("lbmc")).toString(),
             SqlTime::toTime(r.value(QStringLiteral("zsc")))});
    }
    return songs;
}

// Takes column 0 of each record as text, so it suits only single-column selects such as the list
// names and the song names of a list.
Result<QStringList> firstColumn(const Result<QList<QSqlRecord>> &rows)
{
    if (!rows)
        return rows.failure();
    QStringList values;
    values.reserve(rows->size());
    for (const QSqlRecord &r : *rows)
        values.append(r.value(0).toString());
    return values;
}

} // namespace

// Every statement is built once here and reused by the methods below, which bind their parameters
// by name before each select or exec.
SongLists::SongLists(Database &db)
    : m_db(db), m_undo(db),
      m_songsOf(db, QStringLiteral("select * from b_gqlbmxbak where lbmc= :lbmc order by iid ")),
      m_names(db, QStringLiteral("select distinct lbmc  from b_gqlbmxbak order by lbmc")),
      m_songNames(db,
                  QStringLiteral("select wjmc  from b_gqlbmxbak where lbmc= :lbmc  order by wjmc")),
      m_deleteList(db, QStringLiteral("delete from b_gqlbmxbak where lbmc= :lbmc")),
      m_deleteAll(db, QStringLiteral("delete from b_gqlbmxbak")),
      m_insertSaved(db, QStringLiteral("insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) "
                                       "values(:wjpath,:wjmc,:lbmc,:zsc)")),
      m_working(db, QStringLiteral("select * from b_gqlbmx order by iid")),
      m_clearWorking(db, QStringLiteral("delete from b_gqlbmx")),
      m_addWorking(
          db, QStringLiteral("insert into b_gqlbmx(wjpath,wjmc,zsc) values(:wjpath,:wjmc,:zsc)")),
      m_copyToWorking(db, QStringLiteral("insert into b_gqlbmx(wjpath,wjmc,lbmc,zsc) "
                                         "values(:wjpath,:wjmc,:lbmc,:zsc)")),
      m_removeWorking(db, QStringLiteral("delete from b_gqlbmx where iid= :iid")),
      m_setWorkingLength(db, QStringLiteral("update b_gqlbmx set zsc= :zsc where iid= :iid"))
{
}

Result<QList<Song>> SongLists::songsOf(const QString &name)
{
    // The key is the lower-cased name, so "Morning" and "morning" share one remembered list. A
    // successful read is always stored, even when it is empty, so it replaces whatever was
    // remembered before.
    Result<QList<Song>> songs = songsFrom(m_songsOf.bind(QStringLiteral("lbmc"), name).select());
    const QString key = name.toLower();
    if (songs) {
        m_remembered.insert(key, *songs);
        return songs;
    }
    // A failed read with nothing remembered for the name returns the failure itself. Otherwise the
    // failure is only logged, and the remembered list is returned as a success.
    const auto remembered = m_remembered.constFind(key);
    if (remembered == m_remembered.constEnd())
        return songs;
    qCWarning(lcStore).noquote() << "the song list" << name
                                 << "is played as it was last read: the database cannot be read:"
                                 << songs.error();
    return *remembered;
}

Result<QStringList> SongLists::names()
{
    return firstColumn(m_names.select());
}

Result<QStringList> SongLists::songNamesOf(const QString &name)
{
    return firstColumn(m_songNames.bind(QStringLiteral("lbmc"), name).select());
}

Result<void> SongLists::replaceList(const QString &name, const QList<Song> &songs,
                                    const QTime &total,
                                    const std::function<Result<void>()> &beforeCommit)
{
    // A failed begin is returned with "begin: " put in front of its error text, through the %1 in
    // the pattern.
    Transaction tx(m_db);
    if (!tx)
        return tx.failure().within(QStringLiteral("begin: %1"));
    // Deleting the name's rows before inserting makes this a replacement rather than an append.
    // Any failure returns before tx.commit().
    if (Result<void> deleted = m_deleteList.bind(QStringLiteral("lbmc"), name).exec(); !deleted)
        return deleted;
    for (const Song &song : songs) {
        // Each song stores the list's total, not its own length. For example, three songs saved
        // with a total of 00:12:30 each hold 00:12:30 in zsc.
        const Result<void> inserted = m_insertSaved.bind(QStringLiteral("wjpath"), song.wjpath)
                                          .bind(QStringLiteral("wjmc"), song.wjmc)
                                          .bind(QStringLiteral("lbmc"), name)
                                          .bindTime(QStringLiteral("zsc"), total)
                                          .exec();
        if (!inserted)
            return inserted;
    }
    // beforeCommit runs only after every insert has succeeded. Its failure returns before the
    // commit, just as a failed insert does.
    if (beforeCommit) {
        if (Result<void> last = beforeCommit(); !last)
            return last;
    }
    return tx.commit();
}

Result<void> SongLists::deleteList(const QString &name, const QString &undoNote,
                                   const QList<UndoLog::KeptFile> &kept)
{
    Transaction tx(m_db);
    if (!tx)
        return tx.failure().within(QStringLiteral("begin: %1"));
    // The rows are read before the delete and inside the same transaction, so the undo entry holds
    // exactly what the delete removes.
    const Result<QList<QVariantMap>> rows = m_undo.songListRows(name);
    if (!rows)
        return rows.failure();
    if (Result<void> deleted = m_deleteList.bind(QStringLiteral("lbmc"), name).exec(); !deleted)
        return deleted;
    UndoLog::Change change;
    // With no rows and no kept files the change is empty, so no undo entry is recorded, but the
    // delete still commits.
    if (!rows->isEmpty())
        change.removedRows.insert(QStringLiteral("b_gqlbmxbak"), *rows);
    change.files = kept;
    if (!change.isEmpty()) {
        if (Result<void> recorded = m_undo.record(UndoLog::Page::SongLists, undoNote, change);
            !recorded)
            return recorded;
    }
    return tx.commit();
}

Result<void> SongLists::deleteAllLists(const QString &undoNote)
{
    Transaction tx(m_db);
    if (!tx)
        return tx.failure().within(QStringLiteral("begin: %1"));
    const Result<QList<QVariantMap>> rows = m_undo.allSongListRows();
    if (!rows)
        return rows.failure();
    // This removes every saved list at once. Unlike deleteList, no kept files are attached to its
    // undo entry.
    if (Result<void> deleted = m_deleteAll.exec(); !deleted)
        return deleted;
    if (!rows->isEmpty()) {
        UndoLog::Change change;
        change.removedRows.insert(QStringLiteral("b_gqlbmxbak"), *rows);
        if (Result<void> recorded = m_undo.record(UndoLog::Page::SongLists, undoNote, change);
            !recorded)
            return recorded;
    }
    return tx.commit();
}

Result<QList<Song>> SongLists::workingList()
{
    return songsFrom(m_working.select());
}

Result<void> SongLists::clearWorkingList()
{
    // A single statement run outside any transaction.
    return m_clearWorking.exec();
}

Result<void> SongLists::addToWorking(const QList<Song> &songs)
{
    Transaction tx(m_db);
    if (!tx)
        return tx.failure().within(QStringLiteral("begin: %1"));
    for (const Song &song : songs) {
        // lbmc is not bound here, so working rows added this way carry no list name, unlike rows
        // copied by openInWorking.
        const Result<void> inserted = m_addWorking.bind(QStringLiteral("wjpath"), song.wjpath)
                                          .bind(QStringLiteral("wjmc"), song.wjmc)
                                          .bindTime(QStringLiteral("zsc"), song.zsc)
                                          .exec();
        if (!inserted)
            return inserted;
    }
    return tx.commit();
}

Result<void> SongLists::removeFromWorking(int iid)
{
    return m_removeWorking.bind(QStringLiteral("iid"), iid).exec();
}

Result<void> SongLists::openInWorking(const QString &name)
{
    Transaction tx(m_db);
    if (!tx)
        return tx.failure().within(QStringLiteral("begin: %1"));
    // Clearing runs before songsOf, inside the same transaction. If the read fails with nothing
    // remembered, the method returns before the commit.
    if (Result<void> cleared = m_clearWorking.exec(); !cleared)
        return cleared;
    // songsOf may hand back the remembered list after a failed read, in which case the working
    // list is filled from that copy.
    const Result<QList<Song>> songs = songsOf(name);
    if (!songs)
        return songs.failure();
    for (const Song &song : *songs) {
        const Result<void> inserted = m_copyToWorking.bind(QStringLiteral("wjpath"), song.wjpath)
                                          .bind(QStringLiteral("wjmc"), song.wjmc)
                                          .bind(QStringLiteral("lbmc"), song.lbmc)
                                          .bindTime(QStringLiteral("zsc"), QTime())
                                          .exec();
        if (!inserted)
            return inserted;
    }
    return tx.commit();
}

Result<void> SongLists::setWorkingLengths(const QList<std::pair<int, QTime>> &lengths)
{
    Transaction tx(m_db);
    if (!tx)
        return tx.failure().within(QStringLiteral("begin: %1"));
    for (const auto &[iid, length] : lengths) {
        // Pairs are applied in the order given, each one updating the row whose iid matches. The
        // first failure returns before the commit.
        const Result<void> set = m_setWorkingLength.bindTime(QStringLiteral("zsc"), length)
                                     .bind(QStringLiteral("iid"), iid)
                                     .exec();
        if (!set)
            return set;
    }
    return tx.commit();
}

} // namespace belvox
