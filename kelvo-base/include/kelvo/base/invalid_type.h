#pragma once
// The one wording of a value of the wrong type, shared by every reader of
// documents and arguments so that replies name a mismatch the same way:
// "invalid type: <found>, expected <expected>". Each reader words `found`
// from what it has at hand (the token it met, a parsed value's kind).

#include <string>
#include <string_view>

namespace kelvo {

inline std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string text = "invalid type: ";
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

}  // namespace kelvo
