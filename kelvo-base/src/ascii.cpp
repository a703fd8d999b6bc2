/*
 * Helpers for ASCII text: lower-casing, comparison that ignores case, trimming and splitting,
 * where split trims its pieces and drops those left empty.
 */
#include "kelvo/base/ascii.h"

#include <algorithm>

namespace kelvo::ascii {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), to_lower);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return to_lower(x) == to_lower(y); });
}

std::string_view trim(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // For "  ab " with " " as blanks, the length is 3 - 2 + 1 = 2.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string> split(std::string_view text, char separator, std::string_view blanks) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further separator find gives npos, which min turns into the text's end; start then
    // becomes size + 1 and the loop stops.
    const std::size_t end = std::min(text.find(separator, start), text.size());
    const std::string_view piece = trim(text.substr(start, end - start), blanks);
    if (!piece.empty()) pieces.emplace_back(piece);
    start = end + 1;
  }
  return pieces;
}

}  // namespace kelvo::ascii
