// The reference of EUC-JP's decoding, free of the test framework so that the
// fuzz targets share it: the web's EUC-JP decoder, a byte at a time with a
// lead byte kept, but with iconv's characters (each sequence asked of iconv
// on its own) and iconv's reading of a byte 80-9F alone (a C1 control).
// Written as that state machine, not as the program's loop, so that the two
// can disagree.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>

namespace euc_jp_reference {

// iconv's one character for `bytes`, or U+FFFD where it has none.
inline char16_t IconvCharacter(const std::string& bytes) {
  static const iconv_t cd = iconv_open("UTF-16LE", "EUC-JP");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  unsigned char out[8];
  char* target = reinterpret_cast<char*>(out);
  std::size_t out_left = sizeof out;
  if (iconv(cd, &in, &in_left, &target, &out_left) == static_cast<std::size_t>(-1) ||
      sizeof out - out_left != 2) {
    return u'\uFFFD';
  }
  return static_cast<char16_t>(out[0] | out[1] << 8);
}

inline std::u16string Decode(const std::string& text) {
  auto plane = [](unsigned byte) { return byte >= 0xA1 && byte <= 0xFE; };
  std::u16string wide;
  unsigned lead = 0;
  bool jis0212 = false;
  std::size_t i = 0;
  while (true) {
    if (i == text.size()) {
      if (lead != 0) wide += u'\uFFFD';
      return wide;
    }
    const unsigned byte = static_cast<unsigned char>(text[i++]);
    if (lead == 0x8E && byte >= 0xA1 && byte <= 0xDF) {
      lead = 0;
      wide += IconvCharacter(std::string{'\x8E', static_cast<char>(byte)});
      continue;
    }
    if (lead == 0x8F && plane(byte)) {
      jis0212 = true;
      lead = byte;
      continue;
    }
    if (lead != 0) {
      const unsigned first = lead;
      lead = 0;
      char16_t unit = u'\uFFFD';
      if (plane(first) && plane(byte)) {
        std::string sequence{static_cast<char>(first), static_cast<char>(byte)};
        if (jis0212) sequence.insert(0, 1, '\x8F');
        unit = IconvCharacter(sequence);
      }
      jis0212 = false;
      if (unit == u'\uFFFD' && byte < 0x80) --i;  // read again as itself
      wide += unit;
      continue;
    }
    if (byte < 0x80) {
      wide += static_cast<char16_t>(byte);
    } else if (byte == 0x8E || byte == 0x8F || plane(byte)) {
      lead = byte;
    } else {
      wide += IconvCharacter(std::string(1, static_cast<char>(byte)));
    }
  }
}

}  // namespace euc_jp_reference
