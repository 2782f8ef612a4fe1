/*
 * Draws live level bars in a tool window kept directly above the main window and as wide as its
 * frame. SoundSpectrum's levels signal feeds takeLevels, which clamps each band into m_bars and
 * repaints. BarsPanel reads that same vector by reference instead of keeping a copy. Showing the
 * strip switches the spectrum on and starts a 100 ms timer, whose decay lets the bars fall once no
 * levels have come for 300 ms. Hiding switches the spectrum off and zeroes the bars. While the
 * strip is shown, follow has to be called again whenever the main window moves or resizes.
 */
#include "EffectsStrip.h"

#include "ports/SoundSpectrum.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace belvox {

namespace {

// Panel2: the bars, green to red from the bottom up, on black.
class BarsPanel : public QWidget
{
public:
    BarsPanel(const QVector<float> &bars, QWidget *parent) : QWidget(parent), m_bars(bars)
    {
        setObjectName(QStringLiteral("Panel2"));
        setMinimumSize(257, 47);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        const int n = int(m_bars.size());
        if (n == 0)
            return;
        // Each band gets an equal slice of the width: 256 pixels over 32 bands gives 8-pixel
        // slots, each drawn 6 wide with a 1-pixel gap on both sides.
        const double slot = double(width()) / n;
        // The gradient runs from the bottom (0.0) to the top (1.0), so a low bar shows only green
        // and only a tall bar reaches the red.
        QLinearGradient colours(0, height(), 0, 0);
        colours.setColorAt(0.0, QColor(0x20, 0xC0, 0x40));
        colours.setColorAt(0.7, QColor(0xF0, 0xD0, 0x20));
        colours.setColorAt(1.0, QColor(0xE0, 0x30, 0x20));
        for (int i = 0; i < n; ++i) {
            // Levels are 0..1 after takeLevels, and the height keeps a 2-pixel margin; a level
            // that rounds to 0 pixels draws nothing.
            const int h = int(m_bars.at(i) * (height() - 2));
            if (h <= 0)
                continue;
            // qMax keeps a bar at least one pixel wide when slots are narrower than 3 pixels.
            const QRectF bar(i * slot + 1, height() - h, qMax(1.0, slot - 2), h);
            p.fillRect(bar, colours);
        }
    }

private:
    // Refers to EffectsStrip's m_bars, so every paint shows the current values.
    const QVector<float> &m_bars;
};

} // namespace

EffectsStrip::EffectsStrip(SoundSpectrum *spectrum, QWidget *mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::WindowStaysOnTopHint), m_spectrum(spectrum),
      m_mainWindow(mainWindow), m_bars(SoundSpectrum::Bands, 0.0f)
{
    setObjectName(QStringLiteral("TForm3"));
    setWindowTitle(QStringLiteral("效果"));
    auto *black = new QWidget(this);
    black->setObjectName(QStringLiteral("Panel1"));
    black->setAutoFillBackground(true);
    QPalette dark = black->palette();
    dark.setColor(QPalette::Window, Qt::black);
    black->setPalette(dark);
    m_panel = new BarsPanel(m_bars, black);
    auto *inner = new QVBoxLayout(black);
    inner->setContentsMargins(4, 4, 4, 4);
    inner->addWidget(m_panel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(black);
    // The panel's 47-pixel minimum plus the inner 4-pixel margins above and below.
    setFixedHeight(47 + 8);

    m_fall.setInterval(100);
    connect(&m_fall, &QTimer::timeout, this, &EffectsStrip::decay);
    if (m_spectrum)
        connect(m_spectrum, &SoundSpectrum::levels, this, &EffectsStrip::takeLevels);
}

void EffectsStrip::toggle()
{
    if (isVisible()) {
        hide();
        return;
    }
    follow();
    show();
    // The frame around it is known once it is shown.
    follow();
}

void EffectsStrip::follow()
{
    const QRect main = m_mainWindow->frameGeometry();
    // The height of the title bar and borders, as the difference between the outer and the client
    // height.
    const int frame = frameGeometry().height() - geometry().height();
    // Puts the bottom of the strip's outer frame on the top of the main window's frame.
    int top = main.top() - height() - frame;
    // Above a maximised window there is no room: it stays on the screen, over the window's top.
    if (const QScreen *screen = m_mainWindow->screen())
        top = qMax(top, screen->availableGeometry().top());
    // The client width loses the side borders, so the outer width matches the main window's outer
    // width.
    resize(main.width() - (frameGeometry().width() - geometry().width()), height());
    move(main.left(), top);
}

void EffectsStrip::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_spectrum)
        m_spectrum->setActive(true);
    m_sinceLevels.start();
    m_fall.start();
}

void EffectsStrip::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_spectrum)
        m_spectrum->setActive(false);
    m_fall.stop();
    m_bars.fill(0.0f);
}

void EffectsStrip::takeLevels(const QVector<float> &levels)
{
    // Levels arriving while hidden are dropped, so the bars zeroed in hideEvent stay zero.
    if (!isVisible())
        return;
    // Only the common length is copied: extra levels are ignored, and missing ones leave the
    // earlier values.
    for (int i = 0; i < m_bars.size() && i < levels.size(); ++i)
        m_bars[i] = qBound(0.0f, levels.at(i), 1.0f);
    m_sinceLevels.restart();
    m_panel->update();
}

void EffectsStrip::decay()
{
    // Nothing heard for a while (the sound stopped): the bars fall.
    if (m_sinceLevels.elapsed() < 300)
        return;
    bool any = false;
    for (float &bar : m_bars) {
        // Each 100 ms tick keeps 60%: a full bar goes 0.6, 0.36, … and drops below 0.01 on the
        // tenth tick, about a second, when it snaps to zero.
        bar *= 0.6f;
        if (bar < 0.01f)
            bar = 0.0f;
        any = any || bar > 0.0f;
    }
    // Repaints only while some bar is still above zero.
    if (any)
        m_panel->update();
}

} // namespace belvox
