// What iconv itself makes of a whole text, as the independent reference of
// the code page tests.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>

// The text as UTF-16, or nothing when iconv refuses it.
inline std::optional<std::u16string> IconvReference(const std::string& charset,
                                                    const std::string& bytes) {
  iconv_t descriptor = iconv_open("UTF-16LE", charset.c_str());
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* target = out.data();
  std::size_t out_left = out.size();
  const bool ok = iconv(descriptor, &in, &in_left, &target, &out_left) != static_cast<size_t>(-1) &&
                  iconv(descriptor, nullptr, nullptr, &target, &out_left) != static_cast<size_t>(-1);
  iconv_close(descriptor);
  if (!ok) return std::nullopt;
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < out.size() - out_left; i += 2) {
    wide += static_cast<char16_t>(static_cast<unsigned char>(out[i]) |
                                  static_cast<unsigned char>(out[i + 1]) << 8);
  }
  return wide;
}
