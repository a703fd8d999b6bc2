#pragma once
// Matching of one text against a pattern where "*" is any run of characters and, when
// `single` is set, "?" is any one character.

#include <string_view>

namespace kelvo::app_config::detail {

inline bool wildcard_match(std::string_view pattern, std::string_view text, bool single) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == text[t] || (single && pattern[p] == '?'))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace kelvo::app_config::detail
