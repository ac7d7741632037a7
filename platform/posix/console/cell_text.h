// What the terminal is sent to show the character of one console cell: a
// visible glyph for every code unit, in the locale's encoding, taking one
// column per cell. No byte of a cell's content can ever act as a control
// on the terminal.
#pragma once

#include <locale.h>

#include <memory>
#include <string>

#include "platform/encoding/iconv_converter.h"

namespace posix {

class CellText {
 public:
  CellText();  // the character set of the user's locale
  explicit CellText(const char* codeset);
  ~CellText();
  CellText(const CellText&) = delete;
  CellText& operator=(const CellText&) = delete;

  // Appends the bytes that show the cell holding `unit`; `next` is the
  // following cell's code unit, or -1 when there is none in this run. A
  // surrogate pair in two cells is one character over both. Returns the
  // number of cells shown: 1, or 2 for a pair.
  int Append(char16_t unit, int next, std::string& out);

 private:
  // Appends `c` in the terminal's encoding; false when it has none.
  bool Encode(char32_t c, std::string& out);
  int Width(char32_t c) const;

  // None for UTF-8, and for a character set iconv does not know.
  std::unique_ptr<encoding::IconvConverter> to_terminal_;
  locale_t widths_ = nullptr;  // a UTF-8 locale, for character widths
};

}  // namespace posix
