// The process: the system check, the preparation of the console and the
// command line, the main procedure, and the end with its status.
#include "entry/process_entry.h"

#include <cstdlib>
#include <string_view>

#include "converter/run_converter.h"
#include "support/command_line.h"
#include "support/console.h"

void ProcessEntry(win::Platform& api, ProgramName program) {
  win::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  api.GetVersionExA(&version);
  if (version.dwPlatformId != win::VER_PLATFORM_WIN32_NT) {
    api.MessageBoxA(0, "Win98 No Support", nullptr,
                    win::MB_OK | win::MB_TASKMODAL | win::MB_SETFOREGROUND);
    api.ExitProcess(255);
  }

  System system(api);
  system.program = program;
  ConsoleSetUp(system);
  const win::WCHAR* line = api.GetCommandLineW();
  system.command_tail = FindCommandTail(line != nullptr ? std::u16string_view(line)
                                                        : std::u16string_view());
  std::int32_t status = RunConverter(system);

  api.CloseHandle(system.console.ConsoleInputHandle);
  api.ExitProcess(static_cast<win::UINT>(status));
  std::abort();  // ExitProcess does not come back
}
