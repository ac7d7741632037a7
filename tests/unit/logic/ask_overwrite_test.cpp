// The overwrite question's answer from given key records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "converter/ask_overwrite.h"
#include "platform/simulated/simulated_platform.h"

namespace {

using sim::SimulatedPlatform;

constexpr win::DWORD kShift = win::SHIFT_PRESSED;
constexpr win::DWORD kLeftAlt = win::LEFT_ALT_PRESSED;
constexpr win::DWORD kLeftCtrl = win::LEFT_CTRL_PRESSED;

// Both console handles are set by hand rather than through ConsoleSetUp, so the transcript starts
// without any trace of set-up.
struct Board {
  Board() {
    system.console.ConsoleInputHandle = SimulatedPlatform::kConsoleInput;
    // Anything written would land on the screen and in the transcript.
    system.console.ConsoleOutputHandle = SimulatedPlatform::kStdOutput;
  }
  // Has to stay ahead of `system`: members are constructed in the order of their declaration, and
  // `system` is built from `sim`.
  SimulatedPlatform sim;
  System system{sim};
};

// Entries beginning with "sleep " are allowed, since waiting for a key is not output; a write, a
// scroll or a cursor move fails the check.
void ExpectNothingShown(const SimulatedPlatform& sim) {
  for (const std::string& entry : sim.transcript) EXPECT_EQ(entry.rfind("sleep ", 0), 0u) << entry;
  for (const std::string& row : sim.Screen()) EXPECT_EQ(row, "");
  EXPECT_EQ(sim.beeps, 0);
}

// `left` shows where reading stopped. A key stroke is two records, press and release, and the
// press already answers, so a single y leaves 2 - 1 = 1.
TEST(AskOverwrite, OnlyYOrNInEitherCaseAnswers) {
  struct Case {
    const char* name;
    std::function<void(SimulatedPlatform&)> type;
    std::int32_t answer;
    std::size_t left;  // records still pending afterwards
  };
  const std::vector<Case> cases = {
      {"y", [](SimulatedPlatform& s) { s.PushKeyStroke(u'y', 0x15); }, 1, 1},
      {"n", [](SimulatedPlatform& s) { s.PushKeyStroke(u'n', 0x31); }, 0, 1},
      {"Shift+Y",
       [](SimulatedPlatform& s) {
         // Four records: Shift down, Y down, Y up, Shift up. The Shift press carries no character
         // and is passed over, Y's press answers, and the two releases are left.
         s.PushKey(true, 0, 42, kShift);
         s.PushKeyStroke(u'Y', 0x15, kShift);
         s.PushKey(false, 0, 42);
       },
       1, 2},
      {"Shift+N",
       [](SimulatedPlatform& s) {
         s.PushKey(true, 0, 54, kShift);
         s.PushKeyStroke(u'N', 0x31, kShift);
       },
       0, 1},
      {"x, Enter, F1, then n",
       [](SimulatedPlatform& s) {
         s.PushKeyStroke(u'x', 0x2D);
         s.PushKeyStroke(u'\r', 0x1C);
         s.PushKeyStroke(0, 0x3B);
         s.PushKeyStroke(u'n', 0x31);
       },
       0, 1},
      {"Caps Lock alone, then y with Caps Lock on",
       [](SimulatedPlatform& s) {
         s.PushKeyStroke(0, 58, win::CAPSLOCK_ON);
         s.PushKeyStroke(u'Y', 0x15, win::CAPSLOCK_ON);
       },
       1, 1},
      {"Alt+Y, then n",
       [](SimulatedPlatform& s) {
         // Alt held down keeps the y from counting. Reading goes on past Alt's release, and the
         // fifth of the six records, the press of n, answers.
         s.PushKey(true, 0, 56, kLeftAlt);
         s.PushKeyStroke(u'y', 0x15, kLeftAlt);
         s.PushKey(false, 0, 56);
         s.PushKeyStroke(u'n', 0x31);
       },
       0, 1},
      {"Alt+N, then y",
       [](SimulatedPlatform& s) {
         s.PushKeyStroke(u'n', 0x31, kLeftAlt);
         s.PushKeyStroke(u'y', 0x15);
       },
       1, 1},
      {"Ctrl+C, then y",
       [](SimulatedPlatform& s) {
         // With Ctrl the character is a control code, not the letter. Ctrl+C is just one more key
         // to pass over and does not end the question.
         s.PushKeyStroke(u'\x03', 0x2E, kLeftCtrl);
         s.PushKeyStroke(u'y', 0x15);
       },
       1, 1},
      {"Ctrl+Y, Ctrl+N, then n",
       [](SimulatedPlatform& s) {
         s.PushKeyStroke(u'\x19', 0x15, kLeftCtrl);
         s.PushKeyStroke(u'\x0E', 0x31, kLeftCtrl);
         s.PushKeyStroke(u'n', 0x31);
       },
       0, 1},
      {"Esc, Up, Tab, then N",
       [](SimulatedPlatform& s) {
         s.PushKeyStroke(u'\x1B', 0x01);
         s.PushKeyStroke(0, 0x48, win::ENHANCED_KEY);
         s.PushKeyStroke(u'\t', 0x0F);
         s.PushKeyStroke(u'N', 0x31, kShift);
       },
       0, 1},
      // Upper-cased it is a letter of the code page, but not the byte "Y".
      {"y with an acute accent, then n",
       [](SimulatedPlatform& s) {
         s.PushKeyStroke(u'\u00FD', 0x15);
         s.PushKeyStroke(u'n', 0x31);
       },
       0, 1},
      {"mouse and focus events, then y",
       [](SimulatedPlatform& s) {
         s.PushEvent(win::MOUSE_EVENT);
         s.PushEvent(win::FOCUS_EVENT);
         s.PushKeyStroke(u'y', 0x15);
       },
       1, 1},
      {"y typed ahead of n: the first answer counts",
       [](SimulatedPlatform& s) {
         s.PushKeyStroke(u'y', 0x15);
         s.PushKeyStroke(u'n', 0x31);
       },
       1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    c.type(board.sim);
    EXPECT_EQ(AskOverwrite(board.system), c.answer);
    EXPECT_EQ(board.sim.input.size(), c.left);
    EXPECT_EQ(board.sim.slept_ms, 0u);
    ExpectNothingShown(board.sim);
  }
}

TEST(AskOverwrite, WaitsForTheAnswerSilently) {
  Board board;
  int sleeps = 0;
  // The queue starts empty, so the keys arrive from inside the wait: q on the first sleep must not
  // end it, y on the fourth must. A count of exactly 4 shows that no sleep follows the answer.
  board.sim.on_sleep = [&] {
    ++sleeps;
    if (sleeps == 1) board.sim.PushKeyStroke(u'q', 0x10);
    if (sleeps == 4) board.sim.PushKeyStroke(u'y', 0x15);
  };
  EXPECT_EQ(AskOverwrite(board.system), 1);
  EXPECT_EQ(sleeps, 4);
  ExpectNothingShown(board.sim);
}

TEST(AskOverwrite, AnswersNoWhenTheConsoleInputIsGone) {
  Board none;
  // No key can arrive here, so the answer has to be 0, as for n, without a single sleep.
  none.sim.console_input_available = false;
  EXPECT_EQ(AskOverwrite(none.system), 0);
  EXPECT_EQ(none.sim.slept_ms, 0u);
  ExpectNothingShown(none.sim);

  // The terminal goes away after a key that is no answer.
  Board hung_up;
  // The x keeps the question open, so the broken pipe is met while it is still reading; that too
  // must come out as 0.
  hung_up.sim.PushKeyStroke(u'x', 0x2D);
  hung_up.sim.FailCall("PeekConsoleInputW", win::ERROR_BROKEN_PIPE, 2);
  EXPECT_EQ(AskOverwrite(hung_up.system), 0);
  ExpectNothingShown(hung_up.sim);
}

}  // namespace
