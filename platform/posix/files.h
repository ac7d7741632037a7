// Files: Windows file calls on file descriptors. A handle is the file
// descriptor itself; a search handle of FindFirstFileW is a number of its
// own, outside the range of descriptors.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/tty_input.h"

namespace posix {

class Files {
 public:
  // `name_encoding` is the character set in which names reach the file
  // system; empty means the locale's (UTF-8 where that is plain ASCII).
  explicit Files(TtyInput& tty, std::string name_encoding = {});

  TtyInput& tty() { return tty_; }

  // A zero-terminated wide name in the file system's encoding; nothing when
  // some character of it has no form there (an unpaired surrogate, or a
  // character the locale's character set lacks).
  std::optional<std::string> EncodeName(std::u16string_view name);
  const std::string& name_encoding();

  // Sets the last error for a failed call that took `path`: a missing
  // folder on the way is ERROR_PATH_NOT_FOUND, a missing last part
  // ERROR_FILE_NOT_FOUND.
  static void SetErrorForPath(int error, const std::string& path);

  win::HANDLE OpenSearch();
  bool CloseSearch(win::HANDLE search);

 private:
  TtyInput& tty_;
  std::string name_encoding_;
  std::set<win::HANDLE> searches_;
  win::HANDLE next_search_ = kFirstSearch;

  static constexpr win::HANDLE kFirstSearch = win::HANDLE{1} << 40;
};

}  // namespace posix
