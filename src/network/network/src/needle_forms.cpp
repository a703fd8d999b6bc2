/*
 * Expands each value into the spellings it can take in URLs, JSON strings and base64 text.
 * needle_forms() hands every non-empty value to append_forms(), which adds the raw,
 * percent-encoded, escaped and base64 forms, and then returns one sorted list without duplicates
 * or empty strings.
 */
#include "needle_forms.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "kelvo/base/base64.h"

namespace kelvo::network {

namespace {

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The printable characters each percent-encoding set leaves alone, besides letters and digits.
constexpr std::array<std::string_view, 3> kKeptBySet = {"", "-._~", "-_.!~*'()"};

// Works on bytes, not characters: a two-byte UTF-8 letter C3 A9 becomes "%C3%A9". A space becomes
// "%20", not a plus sign.
std::string percent_encode(std::string_view value, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (c >= 0x21 && c <= 0x7e &&
        (is_alnum(c) || kept.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

// "A%2F" becomes "A%2f": only the two characters after a percent sign change. A percent sign in
// the value is itself encoded as "%25", so each one found here starts an escape.
std::string lower_escapes(std::string text) {
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1))
    for (std::size_t i = at + 1; i < at + 3 && i < text.size(); ++i)
      if (text[i] >= 'A' && text[i] <= 'F') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  return text;
}

std::string json_escape(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0a:
        out += "\\n";
        break;
      case 0x0c:
        out += "\\f";
        break;
      case 0x0d:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0f];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string url_safe(std::string text) {
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

std::string unpadded(std::string text) {
  while (text.ends_with('=')) text.pop_back();
  return text;
}

// Adds twelve forms a value, many of them often equal: for "abc" the raw, percent-encoded and JSON
// forms coincide. For "ab" the base64 forms are "YWI=" and "YWI".
void append_forms(std::string_view value, std::vector<std::string>& out) {
  out.emplace_back(value);
  for (auto kept : kKeptBySet) {
    std::string encoded = percent_encode(value, kept);
    out.push_back(encoded);
    out.push_back(lower_escapes(std::move(encoded)));
  }
  out.push_back(json_escape(value));
  const std::string standard =
      base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
  out.push_back(standard);
  out.push_back(unpadded(standard));
  out.push_back(url_safe(standard));
  out.push_back(unpadded(url_safe(standard)));
}

}  // namespace

std::vector<std::string> needle_forms(const std::vector<std::string_view>& values) {
  std::vector<std::string> needles;
  for (auto value : values)
    if (!value.empty()) append_forms(value, needles);
  // Sorted first because std::unique drops only adjacent duplicates. Sorting also puts an empty
  // string at the front, where one check finds it.
  std::sort(needles.begin(), needles.end());
  needles.erase(std::unique(needles.begin(), needles.end()), needles.end());
  if (!needles.empty() && needles.front().empty()) needles.erase(needles.begin());
  return needles;
}

}  // namespace kelvo::network
