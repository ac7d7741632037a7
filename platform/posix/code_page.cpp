/*
 * Every request for a code page ends in null, with one fixed message where `error` is given;
 * ForProcess goes through Open.
 */
#include "platform/posix/code_page.h"

namespace posix {

std::unique_ptr<CodePage> CodePage::Open(std::string_view, std::string* error) {
  if (error != nullptr) *error = "code pages are not available yet";
  return nullptr;
}

std::unique_ptr<CodePage> CodePage::ForProcess(std::string* error) { return Open("", error); }

}  // namespace posix
