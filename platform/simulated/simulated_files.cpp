// Files in memory. Names are matched exactly as UTF-8; a folder exists when
// it was added as a directory or some file name lies below it.
#include <algorithm>
#include <cstring>

#include "platform/simulated/simulated_platform.h"

namespace sim {

namespace {

// Keeps a file system in a map from name to shared file object and answers the Windows file calls
// from it. Opening a name puts an entry with its own position and access rights in the open-handle
// table; reading, writing, seeking and resizing look the handle up there and work on the shared
// object, so changes show through every handle and link. Failures come back as a return value,
// with the reason in the last error. Each call asks for an injected failure before it looks up its
// handle or name.
bool IsConsoleInputName(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper == "CONIN$";
}

// Takes everything before the last slash of either kind: "a/b\c.txt" gives "a/b". A bare name
// gives an empty string, which FolderExists accepts as a folder that is there.
std::string FolderOf(const std::string& name) {
  std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

bool FolderExists(const std::map<std::string, std::shared_ptr<SimFile>>& files,
                  const std::string& folder) {
  if (folder.empty()) return true;
  auto found = files.find(folder);
  // An entry with exactly this name settles the matter: if it is a plain file the answer is no,
  // even when other names lie below it.
  if (found != files.end()) return found->second->directory;
  for (const auto& entry : files) {
    const std::string& name = entry.first;
    // The character after the prefix must be a separator, or folder "a/b" would be found in
    // "a/bc.txt". The size test comes first so that this character is there to look at.
    if (name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 &&
        (name[folder.size()] == '/' || name[folder.size()] == '\\')) {
      return true;
    }
  }
  return false;
}

win::DWORD Attributes(const SimFile& file) {
  win::DWORD attributes = 0;
  if (file.directory) attributes |= win::FILE_ATTRIBUTE_DIRECTORY;
  if (file.read_only) attributes |= win::FILE_ATTRIBUTE_READONLY;
  // The normal attribute stands only when no other is set, so it is never combined with the
  // directory or read-only bit.
  return attributes != 0 ? attributes : win::FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

// --- Setting up -------------------------------------------------------------

SimFile& SimulatedPlatform::AddFile(const std::string& name, std::string bytes) {
  auto file = std::make_shared<SimFile>();
  file->bytes = std::move(bytes);
  file->index = next_index_++;
  files[name] = file;
  return *file;
}

SimFile& SimulatedPlatform::AddDirectory(const std::string& name) {
  SimFile& folder = AddFile(name);
  folder.directory = true;
  return folder;
}

SimFile& SimulatedPlatform::AddDevice(const std::string& name, win::DWORD type) {
  SimFile& device = AddFile(name);
  device.type = type;
  return device;
}

// Both names share one SimFile, so contents, attributes and index are the same through either, and
// GetFileInformationByHandle counts both. If the existing name is unknown, nothing is added.
void SimulatedPlatform::AddLink(const std::string& name, const std::string& existing) {
  auto found = files.find(existing);
  if (found != files.end()) files[name] = found->second;
}

bool SimulatedPlatform::Exists(const std::string& name) const { return files.count(name) != 0; }

// The pointer is borrowed: it stays good only while a name, an open handle or a search still holds
// the file.
SimFile* SimulatedPlatform::Find(const std::string& name) {
  auto found = files.find(name);
  return found == files.end() ? nullptr : found->second.get();
}

// Counts opened files only; the fixed console handles and searches from FindFirstFileW are not in
// this table.
int SimulatedPlatform::open_handles() const { return static_cast<int>(open_.size()); }

// --- The file calls ---------------------------------------------------------

namespace {

// Every file call notes the error mode it ran under.
void NoteErrorMode(SimulatedPlatform& platform) {
  platform.error_modes_seen.push_back(platform.error_mode);
}

}  // namespace

// The share mode, security, flags and template arguments are ignored; sharing conflicts come only
// from the file's locked flag. On success a new handle starts at position 0.
win::HANDLE SimulatedPlatform::CreateFileW(const win::WCHAR* name, win::DWORD access, win::DWORD,
                                           win::SECURITY_ATTRIBUTES*, win::DWORD disposition,
                                           win::DWORD, win::HANDLE) {
  NoteErrorMode(*this);
  if (Injected("CreateFileW")) return win::INVALID_HANDLE_VALUE;
  if (name == nullptr) {
    last_error_ = win::ERROR_INVALID_PARAMETER;
    return win::INVALID_HANDLE_VALUE;
  }
  const std::string utf8 = Utf8Name(name);
  if (IsConsoleInputName(utf8)) {
    // The console is matched before the disposition and the file map are looked at, so a file of
    // that name cannot be opened here. Each open returns the same fixed handle and adds nothing to
    // the open-handle table.
    if (console_input_available) return kConsoleInput;
    last_error_ = win::ERROR_FILE_NOT_FOUND;
    return win::INVALID_HANDLE_VALUE;
  }
  const bool read = (access & win::GENERIC_READ) != 0;
  const bool write = (access & win::GENERIC_WRITE) != 0;
  if (disposition != win::OPEN_EXISTING && disposition != win::OPEN_ALWAYS) {
    last_error_ = win::ERROR_INVALID_PARAMETER;
    return win::INVALID_HANDLE_VALUE;
  }

  auto found = files.find(utf8);
  std::shared_ptr<SimFile> file;
  if (found == files.end()) {
    // The folder is checked first, so a missing folder is reported as a missing path under either
    // disposition, and creating a file never creates its folder.
    if (!FolderExists(files, FolderOf(utf8))) {
      last_error_ = win::ERROR_PATH_NOT_FOUND;
      return win::INVALID_HANDLE_VALUE;
    }
    if (disposition == win::OPEN_EXISTING) {
      last_error_ = win::ERROR_FILE_NOT_FOUND;
      return win::INVALID_HANDLE_VALUE;
    }
    AddFile(utf8);
    file = files[utf8];
    // Clears the last error so that a caller using OPEN_ALWAYS can tell a new file from one that
    // was already there, which leaves ERROR_ALREADY_EXISTS.
    last_error_ = win::ERROR_SUCCESS;
  } else {
    file = found->second;
    if (file->locked) {
      last_error_ = win::ERROR_SHARING_VIOLATION;
      return win::INVALID_HANDLE_VALUE;
    }
    // A directory cannot be opened at all; a read-only file can, as long as write access is not
    // asked for.
    if (file->directory || (file->read_only && write)) {
      last_error_ = win::ERROR_ACCESS_DENIED;
      return win::INVALID_HANDLE_VALUE;
    }
    // Opening an existing file with a disposition that could have created
    // it leaves a note behind, as the system does.
    if (disposition != win::OPEN_EXISTING) last_error_ = win::ERROR_ALREADY_EXISTS;
  }
  win::HANDLE handle = next_handle_++;
  open_[handle] = OpenFile{file, 0, read, write};
  return handle;
}

win::DWORD SimulatedPlatform::GetFileType(win::HANDLE file) {
  NoteErrorMode(*this);
  if (Injected("GetFileType")) return win::FILE_TYPE_UNKNOWN;
  // The four console handles have consecutive values and no entry in the open-handle table, so
  // they are answered before the lookup.
  if (file >= kStdInput && file <= kConsoleInput) return win::FILE_TYPE_CHAR;
  auto found = open_.find(file);
  if (found == open_.end()) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FILE_TYPE_UNKNOWN;
  }
  return found->second.file->type;
}

// Only absolute positions are taken. A position beyond the end is accepted and leaves the size
// alone; a later write or SetEndOfFile fills the gap.
win::DWORD SimulatedPlatform::SetFilePointer(win::HANDLE file, win::LONG distance,
                                             win::LONG* distance_high, win::DWORD method) {
  NoteErrorMode(*this);
  if (Injected("SetFilePointer")) return win::INVALID_SET_FILE_POINTER;
  auto found = open_.find(file);
  if (found == open_.end()) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::INVALID_SET_FILE_POINTER;
  }
  if (found->second.file->type == win::FILE_TYPE_PIPE) {
    last_error_ = win::ERROR_SEEK_ON_DEVICE;
    return win::INVALID_SET_FILE_POINTER;
  }
  if (method != win::FILE_BEGIN) {
    last_error_ = win::ERROR_INVALID_PARAMETER;
    return win::INVALID_SET_FILE_POINTER;
  }
  // Without a high half the distance is a signed 32-bit number, so -1 is a negative seek.
  std::int64_t offset = distance;
  if (distance_high != nullptr) {
    // The low half goes through an unsigned type so that its top bit does not spread into the high
    // half. High 1 with low 0 gives 4294967296; high -1 makes the whole offset negative.
    offset = static_cast<std::int64_t>(
        (std::uint64_t{static_cast<std::uint32_t>(*distance_high)} << 32) |
        static_cast<std::uint32_t>(distance));
  }
  if (offset < 0) {
    last_error_ = win::ERROR_NEGATIVE_SEEK;
    return win::INVALID_SET_FILE_POINTER;
  }
  const auto position = static_cast<std::uint64_t>(offset);
  // Seeking on a character device succeeds but has no effect on the stored position.
  if (found->second.file->type == win::FILE_TYPE_DISK) found->second.position = position;
  if (distance_high != nullptr) *distance_high = static_cast<win::LONG>(position >> 32);
  return static_cast<win::DWORD>(position);
}

win::BOOL SimulatedPlatform::ReadFile(win::HANDLE file, void* buffer, win::DWORD count,
                                      win::DWORD* done, void*) {
  NoteErrorMode(*this);
  // Runs before the handle is looked up, so the callback may change files or the clock and this
  // read sees the result. It runs for reads that then fail, too.
  if (on_read) on_read();
  if (done != nullptr) *done = 0;
  if (Injected("ReadFile")) return win::FALSE;
  auto found = open_.find(file);
  if (found == open_.end()) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  OpenFile& open = found->second;
  if (!open.can_read) {
    last_error_ = win::ERROR_ACCESS_DENIED;
    return win::FALSE;
  }
  // A character device gives nothing; a pipe what was put in it.
  if (open.file->type == win::FILE_TYPE_CHAR) return win::TRUE;
  const std::string& bytes = open.file->bytes;
  // At or beyond the end nothing is available, and the read succeeds with a count of 0, which is
  // how end of file shows. With 10 bytes, position 8 and a count of 5, it gives 2 bytes and moves
  // to 10.
  std::uint64_t available = open.position < bytes.size() ? bytes.size() - open.position : 0;
  auto n = static_cast<win::DWORD>(std::min<std::uint64_t>(available, count));
  if (n > 0) bytes.copy(static_cast<char*>(buffer), n, static_cast<std::size_t>(open.position));
  open.position += n;
  if (done != nullptr) *done = n;
  return win::TRUE;
}

win::BOOL SimulatedPlatform::WriteFile(win::HANDLE file, const void* buffer, win::DWORD count,
                                       win::DWORD* done, void*) {
  NoteErrorMode(*this);
  if (done != nullptr) *done = 0;
  if (Injected("WriteFile")) return win::FALSE;
  auto found = open_.find(file);
  if (found == open_.end()) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  OpenFile& open = found->second;
  if (!open.can_write) {
    last_error_ = win::ERROR_ACCESS_DENIED;
    return win::FALSE;
  }
  if (open.file->type == win::FILE_TYPE_DISK) {
    std::string& bytes = open.file->bytes;
    const auto at = static_cast<std::size_t>(open.position);
    // Room grows by doubling, so a long run of writes costs its bytes once.
    if (bytes.capacity() < at + count) bytes.reserve(std::max(at + count, 2 * bytes.capacity()));
    // Fills a gap left by seeking beyond the end with zeros: 3 bytes written at position 10 of a
    // 4-byte file make it 13 bytes long, with 4 to 9 zero.
    if (bytes.size() < at + count) bytes.resize(at + count, '\0');
    if (count > 0) std::memcpy(bytes.data() + at, buffer, count);
    open.position += count;
  } else {
    if (open.file->most_per_write != 0) {
      // Lowering count itself makes the reported number match what was kept. With a limit of 4, a
      // write of 10 succeeds but reports 4, so the caller must compare the counts.
      count = static_cast<win::DWORD>(std::min<std::size_t>(count, open.file->most_per_write));
    }
    open.file->received.append(static_cast<const char*>(buffer), count);
    ++open.file->writes;
  }
  if (done != nullptr) *done = count;
  return win::TRUE;
}

win::BOOL SimulatedPlatform::SetEndOfFile(win::HANDLE file) {
  NoteErrorMode(*this);
  if (Injected("SetEndOfFile")) return win::FALSE;
  auto found = open_.find(file);
  if (found == open_.end()) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  OpenFile& open = found->second;
  if (!open.can_write) {
    last_error_ = win::ERROR_ACCESS_DENIED;
    return win::FALSE;
  }
  if (open.file->type == win::FILE_TYPE_DISK) {
    // Cuts the file at the handle's position or extends it with zeros up to there; the position
    // stays where it is. Devices and pipes have no end to set and simply succeed.
    open.file->bytes.resize(static_cast<std::size_t>(open.position), '\0');
  }
  return win::TRUE;
}

win::BOOL SimulatedPlatform::GetFileInformationByHandle(win::HANDLE file,
                                                        win::BY_HANDLE_FILE_INFORMATION* info) {
  NoteErrorMode(*this);
  if (Injected("GetFileInformationByHandle")) return win::FALSE;
  auto found = open_.find(file);
  if (found == open_.end() || info == nullptr) {
    last_error_ = found == open_.end() ? win::ERROR_INVALID_HANDLE : win::ERROR_INVALID_PARAMETER;
    return win::FALSE;
  }
  const std::shared_ptr<SimFile>& shared = found->second.file;
  // Counts the names that lead to this very object, by comparing pointers rather than contents. A
  // file whose name was since given to another one counts 0 through its old handle.
  const auto links = std::count_if(files.begin(), files.end(),
                                   [&](const auto& entry) { return entry.second == shared; });
  const std::uint64_t size = shared->bytes.size();
  info->dwFileAttributes = Attributes(*shared);
  info->dwVolumeSerialNumber = static_cast<win::DWORD>(shared->volume);
  info->nFileIndexHigh = static_cast<win::DWORD>(shared->index >> 32);
  info->nFileIndexLow = static_cast<win::DWORD>(shared->index);
  info->nNumberOfLinks = static_cast<win::DWORD>(links);
  info->nFileSizeHigh = static_cast<win::DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<win::DWORD>(size);
  return win::TRUE;
}

win::BOOL SimulatedPlatform::CloseHandle(win::HANDLE object) {
  // The console's own handles are closed outside the file discipline (at
  // shut-down), so only closes of files note their error mode.
  if (object >= kStdInput && object <= kConsoleInput) {
    // These handles are not held in any table, so closing one releases nothing and can be
    // repeated.
    return Injected("CloseHandle") ? win::FALSE : win::TRUE;
  }
  NoteErrorMode(*this);
  DiscardReplacement(object);
  auto found = open_.find(object);
  // A failing close still releases the handle, as the system does.
  if (found != open_.end()) open_.erase(found);
  if (Injected("CloseHandle")) return win::FALSE;
  if (found == open_.end()) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  return win::TRUE;
}

// Hands back the old mode so that the caller can restore it afterwards.
win::UINT SimulatedPlatform::SetErrorMode(win::UINT mode) {
  win::UINT previous = error_mode;
  error_mode = mode;
  return previous;
}

void SimulatedPlatform::SetLastError(win::DWORD code) { last_error_ = code; }

win::DWORD SimulatedPlatform::GetLastError() { return last_error_; }

// Looks for one exact name; wildcards are not expanded. Only the attributes are filled in, and a
// locked file is found like any other.
win::HANDLE SimulatedPlatform::FindFirstFileW(const win::WCHAR* name, win::WIN32_FIND_DATAW* found) {
  NoteErrorMode(*this);
  if (Injected("FindFirstFileW")) return win::INVALID_HANDLE_VALUE;
  if (name == nullptr || found == nullptr) {
    last_error_ = win::ERROR_INVALID_PARAMETER;
    return win::INVALID_HANDLE_VALUE;
  }
  const std::string utf8 = Utf8Name(name);
  auto entry = files.find(utf8);
  if (entry == files.end()) {
    last_error_ = FolderExists(files, FolderOf(utf8)) ? win::ERROR_FILE_NOT_FOUND : win::ERROR_PATH_NOT_FOUND;
    return win::INVALID_HANDLE_VALUE;
  }
  found->dwFileAttributes = Attributes(*entry->second);
  // Searches draw on the same counter as files but live in their own table, so they must be ended
  // with FindClose, not CloseHandle.
  win::HANDLE search = next_handle_++;
  searches_[search] = entry->second;
  return search;
}

// The search is closed after the error mode has been put back, so this
// call notes no mode.
win::BOOL SimulatedPlatform::FindClose(win::HANDLE search) {
  if (Injected("FindClose")) return win::FALSE;
  if (searches_.erase(search) == 0) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  return win::TRUE;
}

}  // namespace sim
