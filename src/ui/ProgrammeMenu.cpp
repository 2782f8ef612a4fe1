/*
 * Builds the right-click menu from named actions and wires each one either to ManualControl or to
 * the menu's own hide and exit signals. The enabled and checked states of the interrupt and
 * auto-play actions are read back by refresh: once at construction, and again on every
 * ManualControl::stateChanged. attachTo can be called for several widgets, and all of them share
 * this one menu.
 */
#include "ProgrammeMenu.h"

#include "ErrorReport.h"
#include "scheduler/ManualControl.h"

#include <QAbstractScrollArea>

namespace belvox {

namespace {
// Sets the object name beside the visible caption, so QObject::findChild can reach the action by
// that name whatever the caption says.
QAction *addItem(QMenu *menu, const char *name, const QString &caption)
{
    QAction *a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    return a;
}
} // namespace

ProgrammeMenu::ProgrammeMenu(ManualControl &manual, Selection selected, Prompts &prompts,
                             QWidget *parent)
    : QMenu(parent), m_manual(manual), m_selected(std::move(selected)), m_prompts(prompts)
{
    setObjectName(QStringLiteral("PopupMenu1"));
    m_n3 = addItem(this, "N3", QStringLiteral("手动播放此节目"));
    m_n21 = addItem(this, "N21", QStringLiteral("停止手动播放节目"));
    addSeparator()->setObjectName(QStringLiteral("N20"));
    m_n23 = addItem(this, "N23", QStringLiteral("人工插播音乐"));
    addSeparator()->setObjectName(QStringLiteral("N22"));
    m_n25 = addItem(this, "N25", QStringLiteral("停止自动播放"));
    m_n25->setCheckable(true);
    addSeparator()->setObjectName(QStringLiteral("N13"));
    m_n5 = addItem(this, "N5", QStringLiteral("隐藏主界面到右下角"));
    addSeparator()->setObjectName(QStringLiteral("N4"));
    m_n14 = addItem(this, "N14", QStringLiteral("退出"));

    // The selection is asked for when the action fires, not when the menu is built, so it follows
    // the grid's current row. A failure from playNow reaches the operator through reportIfFailed.
    connect(m_n3, &QAction::triggered, this,
            [this] { reportIfFailed(m_prompts, m_manual.playNow(m_selected())); });
    connect(m_n21, &QAction::triggered, this, [this] { m_manual.stopManualPlay(); });
    connect(m_n23, &QAction::triggered, this, [this] { m_manual.interruptForManualPlayer(); });
    // refresh runs right after the toggle. A later stateChanged would run it again, which does no
    // harm because refresh only re-reads state.
    connect(m_n25, &QAction::triggered, this, [this] {
        m_manual.toggleAutoPlay();
        refresh();
    });
    connect(m_n5, &QAction::triggered, this, &ProgrammeMenu::hideRequested);
    connect(m_n14, &QAction::triggered, this, &ProgrammeMenu::exitRequested);
    connect(&m_manual, &ManualControl::stateChanged, this, &ProgrammeMenu::refresh);
    refresh();
}

void ProgrammeMenu::refresh()
{
    m_n23->setEnabled(m_manual.interruptEnabled());
    m_n25->setEnabled(m_manual.autoPlaySwitchEnabled());
    m_n25->setChecked(m_manual.autoPlayOff());
}

void ProgrammeMenu::attachTo(QWidget *widget)
{
    // With CustomContextMenu the widget emits customContextMenuRequested instead of opening a menu
    // of its own; the point it reports is mapped to screen coordinates for popup.
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the position on its viewport.
    auto *area = qobject_cast<QAbstractScrollArea *>(widget);
    QWidget *origin = area ? area->viewport() : widget;
    connect(widget, &QWidget::customContextMenuRequested, this,
            [this, origin](const QPoint &pos) { popup(origin->mapToGlobal(pos)); });
}

} // namespace belvox
