// Looking at a program a test runs from outside: how far it has read a
// file, whether it runs in the foreground, and stopping it in the middle of
// its reading.
#pragma once

#include <sys/types.h>

#include <string>

#include "pty_harness.h"

namespace e2e {

// How far the process has read the file at `path`: the offset of the
// descriptor it has on it, or -1 while it has none.
long long ReadOffset(pid_t pid, const std::string& path);
// The process whose working folder is `folder`: the program a test runs.
pid_t ProgramIn(const std::string& folder);
// Whether the process runs, not stopped, as its terminal's foreground job.
bool InTheForeground(pid_t pid);
// Stops a program running in the terminal once it has begun to read
// `path` and before it has read all of it: stopped and let go again in
// turn until then. False when the program ended first.
bool StopWhileReading(PtyRun& run, const std::string& folder, const std::string& path,
                      long long size);

}  // namespace e2e
