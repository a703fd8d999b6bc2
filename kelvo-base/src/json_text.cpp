#include "kelvo/base/json_text.h"

#include "kelvo/base/json_string.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"

namespace kelvo {

std::string dump_lossy(const kelvo::Json& value, int indent) {
  return value.dump(indent, ' ', false, kelvo::Json::error_handler_t::replace);
}

std::string dump_sorted_lossy(const kelvo::Json& value) {
  // The library's default object type is a sorted map.
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
  if (!utf8::is_valid(text)) {
    out += dump_lossy(std::string(text));
    return;
  }
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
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
  out.append(text.substr(run));
  out += '"';
}

namespace {

template <typename Integer>
void append_integer(std::string& out, Integer number) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, written.ptr);
}

void append_float(std::string& out, double number) {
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

void append(std::string& out, const kelvo::Json& value) {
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
        append(out, member);
      }
      out += '}';
      return;
    }
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append(out, element);
      }
      out += ']';
      return;
    }
    case Type::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Type::number_float:
      append_float(out, value.get<double>());
      return;
    case Type::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::null:
      out += "null";
      return;
    default:
      out += dump_lossy(value);
      return;
  }
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

bool append_indented(std::string& out, const kelvo::Json& value, int depth, int max_depth) {
  using Type = kelvo::Json::value_t;
  if (value.type() == Type::object) {
    if (value.empty()) {
      out += "{}";
      return true;
    }
    if (depth >= max_depth) return false;
    // Members with their values: looking a name up again would be linear in the object.
    std::vector<std::pair<const std::string*, const kelvo::Json*>> members;
    members.reserve(value.size());
    for (const auto& [key, member] : value.items()) members.emplace_back(&key, &member);
    // std::string compares as unsigned bytes: UTF-8 byte order is code point order.
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    out += '{';
    bool first = true;
    for (const auto& [name, member] : members) {
      if (!first) out += ',';
      first = false;
      newline(out, depth + 1);
      append_json_string(out, *name);
      out += ": ";
      if (!append_indented(out, *member, depth + 1, max_depth)) return false;
    }
    newline(out, depth);
    out += '}';
    return true;
  }
  if (value.type() == Type::array) {
    if (value.empty()) {
      out += "[]";
      return true;
    }
    if (depth >= max_depth) return false;
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      newline(out, depth + 1);
      if (!append_indented(out, element, depth + 1, max_depth)) return false;
    }
    newline(out, depth);
    out += ']';
    return true;
  }
  append(out, value);
  return true;
}

}  // namespace

Expected<std::string, std::string> to_sorted_indented_json_text(const kelvo::Json& value,
                                                                int max_depth) {
  std::string out;
  if (!append_indented(out, value, 0, max_depth))
    return Unexpected("value is nested more than " + std::to_string(max_depth) + " levels deep");
  return out;
}

std::string to_json_text(const kelvo::Json& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace kelvo
