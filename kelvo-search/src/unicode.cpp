/*
 * Answers ASCII questions mostly by range checks and the rest through ICU, after is_scalar has
 * turned away the values that stand for invalid bytes.
 */
#include "unicode.h"

#include <unicode/uchar.h>

#include "utf8.h"

namespace kelvo::search::unicode {

namespace {

bool is_scalar(char32_t c) { return !utf8::is_invalid(c); }

}  // namespace

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return is_scalar(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t c) {
  // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 0x61, while '@' (0x40)
  // becomes 0x60, just below 'a'.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  if (!is_scalar(c)) return false;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_cased(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return is_scalar(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED);
}

bool is_case_ignorable(char32_t c) {
  // ASCII has no shortcut here because some of it, such as the apostrophe and the full stop, is
  // case-ignorable.
  if (!is_scalar(c)) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
}

void append_lower(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
  } else if (!is_scalar(c)) {
    // Kept unchanged so that utf8::append can turn it back into its original byte.
    out.push_back(c);
  } else if (c == 0x0130) {
    // The one unconditional lower-case mapping that is longer than one character.
    out.push_back(0x0069);
    out.push_back(0x0307);
  } else {
    out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
}

}  // namespace kelvo::search::unicode
