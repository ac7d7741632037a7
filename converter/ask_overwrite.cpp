// The Y/N answer to the overwrite question, one key press at a time.
#include "converter/ask_overwrite.h"

#include "support/keyboard.h"
#include "support/text.h"

std::int32_t AskOverwrite(System& system) {
  for (;;) {
    WideText key = WaitKey(system);
    // Empty key text means the console input can never be read again, so
    // no answer can come; the destination is kept, as for a No.
    if (key.empty()) return 0;
    // Judged on the narrow text, so that a key counts as Y or N exactly
    // when it turns into the one byte "Y" or "N".
    NarrowText answer = WideToAnsi(system.api, UpperCase(system.api, key));
    if (answer == "Y") return 1;
    if (answer == "N") return 0;
  }
}
