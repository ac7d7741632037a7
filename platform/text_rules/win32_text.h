// MultiByteToWideChar and WideCharToMultiByte as both platforms provide
// them: the checks of the arguments, the choice of code page, the size
// query and the too-small buffer. The conversion itself is the code page's.
#pragma once

#include "platform/platform.h"

namespace posix {

class CodePage;

// Error codes these calls leave behind.
constexpr win::DWORD kErrorInsufficientBuffer = win::ERROR_INSUFFICIENT_BUFFER;
constexpr win::DWORD kErrorInvalidFlags = 1004;

// `ansi` is the ANSI code page (CP_ACP); it may be null when there is none.
// On failure the result is 0 and `*error` holds the code.
int MultiByteToWideCharOn(const CodePage* ansi, win::UINT code_page, win::DWORD flags,
                          const win::CHAR* text, int length, win::WCHAR* wide, int wide_length,
                          win::DWORD* error);
int WideCharToMultiByteOn(const CodePage* ansi, win::UINT code_page, win::DWORD flags,
                          const win::WCHAR* wide, int length, win::CHAR* text, int text_length,
                          const win::CHAR* default_char, win::BOOL* used_default,
                          win::DWORD* error);
int AnsiIncompleteTailOn(const CodePage* ansi, const win::CHAR* text, int length);
win::BOOL GetCPInfoOn(const CodePage* ansi, win::UINT code_page, win::CPINFO* info,
                      win::DWORD* error);
int AnsiCharacterLengthOn(const CodePage* ansi, const win::CHAR* text, int length);
// The pieces of a text under `ansi`: null where the code page needs none.
win::AnsiPieces* OpenAnsiPiecesOn(const CodePage* ansi);
const win::WCHAR* ConvertAnsiPieceOn(win::AnsiPieces* pieces, const win::CHAR* text, int length,
                                     win::BOOL last, int* units, win::DWORD* error);
void CloseAnsiPiecesOn(win::AnsiPieces* pieces);

}  // namespace posix
