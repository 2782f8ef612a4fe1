#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace belvox {

class EmergencyMode;
class Prompts;

// The emergency's place on today's page: a red button "启动紧急状态" that asks once for a
// confirmation and then starts the lockdown; while one is on, the strip turns red, says since
// when and by whom, and the button becomes "解除紧急状态" (again with a confirmation). The
// tray menu and the keyboard shortcut come here too (request()).
class EmergencyPanel : public QFrame
{
    Q_OBJECT
public:
    EmergencyPanel(EmergencyMode &emergency, Prompts &prompts, QWidget *parent = nullptr);

    // Starts or ends the emergency after the operator confirms; `from` says where he asked.
    void request(const QString &from);
    QPushButton *button() const { return m_button; }
    QLabel *stateLabel() const { return m_state; }

    // What the tray shows while an emergency is on; empty when none is.
    QString stateText() const;

private:
    void showState();

    EmergencyMode &m_emergency;
    Prompts &m_prompts;
    QLabel *m_state;
    QPushButton *m_button;
};

} // namespace belvox
