/*
 * Turns a property list in binary, XML or text form into a Json value, or nullopt when it cannot
 * be read. The first bytes choose the path: binary goes straight to libplist, while anything else
 * is brought to UTF-8 first and then tried as XML if it looks like it, or else by the hand-written
 * text parser. Both paths build the same kinds of Json value, with null for data, and both refuse
 * nesting deeper than kMaxDepth to bound the recursion. A failure at any depth rejects the whole
 * document.
 */
#include "property_list.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"

namespace kelvo::platform {

namespace {

constexpr int kMaxDepth = 64;

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
class Utf16Decoder {
 public:
  // Holds a high surrogate back until the next unit shows whether it is paired. 0xD83D then 0xDE00
  // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the next unit is not a low surrogate, the
  // held one becomes U+FFFD and the new unit is then treated on its own.
  void push(std::uint16_t unit, std::string& out) {
    if (high_) {
      const char32_t high = *high_;
      high_.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive (GCC bug 80635)
        utf8::append(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
#pragma GCC diagnostic pop
        return;
      }
      utf8::append(out, 0xFFFD);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      utf8::append(out, 0xFFFD);
    } else {
      utf8::append(out, unit);
    }
  }
  // Must be called at the end of a run of units, or a high surrogate left waiting would vanish or
  // pair with a unit from further on.
  void finish(std::string& out) {
    if (high_) utf8::append(out, 0xFFFD);
    high_.reset();
  }

 private:
  std::optional<char32_t> high_;
};

// The bytes as UTF-8 text: a UTF-16 byte-order mark decides the byte order,
// a UTF-8 one is dropped, anything else is taken as it is.
std::string as_utf8(std::string_view bytes) {
  const auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  const bool little = starts("\xFF\xFE");
  if (!little && !starts("\xFE\xFF")) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  Utf16Decoder decoder;
  // Starts after the two-byte mark; an odd byte at the end is dropped. In little-endian order the
  // bytes 41 00 make 0x0041, "A".
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<std::uint8_t>(bytes[i]);
    const auto b = static_cast<std::uint8_t>(bytes[i + 1]);
    decoder.push(static_cast<std::uint16_t>(little ? (b << 8) | a : (a << 8) | b), out);
  }
  decoder.finish(out);
  return out;
}

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The root has depth 0 and each dictionary or array adds one. The values are copied into Json, so
// the result does not depend on the library's tree.
std::optional<kelvo::Json> from_plist(plist_t node, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      auto object = kelvo::Json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // The library allocates the key, which has to be freed on each way out of the loop, as
        // does the iterator. A null key marks the end; the value still belongs to the dictionary.
        plist_dict_next_item(node, it, &key, &value);
        if (!key) break;
        auto converted = value ? from_plist(value, depth + 1) : std::nullopt;
        if (!converted) {
          std::free(key);
          std::free(it);
          return std::nullopt;
        }
        object[key] = std::move(*converted);
        std::free(key);
      }
      std::free(it);
      return object;
    }
    case PLIST_ARRAY: {
      auto array = kelvo::Json::array();
      const auto size = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < size; ++i) {
        auto converted = from_plist(plist_array_get_item(node, i), depth + 1);
        if (!converted) return std::nullopt;
        array.push_back(std::move(*converted));
      }
      return array;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      kelvo::Json value = text ? std::string(text) : std::string();
      std::free(text);
      return value;
    }
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return kelvo::Json(value != 0);
    }
    case PLIST_UINT: {
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return kelvo::Json(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return kelvo::Json(value);
    }
    default:
      // Node types without a case of their own, such as dates and data, keep their place in the
      // result as null.
      return kelvo::Json(nullptr);
  }
}

std::optional<kelvo::Json> from_library(std::string_view bytes, bool binary) {
  // The library takes a 32-bit length, and the cast below would silently cut a larger size.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (binary) {
    plist_from_bin(bytes.data(), length, &root);
  } else {
    plist_from_xml(bytes.data(), length, &root);
  }
  if (!root) return std::nullopt;
  PlistPtr owned(root);
  return from_plist(root, 0);
}

// The library's XML reader recurses once per level and overflows the stack
// on deep documents, so the nesting is measured first.
bool xml_nesting_within_limit(std::string_view text) {
  int depth = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    // Eight characters are just enough for the longest tag compared, "</array>". An empty element
    // such as "<dict/>" matches none of them, rightly, as it adds no level.
    const auto tag = text.substr(at, 8);
    if (tag.starts_with("<dict>") || tag.starts_with("<array>")) {
      if (++depth > kMaxDepth) return false;
    } else if (tag.starts_with("</dict>") || tag.starts_with("</array>")) {
      --depth;
    }
  }
  return true;
}

// A leading "<" is not enough, because data in the text form, such as "<0fab>", starts with one
// too.
bool looks_like_xml(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && text[start] == '<' &&
         (text.find("<plist") != std::string_view::npos || text.find("<?xml") == start);
}

// The text form: "{ key = value; }", "( a, b )", "<0fab>", quoted and bare
// strings, comments; or a strings file: "key" = "value"; pairs at the top.
class TextParser {
 public:
  explicit TextParser(std::string_view text) : text_(text) {}

  std::optional<kelvo::Json> parse_document() {
    skip_space();
    // Empty input, or nothing but space and comments, counts as a strings file without pairs.
    if (at_end()) return kelvo::Json::object();
    const char first = text_[at_];
    if (first == '{' || first == '(' || first == '<') {
      auto value = parse_value(0);
      skip_space();
      if (!value || !at_end()) return std::nullopt;
      return value;
    }
    // A bare top-level string is a one-value document; a key followed by
    // "=" starts a strings file.
    const auto start = at_;
    auto value = parse_string();
    skip_space();
    if (value && at_end()) return kelvo::Json(std::move(*value));
    // Goes back to the start so that parse_pairs reads the first string again, this time as a key.
    at_ = start;
    auto pairs = kelvo::Json::object();
    if (!parse_pairs(pairs, 0, false)) return std::nullopt;
    return pairs;
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }

  void skip_space() {
    while (!at_end()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        ++at_;
      } else if (text_.substr(at_, 2) == "//") {
        const auto end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(at_, 2) == "/*") {
        const auto end = text_.find("*/", at_ + 2);
        at_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // "/" is a bare character, so "a//b" is one string; a comment is recognised only between tokens,
  // where skip_space runs.
  static bool is_bare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
  }

  // "key = value;" until `}` (nested) or the end (a strings file).
  bool parse_pairs(kelvo::Json& object, int depth, bool nested) {
    for (;;) {
      skip_space();
      // The end of the text is right for a strings file but leaves a nested dictionary unclosed; a
      // "}" is the reverse.
      if (at_end()) return !nested;
      if (text_[at_] == '}') {
        if (!nested) return false;
        ++at_;
        return true;
      }
      auto key = parse_string();
      if (!key) return false;
      skip_space();
      if (at_end() || text_[at_] != '=') return false;
      ++at_;
      skip_space();
      auto value = parse_value(depth + 1);
      if (!value) return false;
      skip_space();
      if (at_end() || text_[at_] != ';') return false;
      ++at_;
      // A repeated key keeps its last value. The ";" has been checked by now, and it is required
      // after the last pair as well.
      object[*key] = std::move(*value);
    }
  }

  std::optional<kelvo::Json> parse_value(int depth) {
    // Entries are parsed at depth + 1, so this one check bounds the recursion through parse_pairs
    // too.
    if (depth > kMaxDepth || at_end()) return std::nullopt;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      auto object = kelvo::Json::object();
      if (!parse_pairs(object, depth, true)) return std::nullopt;
      return object;
    }
    if (c == '(') {
      ++at_;
      auto array = kelvo::Json::array();
      for (;;) {
        skip_space();
        if (at_end()) return std::nullopt;
        if (text_[at_] == ')') {
          ++at_;
          return array;
        }
        auto item = parse_value(depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
        skip_space();
        if (at_end()) return std::nullopt;
        // After a comma the loop looks for ")" first, so "( a, )" is an array of one item.
        if (text_[at_] == ',') {
          ++at_;
        } else if (text_[at_] != ')') {
          return std::nullopt;
        }
      }
    }
    if (c == '<') {
      // The content is checked to be hex digits and white space, then dropped.
      const auto end = text_.find('>', at_);
      if (end == std::string_view::npos) return std::nullopt;
      for (std::size_t i = at_ + 1; i < end; ++i) {
        const char h = text_[i];
        const bool hex = (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
        if (!hex && h != ' ' && h != '\t' && h != '\r' && h != '\n') return std::nullopt;
      }
      at_ = end + 1;
      return kelvo::Json(nullptr);  // data
    }
    auto text = parse_string();
    if (!text) return std::nullopt;
    return kelvo::Json(std::move(*text));
  }

  std::optional<std::string> parse_string() {
    if (at_end()) return std::nullopt;
    if (text_[at_] != '"' && text_[at_] != '\'') {
      const auto start = at_;
      while (!at_end() && is_bare(text_[at_])) ++at_;
      if (at_ == start) return std::nullopt;
      return std::string(text_.substr(start, at_ - start));
    }
    const char quote = text_[at_++];
    std::string out;
    // Lives across escapes so that two in a row can form a pair: \UD83D\UDE00 becomes U+1F600. Any
    // other character or escape calls finish first, which keeps the replacement for a lone half in
    // its proper place.
    Utf16Decoder units;
    for (;;) {
      if (at_end()) return std::nullopt;
      const char c = text_[at_++];
      if (c == quote) break;
      if (c != '\\') {
        units.finish(out);
        out.push_back(c);
        continue;
      }
      if (at_end()) return std::nullopt;
      const char e = text_[at_++];
      if (e == 'U' || e == 'u') {
        std::uint16_t unit = 0;
        int digits = 0;
        // Takes one to four hex digits and stops at the first other character: \U41z is "A"
        // followed by "z". With no digit at all the string is refused.
        for (; digits < 4 && !at_end(); ++digits) {
          const char h = text_[at_];
          int v = -1;
          if (h >= '0' && h <= '9') v = h - '0';
          if (h >= 'a' && h <= 'f') v = h - 'a' + 10;
          if (h >= 'A' && h <= 'F') v = h - 'A' + 10;
          if (v < 0) break;
          unit = static_cast<std::uint16_t>((unit << 4) | v);
          ++at_;
        }
        if (digits == 0) return std::nullopt;
        units.push(unit, out);
        continue;
      }
      units.finish(out);
      if (e >= '0' && e <= '7') {
        int value = e - '0';
        // Up to two more octal digits follow the first: \101 goes 1, 8, 65, which is "A".
        for (int i = 0; i < 2 && !at_end() && text_[at_] >= '0' && text_[at_] <= '7'; ++i)
          value = value * 8 + (text_[at_++] - '0');
        out.push_back(static_cast<char>(value));
        continue;
      }
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'a':
          out.push_back('\a');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'v':
          out.push_back('\v');
          break;
        default:
          out.push_back(e);  // \" \' \\ and any other character stand for themselves
      }
    }
    units.finish(out);
    return out;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<kelvo::Json> parse_text_property_list(std::string_view utf8) {
  return TextParser(utf8).parse_document();
}

std::optional<kelvo::Json> parse_property_list(std::string_view bytes) {
  // Tested on the raw bytes, before as_utf8 could take them for text.
  if (bytes.substr(0, 8) == "bplist00") return from_library(bytes, true);
  const std::string text = as_utf8(bytes);
  if (looks_like_xml(text)) {
    // Refused outright, since falling through would not make the document any shallower. XML that
    // the library merely fails to read still gets a try as text.
    if (!xml_nesting_within_limit(text)) return std::nullopt;
    if (auto parsed = from_library(text, false)) return parsed;
  }
  return parse_text_property_list(text);
}

}  // namespace kelvo::platform
