#pragma once

#include <QString>

namespace belvox {

// Folder scans lower-case the paths they find, as the play list shows them. On a file system
// that tells letter case apart such a path may name no file; this finds the file it stands
// for by matching every part of the path without regard to case. A path that exists as given
// is returned unchanged, and so is one that matches nothing.
QString existingPathIgnoringCase(const QString &path);

} // namespace belvox
