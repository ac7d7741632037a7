// The ANSI code page on Linux: the locale's character set, or the one
// WEXLOR_CODEPAGE names, converted to and from UTF-16.
#pragma once

namespace posix {

class CodePage {
 public:
};

}  // namespace posix
