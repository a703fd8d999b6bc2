#include "kelvo/base/json_text.h"

#include <charconv>
#include <cmath>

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

}  // namespace

std::string to_json_text(const kelvo::Json& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace kelvo
