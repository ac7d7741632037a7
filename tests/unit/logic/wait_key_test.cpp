// WaitKey over given console input records.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/simulated/simulated_platform.h"
#include "support/keyboard.h"

namespace {

using sim::SimulatedPlatform;

// One record to push: a key press or release, or another event.
struct Rec {
  // Decides how Push uses the record: a KEY_EVENT passes on all the other fields, any other type
  // passes on nothing but itself.
  win::WORD type;
  bool down;
  char16_t character;
  // May have bits above the low eight set; WaitKey gives 0x148 back as 0x48.
  win::WORD scan;
  win::DWORD state;
  win::WORD repeat;
};

Rec Press(char16_t c, win::WORD scan, win::DWORD state = 0, win::WORD repeat = 1) {
  return {win::KEY_EVENT, true, c, scan, state, repeat};
}
Rec Release(char16_t c, win::WORD scan, win::DWORD state = 0) {
  return {win::KEY_EVENT, false, c, scan, state, 1};
}
Rec Event(win::WORD type) { return {type, false, 0, 0, 0, 0}; }

void Push(SimulatedPlatform& sim, const std::vector<Rec>& records) {
  for (const Rec& r : records) {
    if (r.type == win::KEY_EVENT) {
      sim.PushKey(r.down, r.character, r.scan, r.state, r.repeat);
    } else {
      sim.PushEvent(r.type);
    }
  }
}

// Hexadecimal keeps zero units and control characters visible in failure messages: Up reads "0000
// 0048", and an empty result reads "". A unit has at most four digits, so with the space and the
// terminator six of the eight bytes are used.
std::string Units(const WideText& text) {
  std::string out;
  for (char16_t unit : text) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ",
                  static_cast<unsigned>(unit));
    out += buffer;
  }
  return out;
}

class WaitKeyTest : public ::testing::Test {
 protected:
  // Without this handle WaitKey would return an empty text at once, as the test of an unopened
  // handle below shows.
  WaitKeyTest() { system.console.ConsoleInputHandle = SimulatedPlatform::kConsoleInput; }
  SimulatedPlatform sim;
  System system{sim};
};

constexpr win::DWORD kShift = win::SHIFT_PRESSED;
constexpr win::DWORD kLeftAlt = win::LEFT_ALT_PRESSED;
constexpr win::DWORD kRightAlt = win::RIGHT_ALT_PRESSED;
constexpr win::DWORD kLeftCtrl = win::LEFT_CTRL_PRESSED;
constexpr win::DWORD kEnhanced = win::ENHANCED_KEY;

struct KeyCase {
  const char* name;
  std::vector<Rec> records;
  // A character is one unit; a key without one is a zero unit followed by its scan code.
  WideText expected;
  std::size_t left;  // records still pending afterwards
};

// WaitKey drops releases, other events and presses of modifier or lock keys until a real press
// comes. Alt on a letter key gives the zero unit and scan code even when the record has a
// character, while Alt on a digit or bracket keeps the character. Scan code 1 without a character
// gives the zero unit alone.
TEST_F(WaitKeyTest, PendingRecordsGiveTheFirstKeyPressWithoutPausing) {
  const std::vector<KeyCase> cases = {
      {"lower-case y", {Press(u'y', 0x15), Release(u'y', 0x15)}, u"y", 1},
      {"Shift then Y",
       {Press(0, 42, kShift), Press(u'Y', 0x15, kShift), Release(u'Y', 0x15, kShift),
        Release(0, 42)},
       u"Y", 2},
      {"modifier and lock keys alone",
       {Press(0, 29, kLeftCtrl), Release(0, 29), Press(0, 42, kShift), Release(0, 42),
        Press(0, 54, kShift), Release(0, 54), Press(0, 56, kLeftAlt), Release(0, 56),
        Press(0, 58, win::CAPSLOCK_ON), Release(0, 58), Press(0, 69), Release(0, 69),
        Press(0, 70), Release(0, 70), Press(u'a', 0x1E)},
       u"a", 0},
      // Right Ctrl and AltGr come with the enhanced flag and may carry bits
      // above the low eight; those bits do not count.
      {"right-hand Ctrl and Alt",
       {Press(0, 0x11D, kEnhanced), Press(0, 0x138, kEnhanced | kRightAlt), Press(u'b', 0x30)},
       u"b", 0},
      {"mouse, size, menu and focus events",
       {Event(win::MOUSE_EVENT), Event(win::WINDOW_BUFFER_SIZE_EVENT), Event(win::MENU_EVENT),
        Event(win::FOCUS_EVENT), Press(u'c', 0x2E)},
       u"c", 0},
      {"a release with a character", {Release(u'q', 0x10), Press(u'w', 0x11)}, u"w", 0},
      {"repeat count 5 is one press", {Press(u'x', 0x2D, 0, 5), Press(u'z', 0x2C)}, u"x", 1},
      {"Alt+Y with its character", {Press(u'y', 0x15, kLeftAlt)}, {u'\0', 0x15}, 0},
      {"Alt+Y without a character", {Press(0, 0x15, kLeftAlt)}, {u'\0', 0x15}, 0},
      {"AltGr on a letter key", {Press(u'\u20AC', 0x12, kRightAlt | kLeftCtrl)}, {u'\0', 0x12}, 0},
      {"Alt on a digit key keeps the character", {Press(u'1', 0x02, kLeftAlt)}, u"1", 0},
      {"Alt on a letter-row bracket keeps the character", {Press(u'[', 0x1A, kLeftAlt)}, u"[", 0},
      {"Ctrl+C under the raw mode", {Press(u'\x03', 0x2E, kLeftCtrl)}, u"\x03", 0},
      {"Enter", {Press(u'\r', 0x1C)}, u"\r", 0},
      {"Esc", {Press(u'\x1B', 0x01)}, u"\x1B", 0},
      {"scan code 1 without a character", {Press(0, 0x01)}, {u'\0'}, 0},
      {"F1", {Press(0, 0x3B)}, {u'\0', 0x3B}, 0},
      {"Shift+F1", {Press(0, 42, kShift), Press(0, 0x3B, kShift)}, {u'\0', 0x3B}, 0},
      {"Ctrl+Alt+F1", {Press(0, 0x3B, kLeftCtrl | kLeftAlt)}, {u'\0', 0x3B}, 0},
      {"F12", {Press(0, 0x58)}, {u'\0', 0x58}, 0},
      {"Up", {Press(0, 0x48, kEnhanced)}, {u'\0', 0x48}, 0},
      {"Up with a high bit", {Press(0, 0x148, kEnhanced)}, {u'\0', 0x48}, 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedPlatform fresh;
    System on(fresh);
    on.console.ConsoleInputHandle = SimulatedPlatform::kConsoleInput;
    Push(fresh, c.records);
    EXPECT_EQ(Units(WaitKey(on)), Units(c.expected));
    // Records behind the key stay queued. After Shift then Y, two of the four are taken and both
    // releases remain for the next call to skip.
    EXPECT_EQ(fresh.input.size(), c.left);
    EXPECT_EQ(fresh.slept_ms, 0u);
    EXPECT_TRUE(fresh.transcript.empty());
  }
}

// Each call first drops the release left by the key before it. The two units of Up come from one
// call, and of the six records only the release of b is left.
TEST_F(WaitKeyTest, KeysTypedAheadComeInTypingOrder) {
  Push(sim, {Press(u'a', 0x1E), Release(u'a', 0x1E), Press(0, 0x48, kEnhanced),
             Release(0, 0x48, kEnhanced), Press(u'b', 0x30), Release(u'b', 0x30)});
  EXPECT_EQ(Units(WaitKey(system)), Units(u"a"));
  EXPECT_EQ(Units(WaitKey(system)), Units({u'\0', 0x48}));
  EXPECT_EQ(Units(WaitKey(system)), Units(u"b"));
  EXPECT_EQ(sim.input.size(), 1u);
  EXPECT_EQ(sim.slept_ms, 0u);
}

TEST_F(WaitKeyTest, SleepsTwentyMillisecondsWhileNothingIsPending) {
  int sleeps = 0;
  // Runs within each pause, the only moment at which this single-threaded test can add input while
  // WaitKey is waiting. The first pause adds nothing, the second a mouse event that is dropped,
  // and the third the key, which makes three pauses or 60 ms.
  sim.on_sleep = [&] {
    // A mouse event alone does not end the wait, nor does it cost a pause.
    if (++sleeps == 2) sim.PushEvent(win::MOUSE_EVENT);
    if (sleeps == 3) sim.PushKeyStroke(u'n', 0x31);
  };
  EXPECT_EQ(Units(WaitKey(system)), Units(u"n"));
  EXPECT_EQ(sim.transcript, (std::vector<std::string>{"sleep 20", "sleep 20", "sleep 20"}));
  EXPECT_EQ(sim.slept_ms, 60u);
}

// An error that will last gives an empty text without a pause; for the others WaitKey sleeps 20 ms
// and looks again.
TEST_F(WaitKeyTest, FailedLooksAreRetriedOrEndTheWaitWhenTheyWillLast) {
  struct FailureCase {
    win::DWORD error;
    bool lasting;
  };
  const std::vector<FailureCase> cases = {
      {win::ERROR_INVALID_HANDLE, true},
      {win::ERROR_BROKEN_PIPE, true},
      {win::ERROR_HANDLE_EOF, true},
      {win::ERROR_NOT_ENOUGH_MEMORY, false},
      {win::ERROR_INVALID_PARAMETER, false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.error);
    SimulatedPlatform fresh;
    System on(fresh);
    on.console.ConsoleInputHandle = SimulatedPlatform::kConsoleInput;
    fresh.PushKeyStroke(u'k', 0x25);
    // Failures start with the first look. One is enough to end the wait, while two in a row show
    // repeated retries and account for the 40 ms expected below.
    fresh.FailCall("PeekConsoleInputW", c.error, 0, c.lasting ? 1 : 2);
    if (c.lasting) {
      EXPECT_EQ(Units(WaitKey(on)), "");
      EXPECT_EQ(fresh.slept_ms, 0u);
      // Once the failures stop, the pending key is still there.
      EXPECT_EQ(Units(WaitKey(on)), Units(u"k"));
    } else {
      EXPECT_EQ(Units(WaitKey(on)), Units(u"k"));
      EXPECT_EQ(fresh.slept_ms, 40u);
    }
  }
}

TEST_F(WaitKeyTest, NoConsoleInputEndsTheWaitAtOnce) {
  sim.console_input_available = false;
  sim.PushKeyStroke(u'y', 0x15);
  EXPECT_EQ(WaitKey(system), WideText());
  // The press and the release are both still queued: the wait ended without taking either.
  EXPECT_EQ(sim.input.size(), 2u);

  SimulatedPlatform other;
  System unopened(other);  // the console input handle was never opened
  EXPECT_EQ(WaitKey(unopened), WideText());
  EXPECT_EQ(sim.slept_ms + other.slept_ms, 0u);
}

TEST_F(WaitKeyTest, AWaitForAKeyThatNeverComesFailsTheTestInsteadOfHanging) {
  // Nothing is ever queued here, so the exception is what ends the loop. At 20 ms a pause, the
  // 60000 ms checked below stand for at least 3000 looks.
  EXPECT_THROW(WaitKey(system), std::runtime_error);
  EXPECT_GE(sim.slept_ms, 60u * 1000);
}

}  // namespace
