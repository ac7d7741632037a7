// Replacement files on Linux: the new contents of a destination are written
// into a file of the destination's folder that has no name (O_TMPFILE), so
// that nothing of it is left when the process ends before the commit, even
// by SIGKILL. Where the file system cannot make such a file, a hidden file
// with a name of its own stands in; the names of those go when the process
// ends.
#pragma once

#include <climits>
#include <csignal>
#include <map>
#include <string>

#include <sys/types.h>

namespace posix {

// What the replacement files not yet committed need, owned by the platform
// (PosixPlatform::CreateReplacementFile and CommitReplacementFile, in
// replacement_files.cpp, are its users). It is one of the end cleanups
// (base/ending_signals.h) from its construction to its destruction.
class ReplacementFiles {
 public:
  // A replacement file that has a name in its folder and is not the
  // destination yet: a hidden stand-in on a file system without O_TMPFILE,
  // or any replacement between its link and its rename. The signal handlers
  // read these, so they are plain memory written before `used` is set.
  struct Named {
    volatile sig_atomic_t used = 0;
    int fd = -1;      // open and uncommitted; -1 once the commit has it
    int folder = -1;  // the folder's descriptor, held by the file's Destination
    char name[NAME_MAX + 1] = {};
  };

  // Where a replacement file goes: the folder the destination's name led to
  // when the file was made, the name's last part there, and the file that
  // had that name then (-1 when none had). The commit puts the file there
  // and nowhere else, so a path of any length can be replaced, and a link
  // changed in the meantime is not followed anew.
  struct Destination {
    int folder = -1;
    std::string last;
    int checked = -1;
    // The permission bits a new destination is made with.
    mode_t new_mode = 0;
  };

  ReplacementFiles();
  // The names of the files still uncommitted go, as at the process's end:
  // once this is gone no end cleanup can reach them.
  ~ReplacementFiles();
  ReplacementFiles(const ReplacementFiles&) = delete;
  ReplacementFiles& operator=(const ReplacementFiles&) = delete;

  // Removes the names of the replacement files not yet committed. Only
  // async-signal-safe calls: the end cleanups run in the handlers of the
  // signals that end the process, and when the process ends.
  void RemoveUncommitted() noexcept;

  // For CloseHandle: when `fd` is an uncommitted replacement file, it is
  // forgotten, and its name goes when it has one. True when `fd` was one.
  bool ForgetReplacement(int fd) noexcept;

  // For tests: replacement files get a name from the start, as on a file
  // system without O_TMPFILE.
  void UseNamedReplacementFiles(bool named) { named_from_the_start_ = named; }
  bool named_from_the_start() const { return named_from_the_start_; }

  // The file `fd` is made for `destination`.
  void Keep(int fd, Destination destination);
  bool Has(int fd) const { return destinations_.count(fd) != 0; }
  // The destination of `fd`, which Has; `fd` is no replacement file after.
  Destination Take(int fd);

  // The slot of `fd` while it has a name and is uncommitted; null if none.
  Named* SlotOf(int fd) noexcept;
  // A hidden file in `folder` that is removed again unless it is committed:
  // the stand-in for O_TMPFILE. -1 with errno set.
  int CreateNamed(int folder);
  // Gives the nameless file `fd` a hidden name in `folder`, remembered so
  // that the name goes if the process ends before the rename. Null with
  // errno set.
  Named* Link(int fd, int folder);

 private:
  static constexpr int kNamedSlots = 4;

  Named* Claim(int folder, const std::string& name, int fd) noexcept;

  std::map<int, Destination> destinations_;  // by the replacement file's descriptor
  Named named_[kNamedSlots];
  bool named_from_the_start_ = false;
  bool cleanup_added_ = false;
};

}  // namespace posix
