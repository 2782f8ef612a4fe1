/*
 * Serves as an event filter for each widget passed to watch and turns keys into calls on the track
 * player and the source loader. A ShortcutOverride for one of its keys is accepted so that widget
 * shortcuts such as select all do not take it, and the KeyPress that follows reaches handleKey.
 * handleKey reports whether the key was one of its own, and only such keys are consumed.
 */
#include "PlayerKeys.h"

#include "ErrorReport.h"
#include "common/ChooserFilters.h"
#include "playback/Playback.h"
#include "playback/SourceLoader.h"
#include "playback/TrackPlayer.h"
#include "store/TodaySchedule.h"

#include <QKeyEvent>

namespace belvox {

PlayerKeys::PlayerKeys(Playback &playback, TodaySchedule &today, Prompts &prompts, QObject *parent)
    : QObject(parent), m_playback(playback), m_today(today), m_prompts(prompts)
{
}

void PlayerKeys::watch(QObject *widget)
{
    // One filter object can watch any number of widgets; each sends its events here before
    // handling them.
    widget->installEventFilter(this);
}

void PlayerKeys::openFile()
{
    const QString path = m_prompts.chooseOpenFile(QStringLiteral("打开"), soundOrSongListFilter());
    if (path.isEmpty())
        return;
    m_playback.trackPlayer().openAndPlay(path);
}

bool PlayerKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is dropped so keypad Enter, which carries it, compares equal to a plain
        // Enter.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (event->type() == QEvent::ShortcutOverride) {
            // Keep Ctrl+A, Ctrl+C ... from the widgets' own shortcuts (select all, copy).
            const bool ours = (mods == Qt::ControlModifier &&
                               QList<int>{Qt::Key_A, Qt::Key_C, Qt::Key_L, Qt::Key_N, Qt::Key_O,
                                          Qt::Key_P, Qt::Key_T, Qt::Key_K}
                                   .contains(key->key())) ||
                              (mods == Qt::NoModifier &&
                               (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Return ||
                                key->key() == Qt::Key_Enter));
            // Accepting the override tells Qt to deliver the key as an ordinary key press rather
            // than to a shortcut; returning false lets that press come back through this filter.
            if (ours)
                event->accept();
            return false;
        }
        // true swallows the key; any other key goes to the base filter and on to the widget.
        if (handleKey(key->key(), mods))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

bool PlayerKeys::handleKey(int key, Qt::KeyboardModifiers mods)
{
    TrackPlayer &player = m_playback.trackPlayer();
    SourceLoader &loader = m_playback.loader();
    // Exact comparison: Shift+Delete or Shift+Enter are not ours and fall through.
    if (mods == Qt::NoModifier) {
        switch (key) {
        case Qt::Key_Delete:
            loader.clearPlayList();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            player.playOrResume();
            return true;
        default:
            return false;
        }
    }
    // Ctrl combined with Shift or Alt is rejected here.
    if (mods != Qt::ControlModifier)
        return false;
    switch (key) {
    case Qt::Key_A:
        reportIfFailed(m_prompts, loader.addTodaysFiles(m_today.rows()));
        return true;
    case Qt::Key_C:
        player.stop();
        return true;
    case Qt::Key_L:
        player.playPrevious();
        return true;
    case Qt::Key_N:
        player.playNext();
        return true;
    case Qt::Key_O:
        openFile();
        return true;
    case Qt::Key_P:
        player.pause();
        return true;
    case Qt::Key_T:
        emit effectsStripToggled();
        return true;
    case Qt::Key_K: // the control window is not part of this program
        return true;
    default:
        return false;
    }
}

} // namespace belvox
