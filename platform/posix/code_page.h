// The ANSI code page on Linux: the locale's character set, or the one
// WEXLOR_CODEPAGE names, converted to and from UTF-16.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace posix {

class CodePage {
 public:
  // A Windows code page number ("1252", "932", "65001") or a character-set
  // name iconv knows. Null, with `error` set, when there is no such one.
  static std::unique_ptr<CodePage> Open(std::string_view name, std::string* error);
  // The process's code page: WEXLOR_CODEPAGE when set, else the locale's
  // character set (UTF-8 where the locale's is plain ASCII).
  static std::unique_ptr<CodePage> ForProcess(std::string* error);

  virtual ~CodePage() = default;

  // With `wide` null: the number of code units needed. 0 on failure.
  virtual int ToWide(const char* text, int length, char16_t* wide, int wide_length) const = 0;
  // With `text` null: the number of bytes needed. 0 on failure.
  virtual int FromWide(const char16_t* wide, int length, char* text, int text_length) const = 0;
  // Bytes at the end of `text` that begin a character it does not complete.
  virtual int IncompleteTail(const char* text, int length) const = 0;
};

}  // namespace posix
