#include "platform/encoding/case_mapping.h"

#include <wctype.h>

#include "platform/encoding/unicode_locale.h"
#include "platform/encoding/utf8.h"

namespace encoding {

void UpperCaseUnits(char16_t* text, std::size_t length) {
  // The locale is looked up at the first character beyond ASCII, whose
  // capitals are the same in all of them: names in ASCII spare its files.
  locale_t locale = static_cast<locale_t>(0);
  bool looked_up = false;
  for (std::size_t i = 0; i < length; ++i) {
    char16_t unit = text[i];
    if (unit < 0x80) {
      if (unit >= u'a' && unit <= u'z') text[i] = static_cast<char16_t>(unit - (u'a' - u'A'));
      continue;
    }
    if (!looked_up) {
      locale = UnicodeLocale();
      looked_up = true;
    }
    // Surrogate halves are no characters of their own and stay as they are.
    if (unicode::IsSurrogate(unit)) continue;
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

}  // namespace encoding
