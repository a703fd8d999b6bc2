#include "kelvo/base/utf8.h"
#include "kelvo/raycast_import/raycast_import.h"

namespace kelvo::raycast_import {
namespace {

// Where the first run of Unicode white space starts at or after `at`.
std::size_t white_space_from(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const auto point = utf8::decode(text, at);
    if (!point) {
      ++at;
      continue;
    }
    if (utf8::is_white_space(point->value)) return at;
    at += point->length;
  }
  return text.size();
}

std::string replacement(std::string_view inner) {
  const std::string_view trimmed = utf8::trim_white_space(inner);
  const std::size_t word_end = white_space_from(trimmed, 0);
  std::string name(trimmed.substr(0, word_end));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string argument(utf8::trim_white_space(trimmed.substr(word_end)));
  const auto with_argument = [&](std::string_view label) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    return "{" + std::string(label) + (argument.empty() ? "" : " " + argument) + "}";
#pragma GCC diagnostic pop
  };
  if (name == "clipboard") return "{Clipboard Text}";
  if (name == "selection") return "{Selected Text}";
  if (name == "date") return with_argument("Date");
  if (name == "time") return with_argument("Time");
  if (name == "datetime") return with_argument("Date & Time");
  if (name == "day") return with_argument("Weekday");
  if (name == "uuid") return "{UUID}";
  if (name == "query" || name == "argument") return "{query}";
  if (name == "cursor") return "";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  return "{" + std::string(inner) + "}";
#pragma GCC diagnostic pop
}

}  // namespace

std::string translate_placeholders(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    const std::size_t open = text.find('{');
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    out += replacement(text.substr(open + 1, close - open - 1));
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

}  // namespace kelvo::raycast_import
