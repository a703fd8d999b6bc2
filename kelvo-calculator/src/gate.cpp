// The query gate: most launcher queries are application names, file names and
// addresses, refused here before any regular expression or engine run.

#include <algorithm>
#include <array>

#include "pipeline.h"
#include "text.h"

#include "kelvo/base/ascii.h"

namespace kelvo::calculator {
namespace {

// Counted in bytes after trimming, so a query in a non-Latin script reaches the limit with fewer
// characters.
constexpr std::size_t kMaxQueryBytes = 256;

// Compared with lowered text, so entries must be in lower case. A trailing blank demands a whole
// word: "diff " does not accept "diffuser".
constexpr std::array<std::string_view, 32> kKeywordPrefixes = {
    "time",      "days",      "weeks",     "months",  "next ",   "this ",     "today",
    "tomorrow",  "yesterday", "ratio",     "sqrt",    "cbrt",    "diff ",     "christmas",
    "new year",  "halloween", "valentine", "monday",  "tuesday", "wednesday", "thursday",
    "friday",    "saturday",  "sunday",    "rgb(",    "hsl(",    "half of",   "square root",
    "cube root", "increase ", "decrease ", "% change"};

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap round for a short string, and
  // substr would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Lower case as full Unicode case mapping gives it where it matters for the
// ASCII keywords: ASCII letters, the Kelvin sign (to "k") and "İ" (to "i̇").
std::string lower_for_keywords(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The Kelvin sign is three bytes in UTF-8 and "İ" is two; each branch skips all but one of
    // them, and the loop's own step takes the last.
    if (s.compare(i, 3, "\u212A") == 0) {
      out += 'k';
      i += 2;
    } else if (s.compare(i, 2, "\u0130") == 0) {
      out += "i\u0307";
      i += 1;
    } else {
      const char c = s[i];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

bool all_ascii_digits(std::string_view s) {
  // True for an empty string, so the callers test for that first.
  return std::all_of(s.begin(), s.end(), [](char c) { return text::is_ascii_digit(c); });
}

}  // namespace

bool is_ipv4_literal(std::string_view text) {
  int pieces = 0;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    // The empty test catches leading, doubled and trailing dots: "1.2.3." ends in an empty piece.
    if (piece.empty() || piece.size() > 3 || !all_ascii_digits(piece)) return false;
    ++pieces;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return pieces == 4;
}

bool looks_like_url_or_path(std::string_view trimmed) {
  const std::string lowered = ascii::lower(trimmed);
  if (lowered.find("://") != std::string::npos) return true;
  if (starts_with(lowered, "www.") || starts_with(lowered, "~/") || starts_with(lowered, "~\\"))
    return true;
  // One leading slash is not enough: "/usr/bin" counts as a path, "/tmp" does not.
  if (!trimmed.empty() && trimmed[0] == '/' && trimmed.find('/', 1) != std::string_view::npos)
    return true;
  // The tests below take letters after a dot for part of a name, so text with white space has to
  // leave first: "5 N.mm" would otherwise be refused.
  if (text::contains_unicode_space(trimmed)) return false;

  std::string_view host = trimmed.substr(0, trimmed.find_first_of("#/?"));
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (!port.empty() && port.size() <= 5 && all_ascii_digits(port)) host = host.substr(0, colon);
  }
  if (ascii::iequals(host, "localhost") || is_ipv4_literal(host)) return true;
  const std::string_view before_slash = trimmed.substr(0, trimmed.find('/'));
  const auto dot = before_slash.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Two or more letters after the last dot mark a host or file name: "notes.txt" is refused, while
  // "12.5" and "3.5kg" go on.
  const std::string_view tld = before_slash.substr(dot + 1);
  return tld.size() >= 2 &&
         std::all_of(tld.begin(), tld.end(), [](char c) { return text::is_ascii_alpha(c); });
}

bool should_attempt(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  if (trimmed.empty() || trimmed.size() > kMaxQueryBytes) return false;
  if (looks_like_url_or_path(trimmed)) return false;
  if (std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return text::is_ascii_digit(c); }))
    return true;
  if (trimmed[0] == '#') return true;
  const std::string lowered = lower_for_keywords(trimmed);
  // The blank matters: "tokyo time" passes, "runtime" does not.
  if (ends_with(lowered, " time")) return true;
  // "pi" and "pi+e" pass; a letter right after it, as in "pizza", does not.
  if (starts_with(lowered, "pi") && (lowered.size() == 2 || !text::is_ascii_alpha(lowered[2])))
    return true;
  return std::any_of(kKeywordPrefixes.begin(), kKeywordPrefixes.end(),
                     [&](std::string_view prefix) { return starts_with(lowered, prefix); });
}

}  // namespace kelvo::calculator
