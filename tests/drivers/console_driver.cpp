// Drives the real console layer from its command line, one command per
// argument, so that the end-to-end tests can look at what each platform
// call puts on a terminal. Output goes where the program's goes: standard
// output when it is a console, standard error otherwise.
//
//   raw                 standard input to mode 0
//   ctrl | ctrl-decline a control routine that handles / declines events
//   at:X,Y:TEXT         TEXT into the cells from (X, Y); the cursor stays
//   text:TEXT           TEXT at the cursor, the cursor behind it
//   info                "WxH X,Y" of the screen buffer, as text
//   cursor:X,Y          the cursor to (X, Y)
//   scroll              every row up by one, a blank last row
//   beep | show-cursor
//   key                 waits for a key on the terminal, shows "key HH"
//   sleep:MS            waits, signals or not
//   exit:N | return:N | abort
//
// TEXT is UTF-8 with \e, \a, \b, \n, \r, \t, \\ and \uXXXX (any code unit).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/posix/console/terminal_modes.h"
#include "platform/posix/posix_platform.h"

namespace {

using namespace win;

constexpr WORD kGreyOnBlack = 7;

std::u16string Decode(const std::string& text) {
  std::u16string units;
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\' && i + 1 < text.size()) {
      char kind = text[i + 1];
      if (kind == 'u' && i + 6 <= text.size()) {
        units += static_cast<char16_t>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
        i += 6;
        continue;
      }
      switch (kind) {
        case 'e': units += u'\x1b'; break;
        case 'a': units += u'\a'; break;
        case 'b': units += u'\b'; break;
        case 'n': units += u'\n'; break;
        case 'r': units += u'\r'; break;
        case 't': units += u'\t'; break;
        default: units += static_cast<char16_t>(kind); break;  // "\\" among them
      }
      i += 2;
      continue;
    }
    char32_t c = byte;
    int more = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    if (more > 0) c = byte & (0x3F >> more);
    for (int k = 0; k < more && i + 1 + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + 1 + k]) & 0x3F);
    }
    i += 1 + more;
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  return units;
}

BOOL HandlesEvents(DWORD event) { return event <= CTRL_CLOSE_EVENT ? TRUE : FALSE; }
BOOL DeclinesEvents(DWORD) { return FALSE; }

class Driver {
 public:
  explicit Driver(posix::PosixPlatform& api) : api_(api) {
    DWORD mode = 0;
    HANDLE out = api_.GetStdHandle(STD_OUTPUT_HANDLE);
    output_ = api_.GetConsoleMode(out, &mode) ? out : api_.GetStdHandle(STD_ERROR_HANDLE);
  }

  void WriteAt(int x, int y, const std::u16string& text) {
    std::vector<CHAR_INFO> cells;
    for (char16_t unit : text) cells.push_back({unit, kGreyOnBlack});
    if (cells.empty()) return;
    SMALL_RECT region{static_cast<SHORT>(x), static_cast<SHORT>(y),
                      static_cast<SHORT>(x + static_cast<int>(cells.size()) - 1),
                      static_cast<SHORT>(y)};
    api_.WriteConsoleOutputW(output_, cells.data(), {static_cast<SHORT>(cells.size()), 1}, {0, 0},
                             &region);
  }

  void WriteText(const std::u16string& text) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!api_.GetConsoleScreenBufferInfo(output_, &info)) return;
    WriteAt(info.dwCursorPosition.X, info.dwCursorPosition.Y, text);
    int x =
        std::min<int>(info.dwCursorPosition.X + static_cast<int>(text.size()), info.dwSize.X - 1);
    api_.SetConsoleCursorPosition(output_, {static_cast<SHORT>(x), info.dwCursorPosition.Y});
  }

  std::u16string Info() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!api_.GetConsoleScreenBufferInfo(output_, &info)) return u"no console";
    std::string text = std::to_string(info.dwSize.X) + "x" + std::to_string(info.dwSize.Y) + " " +
                       std::to_string(info.dwCursorPosition.X) + "," +
                       std::to_string(info.dwCursorPosition.Y);
    return Decode(text);
  }

  void Scroll() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!api_.GetConsoleScreenBufferInfo(output_, &info)) return;
    SMALL_RECT rows{0, 1, static_cast<SHORT>(info.dwSize.X - 1),
                    static_cast<SHORT>(info.dwSize.Y - 1)};
    CHAR_INFO blank{u' ', kGreyOnBlack};
    api_.ScrollConsoleScreenBufferW(output_, &rows, nullptr, {0, 0}, &blank);
  }

  // A key straight from the terminal, the way the key reader takes it.
  std::u16string Key() {
    int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return u"no terminal";
    posix::Modes().BeginKeyReading(fd);
    unsigned char byte = 0;
    pollfd ready{fd, POLLIN, 0};
    int got = -1;
    for (int waited = 0; waited < 10000 && got < 0; waited += 100) {
      if (poll(&ready, 1, 100) > 0) got = static_cast<int>(read(fd, &byte, 1));
    }
    posix::Modes().EndKeyReading(fd);
    close(fd);
    char hex[16];
    std::snprintf(hex, sizeof hex, "key %02X", byte);
    return got == 1 ? Decode(hex) : u"no key";
  }

  int Run(const std::string& command) {
    size_t colon = command.find(':');
    std::string verb = command.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : command.substr(colon + 1);
    if (verb == "raw") {
      api_.SetConsoleMode(api_.GetStdHandle(STD_INPUT_HANDLE), 0);
    } else if (verb == "ctrl") {
      api_.SetConsoleCtrlHandler(HandlesEvents, TRUE);
    } else if (verb == "ctrl-decline") {
      api_.SetConsoleCtrlHandler(DeclinesEvents, TRUE);
    } else if (verb == "at") {
      int x = 0, y = 0, used = 0;
      std::sscanf(rest.c_str(), "%d,%d:%n", &x, &y, &used);
      WriteAt(x, y, Decode(rest.substr(static_cast<size_t>(used))));
    } else if (verb == "text") {
      WriteText(Decode(rest));
    } else if (verb == "info") {
      WriteText(Info());
    } else if (verb == "cursor") {
      int x = 0, y = 0;
      std::sscanf(rest.c_str(), "%d,%d", &x, &y);
      api_.SetConsoleCursorPosition(output_, {static_cast<SHORT>(x), static_cast<SHORT>(y)});
    } else if (verb == "scroll") {
      Scroll();
    } else if (verb == "beep") {
      api_.MessageBeep(MB_SIMPLE_BEEP);
    } else if (verb == "show-cursor") {
      CONSOLE_CURSOR_INFO info{25, TRUE};
      api_.SetConsoleCursorInfo(output_, &info);
    } else if (verb == "key") {
      WriteText(Key());
    } else if (verb == "sleep") {
      long ms = std::atol(rest.c_str());
      timespec left{ms / 1000, (ms % 1000) * 1000000};
      while (nanosleep(&left, &left) != 0 && errno == EINTR) {
      }
    } else if (verb == "exit") {
      api_.ExitProcess(static_cast<UINT>(std::atoi(rest.c_str())));
    } else if (verb == "return") {
      return std::atoi(rest.c_str());
    } else if (verb == "abort") {
      std::abort();
    } else {
      std::fprintf(stderr, "console_driver: unknown command %s\n", command.c_str());
      return 2;
    }
    return -1;
  }

 private:
  posix::PosixPlatform& api_;
  HANDLE output_;
};

}  // namespace

int main(int argc, char** argv) {
  // The console calls need no code page and no command line, so the
  // platform is not initialised.
  static posix::PosixPlatform platform;
  Driver driver(platform);
  for (int i = 1; i < argc; ++i) {
    int status = driver.Run(argv[i]);
    if (status >= 0) return status;
  }
  platform.ExitProcess(0);
}
