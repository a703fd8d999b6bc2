#include "kelvo/base/utf8.h"

#include <cstdint>
#include <cstring>

namespace kelvo::utf8 {
namespace {

// The end of the run of ASCII bytes from `at`, eight at a time while they
// last: most text a decoder sees is ASCII, and this keeps it cheap.
std::size_t ascii_run_end(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (at + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if ((word & kHighBits) != 0) break;
    at += 8;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

// Bytes at `at` that begin some well-formed sequence (at least the one byte):
// the lead's own table row bounds the second byte, so overlong forms,
// surrogates and values past U+10FFFF stop after their lead.
std::size_t maximal_subpart(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t taken = 1;
  while (taken < length && at + taken < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + taken]);
    if (next < low || next > high) break;
    low = 0x80, high = 0xBF;
    ++taken;
  }
  return taken;
}

}  // namespace

std::optional<CodePoint> decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return CodePoint{lead, 1};
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return CodePoint{value, length};
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_ascii(std::string_view text) { return ascii_run_end(text, 0) == text.size(); }

bool is_valid(std::string_view text) {
  for (std::size_t at = ascii_run_end(text, 0); at < text.size(); at = ascii_run_end(text, at)) {
    // Two-byte characters (Latin, Greek, Cyrillic, Hebrew, Arabic) are the
    // commonest in text that is mostly ASCII: checked here in place. C0 and
    // C1 only begin overlong forms, which decode refuses.
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (at + 1 >= text.size() || (static_cast<unsigned char>(text[at + 1]) & 0xC0) != 0x80)
        return false;
      at += 2;
      continue;
    }
    auto decoded = decode(text, at);
    if (!decoded) return false;
    at += decoded->length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t copied = 0;  // bytes before this are in `out`
  for (std::size_t at = ascii_run_end(bytes, 0); at < bytes.size(); at = ascii_run_end(bytes, at)) {
    if (const auto point = decode(bytes, at)) {
      at += point->length;
    } else {
      out.append(bytes.substr(copied, at - copied));
      out += "\xEF\xBF\xBD";
      at += maximal_subpart(bytes, at);
      copied = at;
    }
  }
  out.append(bytes.substr(copied));
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // An ASCII byte is its own code point: it needs no decoding.
  const auto is_ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  std::size_t begin = 0;
  while (begin < text.size()) {
    if (is_ascii(text[begin])) {
      if (!is_white_space(static_cast<char32_t>(text[begin]))) break;
      ++begin;
      continue;
    }
    auto decoded = decode(text, begin);
    if (!decoded || !is_white_space(decoded->value)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    if (is_ascii(text[end - 1])) {
      if (!is_white_space(static_cast<char32_t>(text[end - 1]))) break;
      --end;
      continue;
    }
    // Step back over up to three continuation bytes to the last code point's start.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto decoded = decode(text, start);
    if (!decoded || start + decoded->length != end || !is_white_space(decoded->value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    auto decoded = decode(text, at);
    at += decoded ? decoded->length : 1;
  }
  return count;
}

}  // namespace kelvo::utf8
