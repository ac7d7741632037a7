// Replacement files in memory: a file that belongs to no name until its
// commit puts it in the destination's place in one step. Both calls take
// injected failures ("CreateReplacementFile", "CommitReplacementFile").
#include "platform/simulated/simulated_platform.h"

namespace sim {

namespace {

// Cuts at the last separator of either kind: "a/b\c" gives "a/b". A name without one gives the
// empty string, which IsFolder accepts.
std::string FolderOf(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Folders need no entry of their own: "out/log.txt" is enough to make "out" one. The character
// after the prefix must be a separator, or "outer.txt" would do the same.
bool IsFolder(const std::map<std::string, std::shared_ptr<SimFile>>& files,
              const std::string& folder) {
  if (folder.empty()) return true;
  auto found = files.find(folder);
  // An entry under the exact name settles it, so a plain file is no folder even if longer names
  // seem to lie below it.
  if (found != files.end()) return found->second->directory;
  for (const auto& [name, file] : files) {
    if (name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 &&
        (name[folder.size()] == '/' || name[folder.size()] == '\\')) {
      return true;
    }
  }
  return false;
}

}  // namespace

win::HANDLE SimulatedPlatform::CreateReplacementFile(const win::WCHAR* destination, win::HANDLE,
                                                     win::HANDLE* replaced) {
  // Set before the first check, so that every failure leaves the caller an invalid handle and not
  // a stale one.
  if (replaced != nullptr) *replaced = win::INVALID_HANDLE_VALUE;
  error_modes_seen.push_back(error_mode);
  if (Injected("CreateReplacementFile")) return win::INVALID_HANDLE_VALUE;
  if (destination == nullptr) {
    last_error_ = win::ERROR_INVALID_PARAMETER;
    return win::INVALID_HANDLE_VALUE;
  }
  const std::string name = Utf8Name(destination);
  if (name.empty()) {
    last_error_ = win::ERROR_INVALID_NAME;
    return win::INVALID_HANDLE_VALUE;
  }
  if (!IsFolder(files, FolderOf(name))) {
    last_error_ = win::ERROR_PATH_NOT_FOUND;
    return win::INVALID_HANDLE_VALUE;
  }
  auto existing = files.find(name);
  if (existing != files.end() &&
      (existing->second->directory || existing->second->type != win::FILE_TYPE_DISK)) {
    last_error_ = win::ERROR_NOT_SUPPORTED;  // devices and folders are written as they are
    return win::INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<SimFile>();
  file->index = next_index_++;
  // The file the commit replaces, for a look at it.
  if (replaced != nullptr && existing != files.end()) {
    *replaced = next_handle_++;
    // Shares ownership of the old file, so this handle still reaches its contents after a commit
    // has put another file under the name.
    open_[*replaced] = OpenFile{existing->second, 0, false, false};
  }
  const win::HANDLE handle = next_handle_++;
  open_[handle] = OpenFile{file, 0, false, true};
  // Marks the handle as uncommitted. The name kept here serves DiscardReplacement's transcript
  // line; the commit goes by the destination it is passed.
  replacements[handle] = name;
  last_error_ = win::ERROR_SUCCESS;
  return handle;
}

win::BOOL SimulatedPlatform::CommitReplacementFile(win::HANDLE file, const win::WCHAR* destination) {
  error_modes_seen.push_back(error_mode);
  auto pending = replacements.find(file);
  if (pending == replacements.end()) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  const std::string name = Utf8Name(destination);
  // Takes a share of the file before its open entry is erased, which may hold the only other one.
  std::shared_ptr<SimFile> replacement = open_[file].file;
  // The handle is gone whatever happens; so is the file unless it is put
  // in place.
  open_.erase(file);
  replacements.erase(pending);
  // Asked only once the handle is known and released: an unknown handle spends no fault, and an
  // injected failure uses up the handle just as a real one does.
  if (Injected("CommitReplacementFile")) {
    transcript.push_back("discard " + name);
    return win::FALSE;
  }
  auto existing = files.find(name);
  // Creation does not look at the lock, so a locked destination is first refused here and keeps
  // its old file.
  if (name.empty() || (existing != files.end() && existing->second->locked)) {
    last_error_ = name.empty() ? win::ERROR_INVALID_NAME : win::ERROR_SHARING_VIOLATION;
    transcript.push_back("discard " + name);
    return win::FALSE;
  }
  files[name] = replacement;
  transcript.push_back("replace " + name);
  last_error_ = win::ERROR_SUCCESS;
  return win::TRUE;
}

// Drops only the pending record and leaves the entry in open_ alone. A handle without a record,
// such as one already committed, is ignored and adds nothing to the transcript.
void SimulatedPlatform::DiscardReplacement(win::HANDLE handle) {
  auto pending = replacements.find(handle);
  if (pending == replacements.end()) return;
  transcript.push_back("discard " + pending->second);
  replacements.erase(pending);
}

}  // namespace sim
