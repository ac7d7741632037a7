// The posix key reader on a real pseudo-terminal: what the terminal sends
// reaches the console input calls as key records.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/posix/base/last_error.h"
#include "platform/posix/keyboard/keyboard.h"

namespace {

using posix::Keyboard;
using posix::LastError;

constexpr win::HANDLE kInput = 3;  // any valid handle reaches the terminal

// The fixture holds both ends of a pseudo-terminal. master_ plays the terminal that sends keys,
// and tty_.fd is the side the Keyboard under test reads.
class PosixKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // The slave side can be opened only after grantpt and unlockpt. O_NOCTTY keeps it from
    // becoming the test process's controlling terminal, whose hang-up would raise SIGHUP.
    tty_.fd = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty_.fd, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(tty_.fd, &raw), 0);
    // Raw mode passes bytes on at once and unchanged. Otherwise the line discipline would hold
    // them back until a line ends and could turn "\r" into "\n", which decodes to another key.
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(tty_.fd, TCSANOW, &raw), 0);
  }
  // Runs even when an ASSERT in SetUp failed, so master_ may still be -1 here.
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (tty_.fd >= 0) close(tty_.fd);
  }

  // A short write fails the test, but the ASSERT returns from this helper only; the calling test
  // goes on.
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Looks until `n` records are pending (for at most a few seconds), then
  // reads them one by one; "character/scan code" for each.
  std::vector<std::string> Take(Keyboard& keyboard, std::size_t n) {
    std::vector<std::string> out;
    win::INPUT_RECORD peeked[8];
    win::DWORD count = 0;
    // Up to 1000 looks with 5 ms between them make about 5 seconds. Looking again also lets time
    // pass for a lone ESC, which gives no key at first. Keep n within the 8 records of the array.
    for (int tries = 0; tries < 1000; ++tries) {
      if (!keyboard.Peek(kInput, peeked, 8, &count)) return {"peek failed"};
      if (count >= n) break;
      usleep(5000);
    }
    // When time ran out with too few records, only those seen are read. The result is then shorter
    // than expected and the caller's comparison fails.
    for (std::size_t i = 0; i < n && i < count; ++i) {
      win::INPUT_RECORD record{};
      win::DWORD got = 0;
      if (!keyboard.Read(kInput, &record, 1, &got) || got != 1) return {"read failed"};
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "%04X/%02X",
                    static_cast<unsigned>(record.KeyEvent.UnicodeChar),
                    static_cast<unsigned>(record.KeyEvent.wVirtualScanCode));
      out.push_back(buffer);
      // Only left Alt is shown. Other flags are left out, so the Up key reads "0000/48" although
      // its record may carry more.
      if (record.KeyEvent.dwControlKeyState & win::LEFT_ALT_PRESSED) out.back() += "+A";
    }
    return out;
  }

  int master_ = -1;
  posix::TtyInput tty_;
};

TEST_F(PosixKeyboardTest, TypedBytesBecomeKeyRecordsInOrder) {
  Keyboard keyboard(tty_, posix::ReadUtf8Char);
  win::INPUT_RECORD record{};
  // A start value other than 0 shows that Peek itself sets the count when no key is waiting.
  win::DWORD count = 7;
  ASSERT_TRUE(keyboard.Peek(kInput, &record, 1, &count));
  EXPECT_EQ(count, 0u);

  // Seven bytes make four keys: one for y, three for Up, two for U+00E9 and one for Enter.
  Type("y\x1B[A\xC3\xA9\r");
  EXPECT_EQ(Take(keyboard, 4),
            (std::vector<std::string>{"0079/15", "0000/48", "00E9/00", "000D/1C"}));
}

TEST_F(PosixKeyboardTest, APeekLeavesTheRecordAndSeesBytesAlreadyKept) {
  // Bytes that came in while the terminal output waited for an answer.
  tty_.pending = "n";
  Keyboard keyboard(tty_, posix::ReadUtf8Char);
  win::INPUT_RECORD first{};
  win::INPUT_RECORD second{};
  win::DWORD count = 0;
  ASSERT_TRUE(keyboard.Peek(kInput, &first, 1, &count));
  ASSERT_EQ(count, 1u);
  ASSERT_TRUE(keyboard.Peek(kInput, &second, 1, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(first.KeyEvent.UnicodeChar, u'n');
  EXPECT_EQ(second.KeyEvent.UnicodeChar, u'n');
  // Two peeks have gone before, yet the record is still there to be read.
  EXPECT_EQ(Take(keyboard, 1), std::vector<std::string>{"006E/31"});
}

TEST_F(PosixKeyboardTest, ALoneEscapeBecomesTheEscKeyWhenNothingFollows) {
  Keyboard keyboard(tty_, posix::ReadUtf8Char);
  Type("\x1B");
  EXPECT_EQ(Take(keyboard, 1), std::vector<std::string>{"001B/01"});
  // An ESC that comes with its key is Alt, not Esc.
  Type("\x1By");
  EXPECT_EQ(Take(keyboard, 1), std::vector<std::string>{"0079/15+A"});
  win::INPUT_RECORD record{};
  win::DWORD count = 0;
  ASSERT_TRUE(keyboard.Peek(kInput, &record, 1, &count));
  // No separate Esc record may be left over from the Alt key.
  EXPECT_EQ(count, 0u);
}

TEST_F(PosixKeyboardTest, AHungUpTerminalFailsEveryLookOnceItsKeysAreTaken) {
  Keyboard keyboard(tty_, posix::ReadUtf8Char);
  Type("k");
  EXPECT_EQ(Take(keyboard, 1), std::vector<std::string>{"006B/25"});
  close(master_);
  // Back to -1, so that TearDown does not close the same descriptor number again.
  master_ = -1;
  win::INPUT_RECORD record{};
  win::DWORD count = 0;
  LastError() = 0;
  EXPECT_FALSE(keyboard.Peek(kInput, &record, 1, &count));
  EXPECT_EQ(LastError(), win::ERROR_BROKEN_PIPE);
  EXPECT_FALSE(keyboard.Read(kInput, &record, 1, &count));
  // Asked once more after the failures: the hang-up must last, not be reported a single time.
  EXPECT_FALSE(keyboard.Peek(kInput, &record, 1, &count));
}

TEST_F(PosixKeyboardTest, WithoutATerminalEveryCallFails) {
  posix::TtyInput none;
  Keyboard keyboard(none, posix::ReadUtf8Char);
  win::INPUT_RECORD record{};
  win::DWORD count = 0;
  LastError() = 0;
  EXPECT_FALSE(keyboard.Peek(kInput, &record, 1, &count));
  EXPECT_EQ(LastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(keyboard.Read(kInput, &record, 1, &count));

  // Here the terminal is real, so the handle alone must make the call fail.
  Keyboard on_terminal(tty_, posix::ReadUtf8Char);
  LastError() = 0;
  EXPECT_FALSE(on_terminal.Peek(win::INVALID_HANDLE_VALUE, &record, 1, &count));
  EXPECT_EQ(LastError(), win::ERROR_INVALID_HANDLE);
}

}  // namespace
