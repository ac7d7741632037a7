#include "platform/posix/case_mapping.h"

#include <wctype.h>

#include "platform/posix/unicode_locale.h"

namespace posix {

void UpperCaseUnits(char16_t* text, std::size_t length) {
  locale_t locale = UnicodeLocale();
  for (std::size_t i = 0; i < length; ++i) {
    char16_t unit = text[i];
    // Surrogate halves are no characters of their own and stay as they are.
    if (unit >= 0xD800 && unit < 0xE000) continue;
    wint_t upper;
    if (locale != static_cast<locale_t>(0)) {
      upper = towupper_l(unit, locale);
    } else {
      upper = (unit >= u'a' && unit <= u'z') ? unit - (u'a' - u'A') : unit;
    }
    // One unit for one: a capital outside the first plane is not taken.
    if (upper <= 0xFFFF) text[i] = static_cast<char16_t>(upper);
  }
}

}  // namespace posix
