#include "kelvo/base/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "kelvo/base/json.h"

namespace kelvo {

std::string dump_lossy(const kelvo::Json& value, int indent) {
  return value.dump(indent, ' ', false, kelvo::Json::error_handler_t::replace);
}

std::string dump_sorted_lossy(const kelvo::Json& value) {
  // The library's default object type is a sorted map.
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

void append_string(std::string& out, const std::string& text) { out += dump_lossy(text); }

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
        append_string(out, key);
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
      append_string(out, value.get_ref<const std::string&>());
      return;
    case Type::number_float:
      append_float(out, value.get<double>());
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
    std::vector<const std::string*> names;
    names.reserve(value.size());
    for (const auto& [key, member] : value.items()) names.push_back(&key);
    // std::string compares as unsigned bytes: UTF-8 byte order is code point order.
    std::sort(names.begin(), names.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    out += '{';
    bool first = true;
    for (const std::string* name : names) {
      if (!first) out += ',';
      first = false;
      newline(out, depth + 1);
      append_string(out, *name);
      out += ": ";
      if (!append_indented(out, value.at(*name), depth + 1, max_depth)) return false;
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
