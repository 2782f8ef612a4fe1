#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace belvox {

class EmergencyMode;
class Prompts;

// The emergency's place on today's page: a red button "启动紧急状态" in the page's header
// that asks once for a confirmation and then starts the lockdown; while one is on, a red strip
// above the header says since when and by whom, with the button "解除紧急状态" (again with a
// confirmation), and the start button is hidden. The tray menu and the keyboard shortcut come
// here too (request()).
class EmergencyPanel : public QFrame
{
    Q_OBJECT
public:
    EmergencyPanel(EmergencyMode &emergency, Prompts &prompts, QWidget *parent = nullptr);

    // Starts or ends the emergency after the operator confirms; `from` says where he asked.
    void request(const QString &from);
    // The start button, for the page's header (the page takes it over).
    QPushButton *startButton() const { return m_start; }
    QPushButton *allClearButton() const { return m_button; }
    QLabel *stateLabel() const { return m_state; }

    // What the tray shows while an emergency is on; empty when none is.
    QString stateText() const;

private:
    void showState();

    EmergencyMode &m_emergency;
    Prompts &m_prompts;
    QLabel *m_state;
    QPushButton *m_button;
    QPushButton *m_start;
};

} // namespace belvox
