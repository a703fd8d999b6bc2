#include "toml_bounds.h"

#include <string>

namespace kelvo::cli_config_cleanup {

namespace {

// Past the string that opens at `at` (", ', """ or '''). An unclosed
// one-line string ends at its line end: the reader refuses it anyway.
std::size_t past_string(std::string_view text, std::size_t at) {
  const char quote = text[at];
  const std::string triple(3, quote);
  const bool escapes = quote == '"';
  if (text.substr(at, 3) == triple) {
    for (std::size_t i = at + 3; i < text.size(); ++i) {
      if (escapes && text[i] == '\\') {
        ++i;
      } else if (text.substr(i, 3) == triple) {
        // Up to two more quotes belong to the string ("""a""""").
        std::size_t end = i + 3;
        while (end < text.size() && end < i + 5 && text[end] == quote) ++end;
        return end;
      }
    }
    return text.size();
  }
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (escapes && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      return i + 1;
    } else if (text[i] == '\n') {
      return i;
    }
  }
  return text.size();
}

}  // namespace

bool toml_within_bounds(std::string_view text) {
  std::size_t depth = 0;
  std::size_t dots = 0;  // since the last piece of punctuation that ends a key
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = past_string(text, i);
      continue;
    }
    if (c == '#') {
      const std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end;
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > kMaxTomlNesting) return false;
      dots = 0;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
      dots = 0;
    } else if (c == '=' || c == ',' || c == '\n') {
      dots = 0;
    } else if (c == '.' && ++dots >= kMaxTomlKeyParts) {
      return false;
    }
    ++i;
  }
  return true;
}

}  // namespace kelvo::cli_config_cleanup
