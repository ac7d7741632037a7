// The system the program runs on, as the program sees it: the handful of
// Windows console, file, code page and process functions it needs, under
// their Windows names. The program's logic talks to the system only through
// this interface; each implementation (posix, simulated) decides what the
// functions do on its side.
//
// Everything here is written from what the program needs of each function.
// Only the fields and flags the program uses exist.
//
// Most functions are the Windows functions of that name, a few of them there
// for the program's mended behaviour: SetEndOfFile (cut a stale tail),
// GetFileInformationByHandle (is the output the input itself? how long is the
// input?), GetTickCount64 (the progress note's clock), GetCPInfo (only
// MaxCharSize: is the code page single-byte?). These are ours:
// - GetAnsiCharacterLengths: where the characters of a text begin and end,
//   as the code page's decoder reads them from the text's start (the narrow
//   upper-casing of shown names changes only letters that stand alone);
// - CountAnsiInvalidBytes: how many bytes of a file's text, converted in
//   pieces, were not valid in the code page (the decoder counts them as it
//   replaces them, so valid text costs nothing);
// - OpenAnsiPieces, ConvertAnsiPiece, CloseAnsiPieces: a file's blocks
//   converted as pieces of one text, under every code page: a character
//   split between two blocks, and the shift state of ISO-2022 or UTF-7, go
//   on from block to block;
// - CreateReplacementFile, CommitReplacementFile: a destination replaced in
//   one step by a complete conversion;
// - WritePlainLine: a line of the console's text for a file or a pipe (a
//   log), where no screen shows it.
#pragma once

#include <cstdint>

namespace win {

using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using ULONGLONG = std::uint64_t;
using WCHAR = char16_t;
using CHAR = char;

// A handle is an opaque number chosen by the implementation.
using HANDLE = std::intptr_t;

// A text of the ANSI code page converted in pieces (see OpenAnsiPieces);
// each implementation has its own kind behind it.
struct AnsiPieces;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// Standard handles.
constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// CreateFileW.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_VOLUME_LABEL = 0x08;  // the old volume-label bit
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

// GetFileType.
constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;

// SetFilePointer.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// SetErrorMode.
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

// System error codes the program meets.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_ARENA_TRASHED = 7;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_BLOCK = 9;
constexpr DWORD ERROR_BAD_ENVIRONMENT = 10;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_SEEK = 25;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_SEEK_ON_DEVICE = 132;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_NO_DATA = 232;             // a pipe whose reader is closing
constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;  // a pipe whose reader has gone
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_TOO_MANY_LINKS = 1142;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// Console.
struct COORD {
  SHORT X;
  SHORT Y;
};

struct SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
};

struct CHAR_INFO {
  WCHAR UnicodeChar;
  WORD Attributes;
};

struct CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
};

struct CONSOLE_CURSOR_INFO {
  DWORD dwSize;
  BOOL bVisible;
};

constexpr DWORD ENABLE_PROCESSED_OUTPUT = 0x1;
constexpr DWORD ENABLE_WRAP_AT_EOL_OUTPUT = 0x2;

// Console control events.
constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

using PHANDLER_ROUTINE = BOOL (*)(DWORD event);

// Console input records.
constexpr WORD KEY_EVENT = 0x0001;
constexpr WORD MOUSE_EVENT = 0x0002;
constexpr WORD WINDOW_BUFFER_SIZE_EVENT = 0x0004;
constexpr WORD MENU_EVENT = 0x0008;
constexpr WORD FOCUS_EVENT = 0x0010;

constexpr DWORD RIGHT_ALT_PRESSED = 0x0001;
constexpr DWORD LEFT_ALT_PRESSED = 0x0002;
constexpr DWORD RIGHT_CTRL_PRESSED = 0x0004;
constexpr DWORD LEFT_CTRL_PRESSED = 0x0008;
constexpr DWORD SHIFT_PRESSED = 0x0010;
constexpr DWORD CAPSLOCK_ON = 0x0080;
constexpr DWORD ENHANCED_KEY = 0x0100;

struct KEY_EVENT_RECORD {
  BOOL bKeyDown;
  WORD wRepeatCount;
  WORD wVirtualKeyCode;
  WORD wVirtualScanCode;
  WCHAR UnicodeChar;
  DWORD dwControlKeyState;
};

// Only the event type of the other record kinds is ever looked at.
struct INPUT_RECORD {
  WORD EventType;
  KEY_EVENT_RECORD KeyEvent;
};

// Files found by name.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};

// Code pages.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

struct CPINFO {
  UINT MaxCharSize;  // the most bytes one character takes: 1 for a single-byte code page
};

constexpr DWORD MAX_PATH = 260;

struct CPINFOEXA {
  UINT CodePage;                // its number, 0 where it has none
  CHAR CodePageName[MAX_PATH];  // its name, zero-terminated; Windows puts the number first
};

// Process.
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_SIMPLE_BEEP = 0xFFFFFFFFu;  // MessageBeep's plain beep
constexpr int IDOK = 1;

class Platform {
 public:
  virtual ~Platform() = default;

  // Console.
  // The invalid handle when the process was started without it.
  virtual HANDLE GetStdHandle(DWORD std_handle) = 0;
  virtual BOOL GetConsoleMode(HANDLE console, DWORD* mode) = 0;
  virtual BOOL SetConsoleMode(HANDLE console, DWORD mode) = 0;
  virtual BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) = 0;
  virtual BOOL GetConsoleCursorInfo(HANDLE output, CONSOLE_CURSOR_INFO* info) = 0;
  virtual BOOL SetConsoleCursorInfo(HANDLE output, const CONSOLE_CURSOR_INFO* info) = 0;
  virtual BOOL GetConsoleScreenBufferInfo(HANDLE output, CONSOLE_SCREEN_BUFFER_INFO* info) = 0;
  // Stores the cells of `buffer` (size columns x rows, read from
  // `buffer_coord`) into `region` of the screen buffer; does not move the
  // cursor. `region` comes back as the part actually written.
  virtual BOOL WriteConsoleOutputW(HANDLE output, const CHAR_INFO* buffer, COORD buffer_size,
                                   COORD buffer_coord, SMALL_RECT* region) = 0;
  virtual BOOL ScrollConsoleScreenBufferW(HANDLE output, const SMALL_RECT* scroll,
                                          const SMALL_RECT* clip, COORD destination,
                                          const CHAR_INFO* fill) = 0;
  virtual BOOL SetConsoleCursorPosition(HANDLE output, COORD position) = 0;
  virtual BOOL PeekConsoleInputW(HANDLE input, INPUT_RECORD* records, DWORD length,
                                 DWORD* count) = 0;
  virtual BOOL ReadConsoleInputW(HANDLE input, INPUT_RECORD* records, DWORD length,
                                 DWORD* count) = 0;
  virtual void Sleep(DWORD milliseconds) = 0;
  // Milliseconds since some moment before the process began; never goes
  // back.
  virtual ULONGLONG GetTickCount64() = 0;

  // Files. `name` is zero-terminated.
  virtual HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD share,
                             SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                             HANDLE template_file) = 0;
  virtual DWORD GetFileType(HANDLE file) = 0;
  virtual DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) = 0;
  virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void* overlapped) = 0;
  virtual BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done,
                         void* overlapped) = 0;
  // Cuts the file at its current position.
  virtual BOOL SetEndOfFile(HANDLE file) = 0;
  virtual BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) = 0;
  virtual BOOL CloseHandle(HANDLE object) = 0;
  virtual UINT SetErrorMode(UINT mode) = 0;
  virtual void SetLastError(DWORD code) = 0;
  virtual DWORD GetLastError() = 0;
  virtual HANDLE FindFirstFileW(const WCHAR* name, WIN32_FIND_DATAW* found) = 0;
  virtual BOOL FindClose(HANDLE search) = 0;
  // Not Windows functions: a destination is replaced only by a complete
  // conversion. CreateReplacementFile makes a new, empty file in the folder
  // of `destination`, open for writing, that is no file of that folder yet;
  // the invalid handle when the folder cannot take one. Committing closes it
  // and puts it in the place of `destination` in one step; CloseHandle on it
  // instead discards it. `model` is an open file (the input) whose
  // permissions a new destination takes; the invalid handle for none.
  // `replaced`, when given, receives a handle (no access, for
  // GetFileInformationByHandle) of the file the commit is to replace, or the
  // invalid handle when nothing has the name; the caller closes it. The
  // commit replaces that file only, and a name that had none only while it
  // still has none.
  virtual HANDLE CreateReplacementFile(const WCHAR* destination,
                                       HANDLE model = INVALID_HANDLE_VALUE,
                                       HANDLE* replaced = nullptr) = 0;
  virtual BOOL CommitReplacementFile(HANDLE file, const WCHAR* destination) = 0;
  // Not a Windows function: whether the system reads "*" and "?" in a file
  // name as wildcards and a final ":" as a drive or a stream, as Windows
  // does, rather than as characters of the name, as Linux does.
  virtual bool WindowsNameRules() = 0;
  // Not a Windows function: one line of the console's text written to
  // `output`, a file or a pipe that no screen shows (a log), as the
  // system's text files have it: the locale's character set on Linux, where
  // a control character is written as the symbol the terminal would show,
  // the ANSI code page on Windows; then the system's line end. FALSE when
  // not all of it was written.
  virtual BOOL WritePlainLine(HANDLE output, const WCHAR* text, DWORD length) = 0;

  // Code pages and case mapping.
  virtual int MultiByteToWideChar(UINT code_page, DWORD flags, const CHAR* text, int length,
                                  WCHAR* wide, int wide_length) = 0;
  virtual int WideCharToMultiByte(UINT code_page, DWORD flags, const WCHAR* wide, int length,
                                  CHAR* text, int text_length, const CHAR* default_char,
                                  BOOL* used_default) = 0;
  virtual DWORD CharUpperBuffW(WCHAR* text, DWORD length) = 0;
  virtual BOOL GetCPInfo(UINT code_page, CPINFO* info) = 0;
  // Not a Windows function: the characters of a text of the ANSI code page,
  // read with one conversion state from its start, so a byte's meaning
  // follows all before it. `lengths[i]` is the number of bytes of the
  // character that begins at byte i (at most 255), 0 for a byte inside a
  // character or in a shift sequence; a byte that begins no character is
  // one of its own.
  virtual BOOL GetAnsiCharacterLengths(const CHAR* text, int length, BYTE* lengths) = 0;
  // Only CodePage and CodePageName; `flags` must be 0.
  virtual BOOL GetCPInfoExA(UINT code_page, DWORD flags, CPINFOEXA* info) = 0;
  // Not Windows functions: a text of the ANSI code page that comes in
  // pieces, such as a file's blocks, converted as the whole text would be at
  // once: MultiByteToWideChar starts every call afresh, while here each
  // piece goes on where the one before it ended. Null when the code page
  // gives no conversion state.
  virtual AnsiPieces* OpenAnsiPieces() = 0;
  // The code units of the next piece, kept until the next call or the
  // close; null when it cannot be converted. Bytes at its end that begin a
  // character it does not complete wait for the next piece, unless `last`.
  virtual const WCHAR* ConvertAnsiPiece(AnsiPieces* pieces, const CHAR* text, int length,
                                        BOOL last, int* units) = 0;
  // How many bytes of the pieces so far were not valid in the code page (a
  // byte it does not define, a sequence cut short or broken: what became
  // U+FFFD), as the conversion met them; asked after it, at no cost to a
  // piece.
  virtual ULONGLONG CountAnsiInvalidBytes(AnsiPieces* pieces) = 0;
  virtual void CloseAnsiPieces(AnsiPieces* pieces) = 0;

  // Process.
  virtual BOOL GetVersionExA(OSVERSIONINFOA* info) = 0;
  virtual int MessageBoxA(HANDLE owner, const CHAR* text, const CHAR* caption, UINT type) = 0;
  virtual const WCHAR* GetCommandLineW() = 0;
  virtual BOOL MessageBeep(UINT type) = 0;
  [[noreturn]] virtual void ExitProcess(UINT status) = 0;
};

}  // namespace win
