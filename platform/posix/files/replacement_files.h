// Replacement files on Linux: the new contents of a destination are written
// into a file of the destination's folder that has no name (O_TMPFILE), so
// that nothing of it is left when the process ends before the commit, even
// by SIGKILL. Where the file system cannot make such a file, a hidden file
// with a name of its own stands in; the functions here remove those names.
#pragma once

namespace posix {

// Removes the names of the replacement files not yet committed. Only
// async-signal-safe calls: it is one of the end cleanups
// (base/ending_signals.h), which run in the handlers of the signals that
// end the process, and when the process ends.
void RemoveUncommittedReplacements() noexcept;

// For CloseHandle: when `fd` is an uncommitted replacement file with a name,
// the name goes. True when `fd` was one.
bool ForgetReplacement(int fd) noexcept;

// For tests: replacement files get a name from the start, as on a file
// system without O_TMPFILE.
void UseNamedReplacementFiles(bool named);

}  // namespace posix
