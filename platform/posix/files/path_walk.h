// Where a name leads. Every call of the file layer that takes a name walks
// it here, one part at a time, so that the existence check, the same-file
// check, the open and the replacement all reach the same file, through a
// descriptor of its folder, whatever the length of the whole path.
//
// Links are followed as the kernel follows them, with one rule the kernel
// applies only where fs.protected_symlinks is on: in a sticky folder that
// everyone may write (/tmp), a link is followed only when it belongs to
// this user or to the folder's owner. Anyone could have planted another.
#pragma once

#include <string>

namespace posix {

class Place {
 public:
  Place() = default;
  ~Place();
  Place(Place&& other) noexcept;
  Place& operator=(Place&& other) noexcept;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  // An O_PATH descriptor of the folder that holds `last`; -1 when the name
  // led through a link of /proc to an open file (`object`).
  int folder() const { return folder_; }
  // The name's last part in `folder`: never a link that was to be followed.
  // It need not exist.
  const std::string& last() const { return last_; }
  // An O_PATH descriptor of what a link of /proc (/dev/stdout,
  // /proc/self/fd/N) stands for: a pipe, a terminal, a file that may have
  // no name. -1 otherwise.
  int object() const { return object_; }

  // Takes the folder's descriptor away, for a caller that keeps it longer.
  int TakeFolder();

 private:
  friend int WalkPath(const std::string& path, bool follow_last, Place* place);
  int folder_ = -1;
  std::string last_;
  int object_ = -1;
};

// Walks `path` (absolute, or from the working folder). `follow_last`: a
// link at the end is followed too (it is not when the link itself is
// meant). 0 with `place` filled, or the errno of the walk: ENOENT or
// ENOTDIR for a folder on the way that is missing or no folder, ELOOP for
// too many links, EACCES for a link the rule above does not follow.
int WalkPath(const std::string& path, bool follow_last, Place* place);

// The path by which a descriptor may be opened anew with other flags.
std::string DescriptorPath(int fd);

}  // namespace posix
