// Where a name leads. Every call of the file layer that takes a name walks
// it here, one part at a time, so that the existence check, the same-file
// check, the open and the replacement all reach the same file, through a
// descriptor of its folder, whatever the length of the whole path.
//
// Links are followed as the kernel follows them, with one rule the kernel
// applies only where fs.protected_symlinks is on: in a sticky folder that
// everyone may write (/tmp), a link is followed only when it belongs to
// this user or to the folder's owner. Anyone could have planted another.
//
// And one rule of the program's own: a link of this process's descriptor
// table (/dev/fd/N, /proc/self/fd/N, /proc/<pid>/fd/N, and every link that
// ends there) leads somewhere only when N was open when the process
// started, a descriptor its caller passed. The others are the program's own
// files (the input, the terminal, the walk's folders); no name reaches them.
#pragma once

#include <string>

namespace posix {

// Notes which descriptors are open: called once, at start-up, before the
// process opens anything of its own.
void NoteCallerDescriptors();
// Whether `fd` was open when NoteCallerDescriptors ran.
bool IsCallerDescriptor(int fd);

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
  // With an object: the folder of /proc whose link (`last`) led to it,
  // through which it is opened anew, since the object's own link in
  // /proc/self/fd may be hidden (a proc file system mounted elsewhere).
  int link_folder() const { return link_folder_; }

  // Takes the folder's descriptor away, for a caller that keeps it longer.
  int TakeFolder();

 private:
  friend int WalkPath(const std::string& path, bool follow_last, Place* place);
  int folder_ = -1;
  std::string last_;
  int object_ = -1;
  int link_folder_ = -1;
};

// Walks `path` (absolute, or from the working folder). `follow_last`: a
// link at the end is followed too (it is not when the link itself is
// meant). 0 with `place` filled, or the errno of the walk: ENOENT or
// ENOTDIR for a folder on the way that is missing or no folder, ELOOP for
// too many links, EACCES for a link the rule above does not follow, EBADF
// for a link to one of the program's own descriptors.
int WalkPath(const std::string& path, bool follow_last, Place* place);

// The path by which a descriptor may be opened anew with other flags.
std::string DescriptorPath(int fd);

}  // namespace posix
