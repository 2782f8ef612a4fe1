#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace belvox {

class ShutdownCountdown;

// The warning before a shutdown: "将在 N 秒后关机", with "立即关机" and "取消". Shown, on top
// and without blocking the main window, while the count runs; closing it cancels.
class ShutdownCountdownWindow : public QDialog
{
    Q_OBJECT
public:
    explicit ShutdownCountdownWindow(ShutdownCountdown &countdown, QWidget *parent = nullptr);

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    ShutdownCountdown &m_countdown;
    QLabel *m_text;
    QPushButton *m_now;
    QPushButton *m_cancel;
};

} // namespace belvox
