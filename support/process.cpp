/*
 * Carries one System through console set-up, command line and conversion, then ends the process
 * with the converter's status.
 */
#include "support/process.h"

#include <cstdlib>

#include "converter/run_converter.h"
#include "support/command_line.h"
#include "support/console.h"

void ProcessEntry(win::Platform& api) {
  System system(api);
  ConsoleSetUp(system);
  // RunConverter is handed only system, so the tail must be stored first.
  system.command_tail = FindCommandTail(api.GetCommandLineW());
  std::int32_t status = RunConverter(system);
  api.CloseHandle(system.console.ConsoleInputHandle);
  api.ExitProcess(static_cast<win::UINT>(status));
  std::abort();  // ExitProcess does not come back
}
