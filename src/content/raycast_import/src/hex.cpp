/*
 * Decodes hex text of either case into bytes, or explains what is wrong with it and where. There
 * is no partial result, and empty text gives empty bytes.
 */
#include "layers.h"

namespace kelvo::raycast_import {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Expected<ByteString, std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return Unexpected(std::string("Odd number of digits"));
  ByteString bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit_value(text[i]);
    const int low = digit_value(text[i + 1]);
    // The high digit is judged first, so the leftmost bad character is named: "1g" fails at
    // position 1.
    if (high < 0 || low < 0) {
      const std::size_t at = high < 0 ? i : i + 1;
      const unsigned char c = static_cast<unsigned char>(text[at]);
      // Bytes outside printable ASCII are spelled out, so C3 shows as \xc3.
      const std::string shown =
          c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "\\x" + [&] {
            const char* digits = "0123456789abcdef";
            return std::string{digits[c >> 4], digits[c & 15]};
          }();
      return Unexpected("Invalid character '" + shown + "' at position " + std::to_string(at));
    }
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace kelvo::raycast_import
