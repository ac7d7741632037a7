#include "platform/posix/files.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/posix/last_error.h"

namespace posix {

namespace {

// The locale's character set, asked of a private locale object so that the
// process's own locale setting stays as it is.
std::string LocaleCharacterSet() {
  std::string name;
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale != static_cast<locale_t>(0)) {
    const char* codeset = nl_langinfo_l(CODESET, locale);
    if (codeset != nullptr) name = codeset;
    freelocale(locale);
  }
  // The C and POSIX locales say plain ASCII; names are UTF-8 there, as for
  // the other current tools.
  if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII") {
    name = "UTF-8";
  }
  return name;
}

}  // namespace

Files::Files(TtyInput& tty, std::string name_encoding)
    : tty_(tty), name_encoding_(std::move(name_encoding)) {}

const std::string& Files::name_encoding() {
  if (name_encoding_.empty()) name_encoding_ = LocaleCharacterSet();
  return name_encoding_;
}

std::optional<std::string> Files::EncodeName(std::u16string_view name) {
  if (name.empty()) return std::string();
  iconv_t converter = iconv_open(name_encoding().c_str(), "UTF-16LE");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;

  std::string in;
  in.reserve(name.size() * 2);
  for (char16_t unit : name) {
    in += static_cast<char>(unit & 0xFF);
    in += static_cast<char>(unit >> 8);
  }
  std::vector<char> out(name.size() * 4 + 16);
  char* in_at = in.data();
  std::size_t in_left = in.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  std::size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  // Irreversible conversions count as failures too: a name changed on the
  // way would reach another file.
  bool done = result == 0 && in_left == 0;
  if (done) {
    // Ends a shift state, for the few encodings that have one.
    done = iconv(converter, nullptr, nullptr, &out_at, &out_left) != static_cast<std::size_t>(-1);
  }
  iconv_close(converter);
  if (!done) return std::nullopt;
  std::string encoded(out.data(), static_cast<std::size_t>(out_at - out.data()));
  // An encoding could in principle give a zero byte for a character; the
  // file system would read a shorter name.
  if (encoded.find('\0') != std::string::npos) return std::nullopt;
  return encoded;
}

void Files::SetErrorForPath(int error, const std::string& path) {
  win::DWORD code = ErrorFromErrno(error);
  if (error == ENOENT) {
    std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      std::string folder = path.substr(0, slash);
      struct stat info;
      if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        code = win::ERROR_PATH_NOT_FOUND;
      }
    }
  }
  LastError() = code;
}

win::HANDLE Files::OpenSearch() {
  win::HANDLE search = next_search_++;
  searches_.insert(search);
  return search;
}

bool Files::CloseSearch(win::HANDLE search) { return searches_.erase(search) == 1; }

}  // namespace posix
