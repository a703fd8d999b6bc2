/*
 * Encodes and decodes base64, both in the standard alphabet with padding and in the URL form,
 * which has '-' and '_' for '+' and '/' and no padding. The URL functions translate characters and
 * padding and leave the rest to the standard ones. Decoding is strict: a wrong length, a foreign
 * character, misplaced padding or leftover bits come back as an error text.
 */
#include "kelvo/base/base64.h"

#include <array>
#include <cstdio>

namespace kelvo {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> table{};
  // -1 marks a byte outside the alphabet; 0 would not do, since it is the value of 'A'.
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kReverse = make_reverse();

std::string describe_char(char c, std::size_t offset) {
  char buf[64];
  const auto u = static_cast<unsigned char>(c);
  // Only printable ASCII is shown as itself, so control bytes and pieces of a UTF-8 sequence do
  // not get into the message raw.
  if (u >= 0x20 && u < 0x7f)
    std::snprintf(buf, sizeof buf, "invalid character '%c' at offset %zu", c, offset);
  else
    std::snprintf(buf, sizeof buf, "invalid byte 0x%02x at offset %zu", u, offset);
  return buf;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Written in place: appending character by character costs several times the encoding.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* at = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *at++ = kAlphabet[(n >> 18) & 63];
    *at++ = kAlphabet[(n >> 12) & 63];
    *at++ = kAlphabet[(n >> 6) & 63];
    *at++ = kAlphabet[n & 63];
  }
  // One byte left over gives two letters and two bytes give three; the '=' that filled the buffer
  // remain behind them as padding. The single byte 0x4D becomes "TQ==", as the top two groups of
  // 0x4D0000 are 19 and 16.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = bytes[i] << 16;
    at[0] = kAlphabet[(n >> 18) & 63];
    at[1] = kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    at[0] = kAlphabet[(n >> 18) & 63];
    at[1] = kAlphabet[(n >> 12) & 63];
    at[2] = kAlphabet[(n >> 6) & 63];
  }
  return out;
}

Expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return Unexpected(std::string("invalid length ") + std::to_string(text.size()) +
                      " (not a multiple of 4)");
  // Written in place: appending byte by byte costs several times the decoding.
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::uint8_t* at = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  // Every quad but the last holds four letters of the alphabet; the first that
  // does not, and the last (which may be padded), take the checked steps below,
  // which name the fault.
  for (; i + 4 < text.size(); i += 4) {
    const int a = kReverse[in[i]], b = kReverse[in[i + 1]], c = kReverse[in[i + 2]],
              d = kReverse[in[i + 3]];
    // -1 has every bit set, so the OR is negative exactly when at least one of the four is -1. i
    // has not moved, so the loop below takes the same quad again.
    if ((a | b | c | d) < 0) break;
    const auto n = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) |
                   std::uint32_t(d);
    *at++ = static_cast<std::uint8_t>(n >> 16);
    *at++ = static_cast<std::uint8_t>(n >> 8);
    *at++ = static_cast<std::uint8_t>(n);
  }
  for (; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t padding = 0;
    if (last) {
      // Only '=' at the very end counts as padding. For "TQ=A" padding stays 0, and the '=' at
      // offset 2 is refused below.
      if (text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (k >= 4 - padding) {
        // Zeros stand in for the padding so that n keeps its 24-bit layout. "TQ==" gives 0x4D0000
        // and passes; "TR==" gives 0x4D1000, whose low 16 bits are not all zero, and is refused.
        n <<= 6;
        continue;
      }
      const auto v = kReverse[static_cast<unsigned char>(c)];
      if (v < 0) {
        if (c == '=')
          return Unexpected(std::string("invalid padding at offset ") + std::to_string(i + k));
        return Unexpected(describe_char(c, i + k));
      }
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    // A non-canonical encoding leaves set bits behind the last whole byte.
    if ((padding == 1 && (n & 0xff) != 0) || (padding == 2 && (n & 0xffff) != 0))
      return Unexpected(std::string("invalid trailing bits at offset ") +
                        std::to_string(i + 3 - padding));
    *at++ = static_cast<std::uint8_t>(n >> 16);
    if (padding < 2) *at++ = static_cast<std::uint8_t>(n >> 8);
    if (padding < 1) *at++ = static_cast<std::uint8_t>(n);
  }
  // The buffer was sized for unpadded quads, so padding leaves one or two bytes to cut off.
  out.resize(std::size_t(at - out.data()));
  return out;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

Expected<std::vector<std::uint8_t>, std::string> base64url_decode(std::string_view text) {
  // A single leftover letter carries six bits, too few for a byte; remainders of 2 and 3 are
  // padded below.
  if (text.size() % 4 == 1)
    return Unexpected(std::string("invalid length ") + std::to_string(text.size()));
  std::string standard(text);
  for (std::size_t i = 0; i < standard.size(); ++i) {
    char& c = standard[i];
    // The standard alphabet's own two characters and padding are not of this form.
    if (c == '+' || c == '/' || c == '=') return Unexpected(describe_char(c, i));
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // A length of 6 gets (4 - 2) % 4 = 2 signs, and the outer % 4 gives 0 for a length that is
  // already a multiple of 4. Characters were replaced one for one, so offsets in base64_decode's
  // errors fit the caller's text too.
  standard.append((4 - standard.size() % 4) % 4, '=');
  return base64_decode(standard);
}

}  // namespace kelvo
