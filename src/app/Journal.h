#pragma once

namespace belvox {

// Whether standard error is the systemd journal (a service's output: $JOURNAL_STREAM names
// the device and inode of the stream that standard error is).
bool standardErrorIsTheJournal();

// The pattern of the program's messages on standard error: with the time first, or, into the
// journal (which stamps every line itself), with the priority that journalctl -p filters on.
const char *messagePattern(bool intoTheJournal);

} // namespace belvox
