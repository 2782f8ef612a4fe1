#pragma once

#include "store/Programme.h"

#include <QMenu>

#include <functional>
#include <optional>

namespace belvox {

class ManualControl;
class Prompts;

// PopupMenu1, the right-click menu of today's grid, the play-list frame and the transport
// panel: play the selected programme by hand (N3), stop it (N21), interrupt for the manual
// player (N23), switch automatic play off and on (N25), hide the window (N5), quit (N14).
// The enabled and checked states follow ManualControl; "手动播放此节目" plays the programme
// selected in today's grid.
class ProgrammeMenu : public QMenu
{
    Q_OBJECT
public:
    using Selection = std::function<std::optional<Programme>()>;
    ProgrammeMenu(ManualControl &manual, Selection selected, Prompts &prompts,
                  QWidget *parent = nullptr);

    // Opens the menu for a widget's context-menu request.
    void attachTo(QWidget *widget);

signals:
    void hideRequested();
    void exitRequested();

private:
    void refresh();

    ManualControl &m_manual;
    Selection m_selected;
    Prompts &m_prompts;
    QAction *m_n3;
    QAction *m_n21;
    QAction *m_n23;
    QAction *m_n25;
    QAction *m_n5;
    QAction *m_n14;
};

} // namespace belvox
