// The reference of GB18030's decoding, free of the test framework so that
// the fuzz targets share it: each character as this system's iconv reads
// it on its own, and the error rule written out plainly, one case at a
// time, without the decoder's tables.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

// The units iconv gives for exactly the `length` bytes at `bytes`, or
// nothing when it takes them for no character.
inline std::optional<std::u16string> Gb18030ByIconv(const unsigned char* bytes,
                                                    std::size_t length) {
  static std::mutex mutex;
  static const iconv_t descriptor = iconv_open("UTF-16LE", "GB18030");
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  const std::lock_guard<std::mutex> lock(mutex);
  iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  char in_bytes[4];
  for (std::size_t i = 0; i < length; ++i) in_bytes[i] = static_cast<char>(bytes[i]);
  char* in = in_bytes;
  std::size_t in_left = length;
  char out[16];
  char* target = out;
  std::size_t out_left = sizeof out;
  if (iconv(descriptor, &in, &in_left, &target, &out_left) == static_cast<std::size_t>(-1) ||
      in_left != 0 || target == out) {
    return std::nullopt;
  }
  std::u16string wide;
  for (char* at = out; at + 1 < target; at += 2) {
    wide += static_cast<char16_t>(static_cast<unsigned char>(at[0]) |
                                  static_cast<unsigned char>(at[1]) << 8);
  }
  return wide;
}

// The whole text under the error rule: an ASCII byte is itself; a lead
// byte (81-FE) with a second byte that makes a pair is the pair, with a
// digit and two more bytes that make a character those four; anything else
// from a lead byte is U+FFFD, for the lead byte and a second byte 80-FF
// that makes no pair together, else for the lead byte alone, the rest read
// again. 80 and FF are what iconv makes of them alone, U+FFFD for nothing.
inline std::u16string Gb18030Reference(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t length = text.size();
  std::u16string wide;
  std::size_t i = 0;
  auto digit = [](unsigned char b) { return b >= 0x30 && b <= 0x39; };
  auto lead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
  while (i < length) {
    const unsigned char b1 = bytes[i];
    if (b1 < 0x80) {
      wide += static_cast<char16_t>(b1);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    std::optional<std::u16string> character;
    if (!lead(b1)) {
      character = Gb18030ByIconv(bytes + i, 1);
    } else if (i + 1 < length && digit(bytes[i + 1])) {
      if (i + 3 < length && lead(bytes[i + 2]) && digit(bytes[i + 3])) {
        character = Gb18030ByIconv(bytes + i, 4);
        if (character) taken = 4;
      }
    } else if (i + 1 < length) {
      character = Gb18030ByIconv(bytes + i, 2);
      if (character || bytes[i + 1] >= 0x80) taken = 2;
    }
    wide += character.value_or(u"\uFFFD");
    i += taken;
  }
  return wide;
}
