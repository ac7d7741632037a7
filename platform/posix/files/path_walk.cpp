// The walk (path_walk.h says why): from a folder descriptor, one part at a
// time, with O_PATH, fstatat and readlinkat; links are followed as the kernel
// follows them, at most 40, with the rule of fs.protected_symlinks applied
// here. A link in /proc is left to the kernel, which alone can follow it to a
// pipe or a nameless file. The look, the open (openat with O_NOFOLLOW on the
// last part) and the replacement then work on the folder the walk reached, so
// they agree on the file and no path is too long.
//
// The descriptors open at start-up are listed by /proc/self/fd, one look;
// where /proc is hidden, found by poll in pieces up to the limit of open
// files (at most 65536). poll cannot see an O_PATH descriptor, so there one
// counts as not passed, and so does one beyond 65535: its name reaches
// nothing, the safe side.
// A link of /proc named N is the program's own descriptor when N is open now
// but was not at start-up and holds the very file the link led to: a link of
// another process's table that happens to hold the same file as one of
// ours is refused too, also the safe side.
#include "platform/posix/files/path_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace posix {

namespace {

// As many links as the kernel follows in one walk.
constexpr int kMostLinks = 40;

// The descriptors open at start-up, in order.
std::vector<int> caller_descriptors;

// A part of /proc that is a descriptor's number, and so the link of a
// descriptor table: N alone, with no sign, no leading zero.
int DescriptorNumber(const std::string& part) {
  if (part.empty() || part.size() > 9 || (part[0] == '0' && part.size() > 1)) return -1;
  int number = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

// Whether the link `part` of /proc, which the kernel led to `object`, is one
// of this process's own descriptors that the caller never passed.
bool OwnDescriptor(const std::string& part, int object) {
  const int number = DescriptorNumber(part);
  if (number < 0 || IsCallerDescriptor(number)) return false;
  struct stat mine {};
  // Not open here: the link is another process's.
  if (fstat(number, &mine) != 0) return false;
  struct stat reached {};
  if (fstat(object, &reached) != 0) return true;
  return mine.st_dev == reached.st_dev && mine.st_ino == reached.st_ino;
}

int OpenFolder(int at, const char* name) {
  int fd;
  do {
    fd = openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The parts of `path` in front of those still to walk. A path that ends
// in "/" names a folder: its last part is the folder itself, ".".
void PushParts(std::string_view path, std::deque<std::string>* parts) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) found.emplace_back(path.substr(at, end - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  if (!path.empty() && path.back() == '/') found.emplace_back(".");
  parts->insert(parts->begin(), found.begin(), found.end());
}

bool ReadLink(int folder, const std::string& name, std::string* target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      target->assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The rule of fs.protected_symlinks, for a link of `owner` in `folder`.
bool MayFollow(int folder, uid_t owner) {
  if (owner == geteuid()) return true;
  struct stat place {};
  if (fstat(folder, &place) != 0) return false;
  const bool open_to_all = (place.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !open_to_all || place.st_uid == owner;
}

// A link of /proc stands for an open file, which its text need not name
// (a pipe, a deleted file): only the kernel can follow it.
bool InProc(int folder) {
  struct statfs system {};
  return fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

namespace {

// The listing of /proc/self/fd, where /proc is there: exact, and one look.
bool ListedByProc(std::vector<int>* found) {
  int fd;
  do {
    fd = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct statfs system {};
  DIR* folder = fstatfs(fd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC ? fdopendir(fd) : nullptr;
  if (folder == nullptr) {
    close(fd);
    return false;
  }
  while (const dirent* entry = readdir(folder)) {
    const int number = DescriptorNumber(entry->d_name);
    if (number >= 0 && number != fd) found->push_back(number);
  }
  closedir(folder);
  std::sort(found->begin(), found->end());
  return true;
}

// Without /proc: poll in pieces, which marks every number that is no
// descriptor; up to the limit of open files, at most 65536.
void FoundByPoll(std::vector<int>* found) {
  rlimit limit{};
  long most = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    most = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1u << 16));
  } else if (limit.rlim_cur == RLIM_INFINITY) {
    most = 1L << 16;
  }
  constexpr int kPiece = 1024;
  pollfd piece[kPiece];
  for (long first = 0; first < most; first += kPiece) {
    const int count = static_cast<int>(std::min<long>(kPiece, most - first));
    for (int i = 0; i < count; ++i) piece[i] = {static_cast<int>(first + i), 0, 0};
    int ready;
    do {
      ready = poll(piece, static_cast<nfds_t>(count), 0);
    } while (ready < 0 && errno == EINTR);
    for (int i = 0; i < count; ++i) {
      const bool there = ready < 0 ? fcntl(piece[i].fd, F_GETFD) != -1
                                   : (piece[i].revents & POLLNVAL) == 0;
      if (there) found->push_back(piece[i].fd);
    }
  }
}

}  // namespace

void NoteCallerDescriptors() {
  caller_descriptors.clear();
  if (!ListedByProc(&caller_descriptors)) {
    caller_descriptors.clear();
    FoundByPoll(&caller_descriptors);
  }
}

bool IsCallerDescriptor(int fd) {
  return std::binary_search(caller_descriptors.begin(), caller_descriptors.end(), fd);
}

Place::~Place() {
  if (folder_ >= 0) close(folder_);
  if (object_ >= 0) close(object_);
  if (link_folder_ >= 0) close(link_folder_);
}

Place::Place(Place&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      last_(std::move(other.last_)),
      object_(std::exchange(other.object_, -1)),
      link_folder_(std::exchange(other.link_folder_, -1)) {}

Place& Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    if (folder_ >= 0) close(folder_);
    if (object_ >= 0) close(object_);
    if (link_folder_ >= 0) close(link_folder_);
    folder_ = std::exchange(other.folder_, -1);
    last_ = std::move(other.last_);
    object_ = std::exchange(other.object_, -1);
    link_folder_ = std::exchange(other.link_folder_, -1);
  }
  return *this;
}

int Place::TakeFolder() { return std::exchange(folder_, -1); }

int WalkPath(const std::string& path, bool follow_last, Place* place) {
  if (path.empty()) return ENOENT;
  std::deque<std::string> parts;
  PushParts(path, &parts);
  if (parts.empty()) parts.emplace_back(".");  // "/" itself
  int folder = OpenFolder(AT_FDCWD, path.front() == '/' ? "/" : ".");
  if (folder < 0) return errno;
  const auto fail = [&folder](int error) {
    close(folder);
    return error;
  };
  const auto move_to = [&folder](int next) {
    close(folder);
    folder = next;
  };
  int links = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    const auto settle = [&] {
      *place = Place();
      place->folder_ = folder;
      place->last_ = part;
      return 0;
    };
    if (last && !follow_last) return settle();
    struct stat info {};
    if (fstatat(folder, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // A last part that is not there yet is a place all the same: an open
      // may make it.
      if (errno == ENOENT && last) return settle();
      return fail(errno);
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMostLinks) return fail(ELOOP);
      if (!MayFollow(folder, info.st_uid)) return fail(EACCES);
      if (InProc(folder)) {
        int object;
        do {
          object = openat(folder, part.c_str(), O_PATH | O_CLOEXEC);
        } while (object < 0 && errno == EINTR);
        if (object < 0) return fail(errno);
        if (OwnDescriptor(part, object)) {
          close(object);
          return fail(EBADF);
        }
        if (last) {
          *place = Place();
          place->object_ = object;
          place->link_folder_ = folder;
          place->last_ = part;
          return 0;
        }
        struct stat reached {};
        if (fstat(object, &reached) != 0 || !S_ISDIR(reached.st_mode)) {
          close(object);
          return fail(ENOTDIR);
        }
        move_to(object);
        continue;
      }
      std::string target;
      if (!ReadLink(folder, part, &target)) return fail(errno);
      if (target.empty()) return fail(ENOENT);
      PushParts(target, &parts);
      if (target.front() == '/') {
        const int root = OpenFolder(AT_FDCWD, "/");
        if (root < 0) return fail(errno);
        move_to(root);
      }
      if (parts.empty()) parts.emplace_back(".");  // a link to "/"
      continue;
    }
    if (last) return settle();
    if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
    const int next = OpenFolder(folder, part.c_str());
    if (next < 0) return fail(errno);
    move_to(next);
  }
  // Not reached: the last part always ends the walk.
  return fail(ENOENT);
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace posix
