#include "converter/convert.h"

ConversionOutcome ConvertFile(System&, std::string_view, std::string_view, bool) {
  return ConversionOutcome::InputFailed;
}
