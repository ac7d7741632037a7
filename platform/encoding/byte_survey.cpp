#include "platform/encoding/byte_survey.h"

#include <optional>

#include "platform/encoding/code_page_kinds.h"
#include "platform/encoding/utf8.h"

namespace encoding {

namespace {

using unicode::IsSurrogate;

// One byte on its own, from the initial state; the caller holds the lock.
void SurveyByte(IconvConverter& to_wide, int value, ByteSurvey& survey) {
  const char byte = static_cast<char>(value);
  const char* in = &byte;
  std::size_t in_left = 1;
  char32_t units[8];
  char* out = reinterpret_cast<char*>(units);
  std::size_t out_left = sizeof units;
  to_wide.Reset();
  IconvConverter::Stop stop = to_wide.Convert(&in, &in_left, &out, &out_left);
  if (stop == IconvConverter::Stop::kDone) to_wide.Finish(&out, &out_left);
  const std::size_t count = (sizeof units - out_left) / sizeof(char32_t);
  if (stop == IconvConverter::Stop::kDone && count == 1 && IsSurrogate(units[0])) {
    stop = IconvConverter::Stop::kInvalid;
  }
  survey.single[value] = kReplacement;
  if (stop == IconvConverter::Stop::kDone && count == 1 && units[0] <= 0xFFFF) {
    survey.single[value] = static_cast<char16_t>(units[0]);
  } else if (stop == IconvConverter::Stop::kIncomplete) {
    survey.lead[value] = true;
    survey.single_byte = false;
  } else if (stop != IconvConverter::Stop::kInvalid) {
    survey.single_byte = false;  // a byte that is no character or more than one
  }
}

// The 256 bytes in few calls, each followed by a blank: "00 20 01 20 ...".
// Where every byte gives one code unit and its blank U+0020, that unit is
// what the byte gives on its own. A byte iconv refuses (undefined, or a lead
// byte that the blank does not complete) is asked on its own; anything
// else unexpected (a pair, a byte that gives nothing or two units, a
// composition with its neighbour, a shift byte that is no character alone)
// and the answer is nothing: every byte is then asked on its own. Start-up
// is shorter by some 250 calls of iconv.
std::optional<ByteSurvey> SurveyBytesTogether(IconvConverter& to_wide) {
  ByteSurvey alone;
  for (unsigned char value : kShiftBytes) {
    SurveyByte(to_wide, value, alone);
    if (!alone.single_byte || alone.single[value] == kReplacement) return std::nullopt;
  }
  ByteSurvey survey;
  char bytes[512];
  for (int value = 0; value < 256; ++value) {
    bytes[2 * value] = static_cast<char>(value);
    bytes[2 * value + 1] = ' ';
  }
  for (int value = 0; value < 256;) {
    const char* in = bytes + 2 * value;
    std::size_t in_left = sizeof bytes - 2 * static_cast<std::size_t>(value);
    char32_t units[512];
    char* out = reinterpret_cast<char*>(units);
    std::size_t out_left = sizeof units;
    to_wide.Reset();
    IconvConverter::Stop stop = to_wide.Convert(&in, &in_left, &out, &out_left);
    if (stop == IconvConverter::Stop::kDone && !to_wide.Finish(&out, &out_left)) return std::nullopt;
    const std::size_t count = (sizeof units - out_left) / sizeof(char32_t);
    const std::size_t taken = static_cast<std::size_t>(in - (bytes + 2 * value));
    // Whole pairs of a byte and its blank, each two units: the byte's and
    // the blank's.
    if (taken % 2 != 0 || count != taken) return std::nullopt;
    for (std::size_t k = 0; k < taken / 2; ++k) {
      const char32_t unit = units[2 * k];
      if (units[2 * k + 1] != U' ' || unit > 0xFFFF || IsSurrogate(unit)) return std::nullopt;
      survey.single[static_cast<std::size_t>(value) + k] = static_cast<char16_t>(unit);
    }
    value += static_cast<int>(taken / 2);
    if (stop == IconvConverter::Stop::kDone) break;
    if (stop != IconvConverter::Stop::kInvalid) return std::nullopt;
    SurveyByte(to_wide, value, survey);
    ++value;
  }
  for (unsigned char value : kShiftBytes) {
    if (survey.single[value] != alone.single[value]) return std::nullopt;
  }
  return survey;
}

}  // namespace

ByteSurvey SurveyBytes(IconvConverter& to_wide) {
  auto lock = to_wide.Lock();
  if (std::optional<ByteSurvey> survey = SurveyBytesTogether(to_wide)) return *survey;
  ByteSurvey survey;
  for (int value = 0; value < 256; ++value) SurveyByte(to_wide, value, survey);
  return survey;
}

}  // namespace encoding
