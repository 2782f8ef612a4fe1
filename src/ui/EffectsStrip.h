#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QVector>
#include <QWidget>

namespace belvox {

class SoundSpectrum;

// The effects strip TForm3 "效果": a small window placed directly above the main window, as
// wide as it, with live level bars of what plays (its inner panel Panel2 on a black panel).
// Ctrl+T on the play list opens it and closes it again. While it is hidden the spectrum is
// switched off, so that it costs nothing.
class EffectsStrip : public QWidget
{
    Q_OBJECT
public:
    EffectsStrip(SoundSpectrum *spectrum, QWidget *mainWindow);

    // Opens it above the main window, or closes it.
    void toggle();
    // Moves it above the main window (when the main window moved or changed its size).
    void follow();

    const QVector<float> &bars() const { return m_bars; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void takeLevels(const QVector<float> &levels);
    void decay();

    SoundSpectrum *m_spectrum;
    QWidget *m_mainWindow;
    QWidget *m_panel;
    QVector<float> m_bars;
    QTimer m_fall;
    QElapsedTimer m_sinceLevels;
};

} // namespace belvox
