// libFuzzer entry for the command line. The input is read twice: as UTF-16
// code units forming a whole command line, whose splitting must stay inside
// the line; and as an argument vector (NUL-separated bytes, UTF-8), whose
// rebuilt command line must give every argument back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/process/rebuild_command_line.h"
#include "platform/simulated/simulated_platform.h"
#include "support/command_line.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

System& TheSystem() {
  static sim::SimulatedPlatform platform;
  static System system(platform);
  return system;
}

bool Within(std::u16string_view part, std::u16string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void SplitLine(const std::uint8_t* data, std::size_t size) {
  std::u16string line(size / 2, u'\0');
  for (std::size_t i = 0; i < line.size(); ++i) {
    line[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  const std::u16string_view whole(line.data(), line.size());
  const std::u16string_view tail = FindCommandTail(whole);
  Check(Within(tail, whole));
  Check(tail.empty() || tail.front() != u' ');

  System& system = TheSystem();
  system.command_tail = tail;
  Check(CommandArg(system, 0) == tail);
  // Every argument is a piece of the tail; once one is missing, so are all
  // that follow.
  int n = 1;
  for (; n <= static_cast<int>(tail.size()) + 1; ++n) {
    const std::u16string argument = CommandArg(system, n);
    if (argument.empty()) break;
    Check(tail.find(argument) != std::u16string_view::npos);
  }
  Check(CommandArg(system, n + 1).empty());
}

void RoundTrip(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"wexlor"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  arguments.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const std::u16string line =
      posix::RebuildCommandLine(static_cast<int>(argv.size()), argv.data(), "UTF-8");
  System& system = TheSystem();

  // Each argument alone tells what the program sees of it; joined with the
  // others it must come back the same, and only an empty one (or one of
  // quotes alone) may vanish. ASCII arguments that the syntax can hold come
  // back byte for byte.
  std::vector<std::u16string> expected;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const char* one[] = {"x", arguments[i].c_str()};
    const std::u16string alone = posix::RebuildCommandLine(2, one, "UTF-8");
    system.command_tail = FindCommandTail(alone);
    const std::u16string seen = CommandArg(system, 1);
    const std::string& bytes = arguments[i];
    bool ascii = !bytes.empty() && bytes.front() != '"';
    for (char byte : bytes) ascii = ascii && static_cast<unsigned char>(byte) < 0x80;
    if (ascii && (bytes.find(' ') == std::string::npos || bytes.find('"') == std::string::npos)) {
      Check(seen == std::u16string(bytes.begin(), bytes.end()));
    }
    Check(!seen.empty() || bytes.find_first_not_of('"') == std::string::npos);
    if (!seen.empty()) expected.push_back(seen);
  }
  system.command_tail = FindCommandTail(line);
  for (std::size_t n = 1; n <= expected.size(); ++n) {
    Check(CommandArg(system, static_cast<int>(n)) == expected[n - 1]);
  }
  Check(CommandArg(system, static_cast<int>(expected.size()) + 1).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SplitLine(data, size);
  RoundTrip(data, size);
  return 0;
}
