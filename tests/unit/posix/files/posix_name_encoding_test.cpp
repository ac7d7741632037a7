// File names reach a UTF-8 file system without iconv; they must come out as
// iconv makes them, and be refused where iconv refuses them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/posix/files/files.h"

namespace {

TEST(PosixNameEncoding, Utf8NamesAreWhatIconvMakesOfThem) {
  posix::TtyInput tty;
  posix::Files direct(tty, "UTF-8");
  posix::Files through_iconv(tty, "UTF8");  // another spelling: the iconv way
  const std::u16string names[] = {
      u"plain.txt",        u"caf\u00E9.txt",     u"\u65E5\u672C\u8A9E", u"\U0001F600.txt",
      u"\u07FF\u0800",     u"\uFFFF\uE000",      u"\U0010FFFF",         u"a\xD800",
      u"a\xD800" u"b",     u"\xDC00" u"a",       u"\xDC00\xD800",       u"\xDC00\xDC01",
      u"\U0002A6D6",       std::u16string(u"a\0b", 3),
  };
  for (const std::u16string& name : names) {
    const std::optional<std::string> expected = through_iconv.EncodeName(name);
    EXPECT_EQ(direct.EncodeName(name), expected)
        << "name of " << name.size() << " units, first " << static_cast<unsigned>(name[0]);
  }
  // Some of them have no form at all.
  EXPECT_EQ(direct.EncodeName(u"a\xD800"), std::nullopt);
  EXPECT_EQ(direct.EncodeName(std::u16string(u"a\0b", 3)), std::nullopt);
}

}  // namespace
