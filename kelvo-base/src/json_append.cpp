#include "kelvo/base/json_append.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kelvo/base/json.h"
#include "kelvo/base/json_raw.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/utf8.h"

namespace kelvo {

namespace {

template <typename Integer>
void append_decimal(std::string& out, Integer number) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, written.ptr);
}

std::uint64_t eight_bytes_at(std::string_view text, std::size_t at) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// Whether a byte of `word` is a control character, '"' or '\\' (the bytes
// from 0x80 up, parts of characters already checked, need none).
bool needs_escape_in(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  auto has_zero_byte = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (below_space | has_zero_byte(word ^ (kOnes * '"')) |
          has_zero_byte(word ^ (kOnes * '\\'))) != 0;
}

}  // namespace

// The library's escapes (its short forms, else \u00XX in small letters, for
// control characters only), written straight into `out`; text that is not
// UTF-8 takes the library's own path, which replaces what does not decode.
void append_json_string(std::string& out, std::string_view text) {
  if (!utf8::is_valid(text)) {
    out += dump_lossy(kelvo::Json(std::string(text)));
    return;
  }
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Eight bytes at a time while none of them needs an escape.
    while (i + 8 <= text.size() && !needs_escape_in(eight_bytes_at(text, i))) i += 8;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(text, run, std::string_view::npos);
  out += '"';
}

void append_json_double(std::string& out, double number) {
  // The JSON library writes non-finite numbers as null; so do we.
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, number);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  out += text;
  // A whole double stays recognisable as a floating-point number, as the library writes it.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void append_json_integer(std::string& out, std::int64_t number) { append_decimal(out, number); }

void append_json_unsigned(std::string& out, std::uint64_t number) { append_decimal(out, number); }

void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_json(std::string& out, const kelvo::Json& value) {
  using Type = kelvo::Json::value_t;
  switch (value.type()) {
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json(out, member);
      }
      out += '}';
      return;
    }
    case Type::array: {
      if (const auto raw = raw_json_text(value)) {
        out += *raw;
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_json(out, element);
      }
      out += ']';
      return;
    }
    case Type::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Type::number_float:
      append_json_double(out, value.get<double>());
      return;
    case Type::number_integer:
      append_json_integer(out, value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      append_json_unsigned(out, value.get<std::uint64_t>());
      return;
    case Type::boolean:
      append_json_bool(out, value.get<bool>());
      return;
    case Type::null:
      out += "null";
      return;
    default:
      out += dump_lossy(value);
      return;
  }
}

}  // namespace kelvo
