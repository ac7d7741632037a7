// Replacement files. The new contents are written into a file of the
// destination's folder that has no name yet, open to its owner alone. The
// commit links the complete file to the destination's name when nothing has
// that name; otherwise it syncs the file, gives it the destination's owner,
// attributes and permissions, then a hidden name, and renames that over the
// destination at once. So the destination is at every moment either its old
// self (or nothing) or the complete new file.
//
// - The nameless file is made with O_TMPFILE, or is a hidden .wexlor-*.tmp
//   where the file system has none. The commit closes it first (so gathered
//   writes land or fail there, while a second descriptor keeps the file). A
//   link never replaces a name that appeared meanwhile; the hidden name lives
//   only between the two calls that give it and rename it. A file not
//   committed is discarded.
// - The file is made 0600 (owner only; a FUSE or network folder's hidden file
//   included) and gets its final metadata at the commit, in this order: owner
//   and group (fchown, where allowed), every extended attribute of the old
//   file the process may set (ACLs are system.posix_acl_* attributes, copied
//   as such with listxattr, getxattr and fsetxattr), then all mode bits with
//   fchmod (set-ID and sticky included, last because fchown clears set-ID).
// - A new destination takes the input's permission bits under the umask
//   (CreateReplacementFile's model, the input's handle).
// - The file is made, linked and renamed with the *at calls in the folder the
//   destination's name led to when it was made, kept as a descriptor until
//   the commit; a destination reached through a link is replaced in its
//   target's folder, and the link stays.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/base/ending_signals.h"
#include "platform/posix/base/last_error.h"
#include "platform/posix/files/files.h"
#include "platform/posix/files/path_walk.h"
#include "platform/posix/files/replacement_files.h"
#include "platform/posix/posix_platform.h"

namespace posix {

using namespace win;

namespace {

// A replacement file that has a name in its folder and is not the
// destination yet: a hidden stand-in on a file system without O_TMPFILE,
// or any replacement between its link and its rename. The signal handlers
// read these, so they are plain memory written before `used` is set.
struct NamedReplacement {
  volatile sig_atomic_t used = 0;
  int fd = -1;  // open and uncommitted; -1 once the commit has it
  int folder = -1;  // the folder's descriptor, held by the file's Destination
  char name[NAME_MAX + 1] = {};
};

// Where a replacement file goes: the folder the destination's name led to
// when the file was made, and the name's last part there. The commit puts
// the file there and nowhere else, so a path of any length can be replaced,
// and a link changed in the meantime is not followed anew.
struct Destination {
  int folder = -1;
  std::string last;
};
std::map<int, Destination> destinations;  // by the replacement file's descriptor

void Close(Destination& destination) {
  if (destination.folder >= 0) close(destination.folder);
  destination.folder = -1;
}

constexpr int kNamedSlots = 4;
NamedReplacement named_replacements[kNamedSlots];
bool named_from_the_start = false;

constexpr int kNameTries = 64;

// Until it is complete, nobody but its owner may open the new file: the
// destination's permissions come with the commit.
constexpr mode_t kPrivate = S_IRUSR | S_IWUSR;

// What the commit gives a file that finds no destination: the permission
// bits of the file it was made from, under the umask.
struct NewMode {
  int fd = -1;
  mode_t mode = 0;
};
std::vector<NewMode> new_modes;

mode_t Umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

void ForgetNewMode(int fd) {
  for (auto at = new_modes.begin(); at != new_modes.end(); ++at) {
    if (at->fd == fd) {
      new_modes.erase(at);
      return;
    }
  }
}

mode_t TakeNewMode(int fd) {
  mode_t mode = 0666 & ~Umask();
  for (const NewMode& known : new_modes) {
    if (known.fd == fd) mode = known.mode;
  }
  ForgetNewMode(fd);
  return mode;
}

// The extended attributes of `path`, its ACLs among them, onto `fd`: each
// one the file system and the process's rights allow; the rest stay behind.
void CopyAttributes(const std::string& path, int fd) {
  std::vector<char> names(1024);
  ssize_t length;
  for (;;) {
    length = listxattr(path.c_str(), names.data(), names.size());
    if (length >= 0) break;
    if (errno != ERANGE) return;
    const ssize_t needed = listxattr(path.c_str(), nullptr, 0);
    if (needed <= 0) return;
    names.resize(static_cast<std::size_t>(needed) + 64);
  }
  std::vector<char> value;
  for (ssize_t at = 0; at < length;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<std::size_t>(size) + 1);
    size = getxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) continue;
    if (fsetxattr(fd, name, value.data(), static_cast<std::size_t>(size), 0) != 0) {
      // Not this process's to give (trusted.*, security.*), or not kept by
      // the file system: the new file goes without it.
    }
  }
}

// Gives the complete file `fd` what the destination `name` in `folder` had
// (`old`), or, where there was none, the mode a new file takes. Owner
// first, since a change of owner clears the set-ID bits; the ACL with the
// other attributes; the permission bits last, which also fit the ACL's mask
// to them.
void TakeMetadata(int fd, int folder, const std::string& name, const struct stat* old,
                  mode_t new_mode) {
  if (old == nullptr) {
    if (fchmod(fd, new_mode) != 0) {
      // The file stays private to its owner: nothing is lost.
    }
    return;
  }
  if (fchown(fd, old->st_uid, old->st_gid) != 0) {
    // An owner or group this process may not give: the file stays its own.
  }
  CopyAttributes(DescriptorPath(folder) + "/" + name, fd);
  if (fchmod(fd, old->st_mode & 07777) != 0) {
    // As above: private is the safe side.
  }
}

bool ExistingFile(int folder, const std::string& name, struct stat* old) {
  return fstatat(folder, name.c_str(), old, 0) == 0 && S_ISREG(old->st_mode);
}

NamedReplacement* Claim(int folder, const std::string& name, int fd) {
  if (name.size() > NAME_MAX) return nullptr;
  for (NamedReplacement& slot : named_replacements) {
    if (slot.used != 0) continue;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.folder = folder;
    slot.fd = fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    return &slot;
  }
  return nullptr;
}

NamedReplacement* SlotOf(int fd) {
  for (NamedReplacement& slot : named_replacements) {
    if (slot.used != 0 && slot.fd == fd) return &slot;
  }
  return nullptr;
}

void Release(NamedReplacement* slot) {
  if (slot == nullptr) return;
  slot->used = 0;
  slot->fd = -1;
}

// The name goes with its slot, with no signal in between.
void RemoveName(NamedReplacement* slot) {
  if (slot == nullptr) return;
  SignalsHeld held;
  unlinkat(slot->folder, slot->name, 0);
  Release(slot);
}

bool Descriptor(HANDLE handle, int* fd) {
  if (handle < 0 || handle > INT_MAX) return false;
  *fd = static_cast<int>(handle);
  return true;
}

// A hidden name that is unlikely to be taken in its folder; the callers
// create it exclusively and try again when it is.
std::string HiddenName() {
  static unsigned counter = 0;
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long long mixed = static_cast<unsigned long long>(now.tv_nsec) ^
                                     (static_cast<unsigned long long>(getpid()) << 20) ^
                                     (static_cast<unsigned long long>(++counter) << 40);
    std::memcpy(random, &mixed, sizeof random);
  }
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".wexlor-";
  for (unsigned char byte : random) name += kLetters[byte % 36];
  return name + ".tmp";
}

DWORD FolderError(int error) {
  return error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error);
}

// The stand-in for O_TMPFILE: a hidden file that is removed again unless it
// is committed.
int CreateNamed(int folder) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const std::string name = HiddenName();
    SignalsHeld held;
    int fd;
    do {
      fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kPrivate);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (Claim(folder, name, fd) == nullptr) {
      unlinkat(folder, name.c_str(), 0);
      close(fd);
      errno = EMFILE;
      return -1;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives the nameless file `fd` the name `name` in `folder`; fails with
// EEXIST when something has that name, which the link never replaces.
bool LinkAs(int fd, const std::string& self, int folder, const std::string& name) {
  if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Without /proc, the same link straight from the descriptor.
  if (errno == ENOENT) return linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
  return false;
}

// Gives the nameless file `fd` a hidden name in `folder`, remembered so
// that the name goes if the process ends before the rename.
NamedReplacement* Link(int fd, int folder) {
  const std::string self = DescriptorPath(fd);
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const std::string name = HiddenName();
    SignalsHeld held;
    if (!LinkAs(fd, self, folder, name)) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    NamedReplacement* slot = Claim(folder, name, -1);
    if (slot == nullptr) {
      unlinkat(folder, name.c_str(), 0);
      errno = EMFILE;
    }
    return slot;
  }
  errno = EEXIST;
  return nullptr;
}

}  // namespace

void RemoveUncommittedReplacements() noexcept {
  for (NamedReplacement& slot : named_replacements) {
    if (slot.used != 0) unlinkat(slot.folder, slot.name, 0);
  }
}

// However the process ends, the names go.
[[maybe_unused]] const bool kRemovedAtTheEnd = AddEndCleanup(RemoveUncommittedReplacements);

bool ForgetReplacement(int fd) noexcept {
  ForgetNewMode(fd);
  NamedReplacement* slot = SlotOf(fd);
  RemoveName(slot);
  const auto destination = destinations.find(fd);
  if (destination == destinations.end()) return slot != nullptr;
  Close(destination->second);
  destinations.erase(destination);
  return true;
}

void UseNamedReplacementFiles(bool named) { named_from_the_start = named; }

HANDLE PosixPlatform::CreateReplacementFile(const WCHAR* destination, HANDLE model) {
  if (destination == nullptr) {
    LastError() = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string_view wide(destination);
  if (wide.empty() || wide.back() == u'/') {
    LastError() = ERROR_INVALID_NAME;
    return INVALID_HANDLE_VALUE;
  }
  // A link is followed to the file it names, which is replaced in its own
  // folder; the link stays as it is.
  Place place;
  if (!files_->Reach(wide, true, &place)) return INVALID_HANDLE_VALUE;
  struct stat old {};
  const bool existing = Files::StatOf(place, &old);
  // Devices and folders are never replaced by a file, nor is a file
  // reached through a link of /proc (/dev/stdout): it is written where it
  // is, as a redirection of the shell writes it.
  if (place.object() >= 0 || (existing && !S_ISREG(old.st_mode))) {
    LastError() = ERROR_NOT_SUPPORTED;
    return INVALID_HANDLE_VALUE;
  }
  const int folder = place.folder();
  // In a folder with the sticky bit (/tmp) only the owners of the file or
  // of the folder may rename over the file; for anyone else the folder
  // takes no replacement, though the file itself may be writable.
  struct stat holder {};
  const uid_t user = existing ? geteuid() : 0;
  if (existing && user != 0 && old.st_uid != user && fstat(folder, &holder) == 0 &&
      (holder.st_mode & S_ISVTX) != 0 && holder.st_uid != user) {
    LastError() = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  int fd = -1;
  if (!named_from_the_start) {
    do {
      fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivate);
    } while (fd < 0 && errno == EINTR);
  }
  // Kernels and file systems without O_TMPFILE say so in several ways.
  if (fd < 0 && (named_from_the_start || errno == EOPNOTSUPP || errno == EISDIR ||
                 errno == EINVAL || errno == ENOSYS)) {
    fd = CreateNamed(folder);
  }
  if (fd < 0) {
    LastError() = FolderError(errno);
    return INVALID_HANDLE_VALUE;
  }
  files_->Opened(fd, S_IFREG, 0, O_WRONLY);
  destinations[fd] = Destination{place.TakeFolder(), place.last()};
  // Should no destination be there at the commit, the file takes the
  // permission bits of the file it is made from, as a copy does.
  ForgetNewMode(fd);
  struct stat source {};
  int model_fd;
  if (Descriptor(model, &model_fd) && fstat(model_fd, &source) == 0 && S_ISREG(source.st_mode)) {
    new_modes.push_back({fd, static_cast<mode_t>(source.st_mode & 0777 & ~Umask())});
  }
  LastError() = ERROR_SUCCESS;
  return fd;
}

BOOL PosixPlatform::CommitReplacementFile(HANDLE file, const WCHAR* destination) {
  int fd;
  if (!Descriptor(file, &fd)) {
    LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  NamedReplacement* slot = SlotOf(fd);
  const mode_t new_mode = TakeNewMode(fd);
  const auto found = destinations.find(fd);
  if (destination == nullptr || *destination == u'\0' || found == destinations.end()) {
    CloseHandle(file);  // discarded, its name with it
    LastError() = found == destinations.end() ? ERROR_INVALID_HANDLE : ERROR_INVALID_NAME;
    return FALSE;
  }
  // The place the file was made for; its folder stays open to the end.
  Destination place = found->second;
  destinations.erase(found);
  struct Closer {
    Destination& place;
    ~Closer() { Close(place); }
  } closer{place};
  const int folder = place.folder;
  const std::string& name = place.last;
  if (slot != nullptr) slot->fd = -1;  // the commit has it now; closing it keeps the name

  // The file is closed before it takes the destination's place: the
  // platform's own close writes whatever was still held back, and the file
  // system tells there of a write that failed. A second descriptor keeps the
  // file, still nameless, for the steps after.
  DWORD error = ERROR_SUCCESS;
  const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) error = ErrorFromErrno(errno);
  if (CloseHandle(file) == FALSE && error == ERROR_SUCCESS) error = LastError();

  struct stat old {};
  bool existing = error == ERROR_SUCCESS && ExistingFile(folder, name, &old);
  if (error == ERROR_SUCCESS && slot == nullptr && !existing) {
    // Where nothing has the destination's name, the link to it is the
    // whole commit, in one step, with nothing left to undo. A link never
    // replaces a name: a destination that appeared since the look fails
    // it and is replaced as any other.
    TakeMetadata(kept, folder, name, nullptr, new_mode);
    if (LinkAs(kept, DescriptorPath(kept), folder, name)) {
      close(kept);
      LastError() = ERROR_SUCCESS;
      return TRUE;
    }
    if (errno != EEXIST) error = ErrorFromErrno(errno);
    existing = error == ERROR_SUCCESS && ExistingFile(folder, name, &old);
  }
  // An existing destination's data is at stake: the new data is on the
  // disk before the file has a name, and the rename follows at once.
  if (error == ERROR_SUCCESS && existing && fdatasync(kept) != 0) {
    error = errno == EIO ? ERROR_WRITE_FAULT : ErrorFromErrno(errno);
  }
  if (error == ERROR_SUCCESS) {
    TakeMetadata(kept, folder, name, existing ? &old : nullptr, new_mode);
    if (slot == nullptr) {
      slot = Link(kept, folder);
      if (slot == nullptr) error = ErrorFromErrno(errno);
    }
  }
  if (kept >= 0) close(kept);
  if (error == ERROR_SUCCESS) {
    SignalsHeld held;
    if (renameat(folder, slot->name, folder, name.c_str()) == 0) {
      Release(slot);
      LastError() = ERROR_SUCCESS;
      return TRUE;
    }
    error = ErrorFromErrno(errno);
  }
  RemoveName(slot);
  LastError() = error;
  return FALSE;
}

}  // namespace posix
