#include "kelvo/base/lower_case.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "kelvo/base/ascii.h"
#include "kelvo/base/utf8.h"

namespace kelvo {

std::string lower_case(std::string_view text) {
  // ASCII lowers the same in every locale, without ICU: globs and searches
  // lower every path and row they visit. Other text may lower into ASCII, so
  // it takes ICU.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii::lower(text);
  auto unicode = icu::UnicodeString::fromUTF8(kelvo::utf8::lossy(text));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace kelvo
