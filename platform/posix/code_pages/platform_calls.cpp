// Code pages and case mapping of the real platform: the process's code page
// chosen at start-up, and the locale-independent Unicode case mapping.
#include "platform/encoding/code_page.h"
#include "platform/posix/base/last_error.h"
#include "platform/posix/posix_platform.h"
#include "platform/encoding/case_mapping.h"
#include "platform/encoding/win32_text.h"

namespace posix {

using namespace win;
using namespace encoding;

// The work is done by MultiByteToWideCharOn, which gets both the code page this object holds in
// code_page_ and the number the caller asked for.
int PosixPlatform::MultiByteToWideChar(UINT code_page, DWORD flags, const CHAR* text, int length,
                                       WCHAR* wide, int wide_length) {
  DWORD error = 0;
  const int result = MultiByteToWideCharOn(code_page_.get(), code_page, flags, text, length, wide,
                                           wide_length, &error);
  // Only a result of 0 touches the last error, so a call that succeeds leaves the value of an
  // earlier failure in place.
  if (result == 0) LastError() = error;
  return result;
}

int PosixPlatform::WideCharToMultiByte(UINT code_page, DWORD flags, const WCHAR* wide, int length,
                                       CHAR* text, int text_length, const CHAR* default_char,
                                       BOOL* used_default) {
  DWORD error = 0;
  const int result = WideCharToMultiByteOn(code_page_.get(), code_page, flags, wide, length, text,
                                           text_length, default_char, used_default, &error);
  // As in the other direction, 0 is the one result that publishes `error`; `used_default` goes
  // straight through to the callee.
  if (result == 0) LastError() = error;
  return result;
}

// Works in place on exactly `length` units, with no search for a terminator. The result is the
// length passed in, not the number of units changed; null text gives 0 and leaves the last error
// alone.
DWORD PosixPlatform::CharUpperBuffW(WCHAR* text, DWORD length) {
  if (text == nullptr) return 0;
  UpperCaseUnits(text, length);
  return length;
}

BOOL PosixPlatform::GetCPInfo(UINT code_page, CPINFO* info) {
  DWORD error = 0;
  const BOOL ok = GetCPInfoOn(code_page_.get(), code_page, info, &error);
  if (!ok) LastError() = error;
  return ok;
}

// There is no error out-parameter here, so unlike GetCPInfo a failure is told by the result alone.
BOOL PosixPlatform::GetAnsiCharacterLengths(const CHAR* text, int length, BYTE* lengths) {
  return AnsiCharacterLengthsOn(code_page_.get(), text, length, lengths);
}

BOOL PosixPlatform::GetCPInfoExA(UINT code_page, DWORD flags, CPINFOEXA* info) {
  DWORD error = 0;
  const BOOL ok = GetCPInfoExOn(code_page_.get(), code_page, flags, info, &error);
  if (!ok) LastError() = error;
  return ok;
}

ULONGLONG PosixPlatform::CountAnsiInvalidBytes(AnsiPieces* pieces) {
  return CountAnsiInvalidBytesOn(pieces);
}

// The handle carries the state between calls: it is opened here on code_page_, passed to
// ConvertAnsiPiece and CountAnsiInvalidBytes, which take no code page themselves, and given up in
// CloseAnsiPieces.
AnsiPieces* PosixPlatform::OpenAnsiPieces() { return OpenAnsiPiecesOn(code_page_.get()); }

const WCHAR* PosixPlatform::ConvertAnsiPiece(AnsiPieces* pieces, const CHAR* text, int length,
                                             BOOL last, int* units) {
  DWORD error = 0;
  const WCHAR* result = ConvertAnsiPieceOn(pieces, text, length, last, units, &error);
  // Failure is a null pointer, not a count of 0 in `units`.
  if (result == nullptr) LastError() = error;
  return result;
}

void PosixPlatform::CloseAnsiPieces(AnsiPieces* pieces) { CloseAnsiPiecesOn(pieces); }

}  // namespace posix
