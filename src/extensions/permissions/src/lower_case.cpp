#include "lower_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "kelvo/base/utf8.h"

namespace kelvo::extensions {

std::string lower_case(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(kelvo::utf8::lossy(text));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace kelvo::extensions
