// Replacement files. The new contents are written into a file of the
// destination's folder that has no name yet. The commit links the complete
// file to the destination's name when nothing had that name; otherwise it
// syncs the file, gives it the destination's owner, attributes and
// permissions, then a hidden name, and renames that over the destination at
// once. So the destination is at every moment either its old self (or
// nothing) or the complete new file.
//
// - The nameless file is made with O_TMPFILE, or is a hidden .wexlor-*.tmp
//   where the file system has none, or where /proc (through which such a file
//   gets its name) is missing. The commit closes it first (so gathered writes
//   land or fail there, while a second descriptor keeps the file). The hidden
//   name lives only between the two calls that give it and rename it. A file
//   not committed is discarded.
// - The destination is what its name led to when the file was made: that
//   folder, kept as a descriptor, and, when the name had a file, that file,
//   opened then without following a link and held to the commit. Everything
//   the new file takes from it is read from that descriptor, never through
//   the name, and so is nothing else's.
// - A name that had no file is committed so that nothing that appeared there
//   meanwhile (a file, a link, a FIFO) is replaced: linkat, or renameat2 with
//   RENAME_NOREPLACE, which fail on any name; the commit fails and the new
//   text goes. An existing destination is replaced only while its name still
//   holds the file that was held; anything else there is left as it is.
// - A replacement of an existing file is made 0600 (owner only) and gets its
//   final metadata at the commit, in this order: owner and group (fchown,
//   where allowed), every extended attribute of the old file (ACLs are
//   system.posix_acl_* attributes, copied as such with flistxattr, fgetxattr
//   and fsetxattr; an access ACL the old file lacked goes), then all mode bits
//   with fchmod (set-ID and sticky included, last because fchown clears
//   set-ID). An attribute that cannot be given fails the commit: the old file
//   stays, rather than a new one without it.
// - A new destination is created with the input's permission bits (the
//   model's), which the kernel puts under the umask or under the folder's
//   default ACL, as for a copy, and nothing is set after that. Nameless, it
//   is open to nobody in the meantime. A hidden stand-in is made 0600 instead,
//   and at the commit takes what an empty file made then with those bits gets
//   (its mode and access ACL), read off such a file made and removed at once.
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

using Named = ReplacementFiles::Named;
using Destination = ReplacementFiles::Destination;

void Close(Destination& destination) {
  if (destination.folder >= 0) close(destination.folder);
  if (destination.checked >= 0) close(destination.checked);
  destination.folder = -1;
  destination.checked = -1;
}

constexpr int kNameTries = 64;

// Until it is complete, nobody but its owner may open a new file that has a
// name, nor one that replaces another: those permissions come with the
// commit.
constexpr mode_t kPrivate = S_IRUSR | S_IWUSR;

constexpr const char kAccessAcl[] = "system.posix_acl_access";

mode_t Umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// An extended attribute of `fd`, whole; false with errno set.
bool ReadAttribute(int fd, const char* name, std::vector<char>* value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<std::size_t>(size) + 1);
    const ssize_t got = fgetxattr(fd, name, value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // grown meanwhile: asked again
  }
}

// The names of the extended attributes of `fd`; false with errno set.
bool AttributeNames(int fd, std::vector<char>* names) {
  for (;;) {
    const ssize_t needed = flistxattr(fd, nullptr, 0);
    if (needed < 0) return false;
    names->resize(static_cast<std::size_t>(needed) + 1);
    const ssize_t length = flistxattr(fd, names->data(), names->size());
    if (length >= 0) {
      names->resize(static_cast<std::size_t>(length));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Gives `to` the attribute `name` as `value`: set, or there already as it
// is (a security label the file system gave the new file itself).
bool GiveAttribute(int to, const char* name, const std::vector<char>& value) {
  if (fsetxattr(to, name, value.data(), value.size(), 0) == 0) return true;
  const int error = errno;
  std::vector<char> there;
  if (ReadAttribute(to, name, &there) && there == value) return true;
  errno = error;
  return false;
}

// Every extended attribute of `from`, its ACLs among them, onto `to`, both
// descriptors; an access ACL `to` got from its folder and `from` lacks goes.
// False with errno set when one cannot be given or taken away.
bool CopyAttributes(int from, int to) {
  std::vector<char> names;
  if (!AttributeNames(from, &names)) {
    // A file system without attributes has none to lose.
    if (!Unsupported(errno)) return false;
    names.clear();
  }
  bool access_acl = false;
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    if (*name == '\0') continue;
    if (std::strcmp(name, kAccessAcl) == 0) access_acl = true;
    if (!ReadAttribute(from, name, &value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    if (!GiveAttribute(to, name, value)) return false;
  }
  if (!access_acl && fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA &&
      !Unsupported(errno)) {
    return false;
  }
  return true;
}

// Gives the complete file `fd` what the destination held as `checked` has:
// owner first, since a change of owner clears the set-ID bits; the ACL with
// the other attributes; the permission bits last, which also fit the ACL's
// mask to them. False with errno set when an attribute cannot be given.
bool TakeMetadata(int fd, int checked) {
  struct stat old {};
  if (fstat(checked, &old) != 0) return false;
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    // An owner or group this process may not give: the file stays its own.
  }
  if (!CopyAttributes(checked, fd)) return false;
  return fchmod(fd, old.st_mode & 07777) == 0;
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

// What a file made now in `folder` with `mode` gets, as a copy would: an
// empty file made and removed at once, no signal in between. Its mode, and
// its access ACL (empty when it has none). False with errno set.
bool NewFileLooks(int folder, mode_t mode, mode_t* given, std::vector<char>* acl) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const std::string name = HiddenName();
    SignalsHeld held;
    int probe;
    do {
      probe = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     mode);
    } while (probe < 0 && errno == EINTR);
    if (probe < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    unlinkat(folder, name.c_str(), 0);
    struct stat info {};
    bool known = fstat(probe, &info) == 0;
    int error = errno;
    if (known) {
      *given = info.st_mode & 07777;
      acl->clear();
      if (!ReadAttribute(probe, kAccessAcl, acl)) {
        acl->clear();
        known = errno == ENODATA || Unsupported(errno);
        error = errno;
      }
    }
    close(probe);
    errno = error;
    return known;
  }
  errno = EEXIST;
  return false;
}

void Release(Named* slot) {
  if (slot == nullptr) return;
  slot->used = 0;
  slot->fd = -1;
}

// The name goes with its slot, with no signal in between.
void RemoveName(Named* slot) {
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

DWORD FolderError(int error) {
  return error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error);
}

// A nameless file gets its name through its link in /proc; where /proc is
// missing (a chroot, a container, a mount that hides it) only a process
// with CAP_DAC_READ_SEARCH could link it otherwise.
bool Linkable(int fd) {
  struct stat through {};
  struct stat self {};
  return stat(DescriptorPath(fd).c_str(), &through) == 0 && fstat(fd, &self) == 0 &&
         SameFile(through, self);
}

// Gives the nameless file `fd` the name `name` in `folder`; fails with
// EEXIST when something has that name, which the link never replaces.
bool LinkAs(int fd, int folder, const std::string& name) {
  return linkat(AT_FDCWD, DescriptorPath(fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) ==
         0;
}

// Moves the hidden file of `slot` to `name`, which nothing may have: a
// rename that replaces nothing, or where the file system has none, a second
// link and the hidden one removed. False with errno set (EEXIST when
// something has the name).
bool MoveToFreeName(Named* slot, int folder, const std::string& name) {
  SignalsHeld held;
  if (renameat2(folder, slot->name, folder, name.c_str(), RENAME_NOREPLACE) == 0) {
    Release(slot);
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && !Unsupported(errno)) return false;
  if (linkat(folder, slot->name, folder, name.c_str(), 0) != 0) return false;
  unlinkat(folder, slot->name, 0);
  Release(slot);
  return true;
}

// Renames the hidden file of `slot` over `name`, while `name` still holds
// the file `checked`: anything else that took the name since is not
// replaced (EEXIST). The look and the rename are two calls; in a sticky
// folder nobody else can change a name of the user's own between them.
bool MoveOverChecked(Named* slot, int folder, const std::string& name, int checked) {
  SignalsHeld held;
  struct stat there {};
  struct stat held_file {};
  if (fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstat(checked, &held_file) != 0 || !SameFile(there, held_file)) {
    errno = EEXIST;
    return false;
  }
  if (renameat(folder, slot->name, folder, name.c_str()) != 0) return false;
  Release(slot);
  return true;
}

DWORD CommitError(int error) {
  if (error == EIO) return ERROR_WRITE_FAULT;
  return error == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(error);
}

// However the process ends, the names go.
void RemoveUncommittedOf(void* replacements) noexcept {
  static_cast<ReplacementFiles*>(replacements)->RemoveUncommitted();
}

}  // namespace

ReplacementFiles::ReplacementFiles()
    : cleanup_added_(AddEndCleanup(RemoveUncommittedOf, this)) {}

ReplacementFiles::~ReplacementFiles() {
  if (cleanup_added_) RemoveEndCleanup(RemoveUncommittedOf, this);
  for (Named& slot : named_) {
    if (slot.used != 0) RemoveName(&slot);
  }
  for (auto& [fd, destination] : destinations_) Close(destination);
}

void ReplacementFiles::RemoveUncommitted() noexcept {
  for (Named& slot : named_) {
    if (slot.used != 0) unlinkat(slot.folder, slot.name, 0);
  }
}

bool ReplacementFiles::ForgetReplacement(int fd) noexcept {
  Named* slot = SlotOf(fd);
  RemoveName(slot);
  const auto destination = destinations_.find(fd);
  if (destination == destinations_.end()) return slot != nullptr;
  Close(destination->second);
  destinations_.erase(destination);
  return true;
}

void ReplacementFiles::Keep(int fd, Destination destination) {
  destinations_[fd] = std::move(destination);
}

ReplacementFiles::Destination ReplacementFiles::Take(int fd) {
  const auto found = destinations_.find(fd);
  Destination destination = std::move(found->second);
  destinations_.erase(found);
  return destination;
}

Named* ReplacementFiles::Claim(int folder, const std::string& name, int fd) noexcept {
  if (name.size() > NAME_MAX) return nullptr;
  for (Named& slot : named_) {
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

Named* ReplacementFiles::SlotOf(int fd) noexcept {
  for (Named& slot : named_) {
    if (slot.used != 0 && slot.fd == fd) return &slot;
  }
  return nullptr;
}

int ReplacementFiles::CreateNamed(int folder) {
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

Named* ReplacementFiles::Link(int fd, int folder) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const std::string name = HiddenName();
    SignalsHeld held;
    if (!LinkAs(fd, folder, name)) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    Named* slot = Claim(folder, name, -1);
    if (slot == nullptr) {
      unlinkat(folder, name.c_str(), 0);
      errno = EMFILE;
    }
    return slot;
  }
  errno = EEXIST;
  return nullptr;
}

HANDLE PosixPlatform::CreateReplacementFile(const WCHAR* destination, HANDLE model,
                                            HANDLE* replaced) {
  if (replaced != nullptr) *replaced = INVALID_HANDLE_VALUE;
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
  // The file the commit is to replace, held from now on; opened without
  // following a link, and without waiting, should a FIFO have taken the
  // name. An output is writable, so one of the two opens succeeds.
  int checked = -1;
  if (existing) {
    for (const int access : {O_RDONLY, O_WRONLY}) {
      do {
        checked = openat(folder, place.last().c_str(),
                         access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      } while (checked < 0 && errno == EINTR);
      if (checked >= 0 || errno != EACCES) break;
    }
    if (checked < 0) {
      Files::SetErrorForPlace(errno);
      return INVALID_HANDLE_VALUE;
    }
    struct stat info {};
    if (fstat(checked, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(checked);
      LastError() = ERROR_NOT_SUPPORTED;
      return INVALID_HANDLE_VALUE;
    }
  }
  // A new destination is made with the permission bits of the file it is
  // made from, as a copy is.
  mode_t new_mode = 0666;
  struct stat source {};
  int model_fd;
  if (Descriptor(model, &model_fd) && fstat(model_fd, &source) == 0 && S_ISREG(source.st_mode)) {
    new_mode = source.st_mode & 0777;
  }
  ReplacementFiles& replacements = *replacements_;
  int fd = -1;
  bool nameless = false;
  if (!replacements.named_from_the_start()) {
    do {
      fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, existing ? kPrivate : new_mode);
    } while (fd < 0 && errno == EINTR);
    nameless = fd >= 0;
    if (nameless && !Linkable(fd)) {
      close(fd);
      fd = -1;
      errno = EOPNOTSUPP;
    }
  }
  // Kernels and file systems without O_TMPFILE say so in several ways.
  if (fd < 0 && (replacements.named_from_the_start() || errno == EOPNOTSUPP || errno == EISDIR ||
                 errno == EINVAL || errno == ENOSYS)) {
    fd = replacements.CreateNamed(folder);
    nameless = false;
  }
  if (fd < 0) {
    LastError() = FolderError(errno);
    if (checked >= 0) close(checked);
    return INVALID_HANDLE_VALUE;
  }
  files_->Opened(fd, S_IFREG, 0, O_WRONLY);
  // A nameless new file has its final mode already.
  replacements.Keep(fd, Destination{place.TakeFolder(), place.last(), checked,
                                    nameless ? mode_t{0} : new_mode});
  if (replaced != nullptr && checked >= 0) {
    const int copy = fcntl(checked, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) *replaced = copy;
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
  ReplacementFiles& replacements = *replacements_;
  Named* slot = replacements.SlotOf(fd);
  const bool known = replacements.Has(fd);
  if (destination == nullptr || *destination == u'\0' || !known) {
    CloseHandle(file);  // discarded, its name with it
    LastError() = known ? ERROR_INVALID_NAME : ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // The place the file was made for; its folder and the file it replaces
  // stay open to the end.
  Destination place = replacements.Take(fd);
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
  const auto fail = [&](DWORD code) {
    if (error == ERROR_SUCCESS) error = code;
  };

  if (error == ERROR_SUCCESS && place.checked < 0) {
    // Nothing had the name: the file takes it only while nothing has it.
    if (slot == nullptr) {
      // Nameless, made with its final mode: the link is the whole commit, in
      // one step, with nothing left to undo.
      if (!LinkAs(kept, folder, name)) fail(CommitError(errno));
    } else {
      // A hidden stand-in, private until now: the mode and access ACL a new
      // file gets here, then the name.
      mode_t given = 0;
      std::vector<char> acl;
      if (!NewFileLooks(folder, place.new_mode, &given, &acl)) {
        fail(CommitError(errno));
      } else if (fchmod(kept, acl.empty() ? place.new_mode & ~Umask() : given) != 0 ||
                 (!acl.empty() && !GiveAttribute(kept, kAccessAcl, acl))) {
        fail(CommitError(errno));
      } else if (!MoveToFreeName(slot, folder, name)) {
        fail(CommitError(errno));
      } else {
        slot = nullptr;
      }
    }
  } else if (error == ERROR_SUCCESS) {
    // An existing destination's data is at stake: the new data is on the
    // disk before the file has a name, and the rename follows at once.
    if (fdatasync(kept) != 0) fail(CommitError(errno));
    if (error == ERROR_SUCCESS && !TakeMetadata(kept, place.checked)) fail(CommitError(errno));
    if (error == ERROR_SUCCESS && slot == nullptr) {
      slot = replacements.Link(kept, folder);
      if (slot == nullptr) fail(CommitError(errno));
    }
    if (error == ERROR_SUCCESS) {
      if (MoveOverChecked(slot, folder, name, place.checked)) {
        slot = nullptr;
      } else {
        fail(CommitError(errno));
      }
    }
  }
  if (kept >= 0) close(kept);
  RemoveName(slot);
  LastError() = error;
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace posix
