#pragma once

#include <QString>

namespace belvox {

// The application's title: the caption of its message boxes and the text of its taskbar entry.
inline QString applicationTitle()
{
    return QStringLiteral("Zuruvaved");
}

} // namespace belvox
