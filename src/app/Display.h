#pragma once

#include <QtGlobal>

namespace belvox {

// Whether a window can be shown. Qt ends the process (abort) when it cannot reach its display,
// so the display the environment names is tried first: a local X display must accept a
// connection on its socket, an X display on another host on its TCP port (6000 + number).
// Other platforms (offscreen, Wayland) are left to Qt.
bool displayAvailable();

// While it lives, a fatal message from Qt (it cannot use the display after all: refused
// credentials, a server that went away) ends the program with "no display" and status 1
// instead of an abort. For the construction of the application object.
class NoDisplayExit
{
public:
    NoDisplayExit();
    ~NoDisplayExit();
    NoDisplayExit(const NoDisplayExit &) = delete;
    NoDisplayExit &operator=(const NoDisplayExit &) = delete;

private:
    QtMessageHandler m_previous;
};

// What the program says, on standard error, when there is no display.
extern const char *const kNoDisplayMessage;

} // namespace belvox
