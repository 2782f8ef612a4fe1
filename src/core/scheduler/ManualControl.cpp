#include "ManualControl.h"

#include "AsRunLog.h"
#include "Scheduler.h"
#include "store/DbError.h"
#include "store/Programme.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcScheduler)

namespace belvox {

ManualControl::ManualControl(Scheduler &scheduler, Tdbhouse &db, ProgrammePlayer &player,
                             System &system, AsRunLog &log, QObject *parent)
    : QObject(parent), m_scheduler(scheduler), m_db(db), m_player(player), m_system(system),
      m_log(log)
{
}

void ManualControl::stopSound()
{
    m_player.stop();
    m_player.stopUrlPlayer();
}

void ManualControl::setEnabled(bool n23, bool n25)
{
    m_n23Enabled = n23;
    m_n25Enabled = n25;
    emit stateChanged();
}

void ManualControl::n3Click()
{
    QueryObject &grid = *m_db.qjrjm;
    if (!grid.isOpen() || grid.isEmpty() || grid.eof())
        return;
    const int iid = grid.value(QStringLiteral("iid")).toInt();
    stopSound();
    setEnabled(false, false);

    QueryObject &row = *m_db.qjrjmcxls;
    row.close();
    row.setSql(QStringLiteral("select * from b_sjbjr where iid= :iid  "));
    row.bindInt(QStringLiteral("iid"), iid);
    row.open();
    if (row.isEmpty()) {
        row.close();
        return;
    }
    const QString kind = row.text(QStringLiteral("wjbz"));
    const QString source = row.text(QStringLiteral("wjpath"));
    const QString name = row.text(QStringLiteral("jmmc"));
    const QString timetable = row.text(QStringLiteral("sjmc"));
    m_player.importProgramme(kind, source);
    if (kind != SourceKind::Broadcast) {
        if (!m_player.play()) {
            m_log.write(QStringLiteral("failure"), timetable, name, source,
                        QStringLiteral("manual play: the source gave nothing to play"));
            return;
        }
    } else {
        m_player.playUrlPlayer();
    }
    m_log.write(QStringLiteral("manual-start"), timetable, name, source);
    m_scheduler.setGroupCaption(QStringLiteral("播放列表 正在播放：") + name);
    row.close();
}

void ManualControl::n21Click()
{
    stopSound();
    setEnabled(true, true);
    m_player.clearPlayList();
    m_scheduler.setGroupCaption(QStringLiteral("播放列表"));
    m_log.write(QStringLiteral("manual-stop"), m_scheduler.lsjb());
}

void ManualControl::n23Click()
{
    stopSound();
    m_player.clearPlayList();
    m_scheduler.setGroupCaption(QStringLiteral("播放列表"));
    m_log.write(QStringLiteral("manual-stop"), m_scheduler.lsjb(), {}, {},
                QStringLiteral("interrupted for the manual player"));
    emit manualPlayerRequested();
}

void ManualControl::n25Click()
{
    if (m_n25Checked) {
        m_scheduler.setAutoPlay(true);
        m_n25Checked = false;
    } else {
        stopSound();
        m_player.clearPlayList();
        m_scheduler.setAutoPlay(false);
        m_n25Checked = true;
    }
    emit stateChanged();
}

void ManualControl::dbGrid4DblClick()
{
    QueryObject &grid = *m_db.qjrjm;
    if (!grid.isOpen() || grid.isEmpty() || grid.eof())
        return;
    const QString source = grid.text(QStringLiteral("wjpath"));
    if (!m_system.openInFileManager(source))
        qCDebug(lcScheduler) << "the file manager did not open" << source;
}

} // namespace belvox
