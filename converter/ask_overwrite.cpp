// The Y/N answer to the overwrite question, one key press at a time.
#include "converter/ask_overwrite.h"

#include "support/keyboard.h"
#include "support/text.h"

std::int32_t AskOverwrite(System& system) {
  for (;;) {
    WideText key = WaitKey(system);
    // With no console input left to read, no answer can ever come; the
    // destination is kept, as for a No.
    if (key.empty() && ConsoleInputLost(system)) return 0;
    // Judged on the narrow text, so that a key counts as Y or N exactly
    // when it turns into the one byte "Y" or "N".
    NarrowText answer = WideToAnsi(system.api, UpperCase(system.api, key));
    if (answer == "Y") return 1;
    if (answer == "N") return 0;
  }
}
