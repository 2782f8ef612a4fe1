#pragma once

#include <QMenu>

namespace belvox {

class ManualControl;
class Prompts;

// PopupMenu1, the right-click menu of today's grid, the play-list frame and the transport
// panel: play the selected programme by hand (N3), stop it (N21), interrupt for the manual
// player (N23), switch automatic play off and on (N25), hide the window (N5), quit (N14).
// The enabled and checked states follow ManualControl.
class ProgrammeMenu : public QMenu
{
    Q_OBJECT
public:
    ProgrammeMenu(ManualControl &manual, Prompts &prompts, QWidget *parent = nullptr);

    QAction *n3() const { return m_n3; }
    QAction *n21() const { return m_n21; }
    QAction *n23() const { return m_n23; }
    QAction *n25() const { return m_n25; }
    QAction *n5() const { return m_n5; }
    QAction *n14() const { return m_n14; }

    // Opens the menu for a widget's context-menu request.
    void attachTo(QWidget *widget);

signals:
    void hideRequested();
    void exitRequested();

private:
    void refresh();
    // Runs a handler; a failed database statement is reported, not thrown into the event loop.
    template <typename F> void guarded(F &&f);

    ManualControl &m_manual;
    Prompts &m_prompts;
    QAction *m_n3;
    QAction *m_n21;
    QAction *m_n23;
    QAction *m_n25;
    QAction *m_n5;
    QAction *m_n14;
};

} // namespace belvox
