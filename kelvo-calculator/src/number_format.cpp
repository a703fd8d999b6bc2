/*
 * Translates numbers between the user's notation and the point notation used for evaluation. A
 * locale tag or a stored preference selects a NumberFormat; canonicalize_input then rewrites the
 * query before it is evaluated, and localize_output rewrites the answer's text afterwards. Both
 * return their text unchanged for Point, so the rewriting below concerns Comma only.
 */
#include "kelvo/calculator/number_format.h"

#include <algorithm>
#include <array>
#include <vector>

#include "kelvo/base/ascii.h"
#include "kelvo/base/regex.h"
#include "text.h"

namespace kelvo::calculator {
namespace {

// Lower-case codes, compared exactly. The size must equal the number of entries: a larger one
// leaves empty views at the end, which the empty language of an empty tag would match.
constexpr std::array<std::string_view, 46> kCommaLanguages = {
    "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "eu", "fi", "fr", "gl",
    "hr", "hu", "hy", "id", "is", "it", "ka", "kk", "ky", "lt", "lv", "mk", "mn", "nb", "nl", "nn",
    "no", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk", "uz", "vi"};

// CA is left out because its notation depends on the language; from_locale_tag decides it before
// looking here.
constexpr std::array<std::string_view, 100> kCommaRegions = {
    "AD", "AL", "AM", "AO", "AR", "AT", "AX", "AZ", "BA", "BE", "BF", "BG", "BI", "BJ", "BO",
    "BR", "BY", "CD", "CF", "CG", "CI", "CL", "CM", "CO", "CR", "CU", "CV", "CY", "CZ", "DE",
    "DK", "DZ", "EC", "EE", "ES", "FI", "FO", "FR", "GA", "GE", "GF", "GL", "GN", "GP", "GQ",
    "GR", "GW", "HR", "HT", "HU", "ID", "IS", "IT", "KG", "KZ", "LT", "LU", "LV", "MA", "MC",
    "MD", "ME", "MK", "ML", "MN", "MQ", "MZ", "NC", "NE", "NL", "NO", "PF", "PL", "PT", "PY",
    "RE", "RO", "RS", "RU", "RW", "SE", "SI", "SK", "SM", "SN", "SR", "ST", "TD", "TG", "TJ",
    "TM", "TN", "TR", "UA", "UY", "UZ", "VA", "VE", "VN", "ZA"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

// Matches "1.234,5" (groups, then a decimal comma) or "1.234.567" (at least two groups). A lone
// "1.234" matches neither branch, so it keeps its point and reads as a decimal.
const Regex& grouped_thousands() {
  static const Regex pattern(R"(\b\d{1,3}(?:\.\d{3})+,\d+\b|\b\d{1,3}(?:\.\d{3}){2,}\b)");
  return pattern;
}

bool ascii_digit_at(std::string_view s, std::size_t i) {
  return i < s.size() && text::is_ascii_digit(s[i]);
}

// A separator in `marks` with an ASCII digit on both sides becomes `to(c)`;
// neighbours are read from the unchanged text.
template <class Swap>
std::string swap_between_digits(std::string_view s, Swap swap) {
  std::string out(s);
  // The swap also receives digits and operators that stand between digits, so it must return
  // unknown characters unchanged. Writing the bound as i + 1 avoids wrapping below zero on empty
  // text.
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (ascii_digit_at(s, i - 1) && ascii_digit_at(s, i + 1)) out[i] = swap(s[i]);
  }
  return out;
}

}  // namespace

std::string_view to_string(NumberFormat format) {
  return kNumberFormatNames[static_cast<std::size_t>(format)];
}

// A region outranks the language: "de-CH" gives Point although "de" is a comma language. Subtags
// that are not two letters are passed over, so "sr-Latn-RS" is decided by RS and "es-419" by "es".
NumberFormat from_locale_tag(std::string_view tag) {
  std::string normalised(tag);
  std::replace(normalised.begin(), normalised.end(), '_', '-');
  std::vector<std::string_view> subtags;
  std::string_view rest = normalised;
  while (true) {
    const auto dash = rest.find('-');
    subtags.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  const std::string language = ascii::lower(subtags.front());
  for (std::size_t i = 1; i < subtags.size(); ++i) {
    const auto sub = subtags[i];
    if (sub.size() == 2 && text::is_ascii_alpha(sub[0]) && text::is_ascii_alpha(sub[1])) {
      const std::string region = text::ascii_upper(sub);
      if (region == "CA") return language == "fr" ? NumberFormat::Comma : NumberFormat::Point;
      return listed(kCommaRegions, region) ? NumberFormat::Comma : NumberFormat::Point;
    }
  }
  return listed(kCommaLanguages, language) ? NumberFormat::Comma : NumberFormat::Point;
}

std::optional<NumberFormat> from_preference(std::string_view preference) {
  const std::string lowered = ascii::lower(text::trim(preference));
  if (lowered == "point") return NumberFormat::Point;
  if (lowered == "comma") return NumberFormat::Comma;
  return std::nullopt;
}

std::string canonicalize_input(std::string_view query, NumberFormat format) {
  if (format == NumberFormat::Point) return std::string(query);
  const std::string lowered = ascii::lower(query);
  // Commas separate arguments here: "rgb(255,0,0)" would otherwise turn into "rgb(255.0.0)".
  for (std::string_view marker : {"rgb(", "rgba(", "hsl(", "hsla("}) {
    if (lowered.find(marker) != std::string::npos) return std::string(query);
  }
  // Grouping has to go first, while the comma still marks the decimals: "1.234,5" becomes
  // "1234.5". The last step then handles ungrouped numbers such as "2,5".
  const std::string ungrouped = grouped_thousands().replace_all(query, [](const Regex::Match& m) {
    std::string out;
    for (char c : m.group(0)) {
      if (c == '.') continue;
      out += c == ',' ? '.' : c;
    }
    return out;
  });
  return swap_between_digits(ungrouped, [](char c) { return c == ',' ? '.' : c; });
}

std::string localize_output(std::string_view text, NumberFormat format) {
  if (format == NumberFormat::Point) return std::string(text);
  // Both marks change in one pass, so none is swapped back: "1,234.5" becomes "1.234,5".
  return swap_between_digits(text, [](char c) {
    if (c == '.') return ',';
    if (c == ',') return '.';
    return c;
  });
}

}  // namespace kelvo::calculator
