/*
 * Rewrites a typed query into the notation the engine reads. Spaces are collapsed and question
 * openings dropped, then spoken arithmetic becomes operators and function calls, and last money
 * amounts become a plain number followed by a currency code. The passes are ordered, each working
 * on the text the one before it left. The regular expressions are compiled once, on first use, and
 * shared by later calls.
 */
#include "normalize.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "currency_codes.h"
#include "engine/units.h"
#include "kelvo/base/regex.h"
#include "text.h"

namespace kelvo::calculator {
namespace {

struct Patterns {
  Regex question{R"((?i)^(?:what\s+is|what's|whats|how\s+much\s+is|convert|calculate|calc)\s+)"};
  Regex square_root{R"((?i)\bsquare\s+root\s+of\s+(.+)$)"};
  Regex cube_root{R"((?i)\bcube\s+root\s+of\s+(.+)$)"};
  Regex power_phrase{R"((?i)\s+to\s+the\s+power\s+of\s+)"};
  Regex power_word{R"((?i)(\d+(?:\.\d+)?)\s+power\s+(\d+(?:\.\d+)?))"};
  Regex times{R"((?i)\s+times\s+)"};
  Regex divided_by{R"((?i)\s+divided\s+by\s+)"};
  Regex plus{R"((?i)\s+plus\s+)"};
  Regex minus{R"((?i)\s+minus\s+)"};
  Regex squared{R"((?i)(\d+(?:\.\d+)?)\s+squared\b)"};
  Regex cubed{R"((?i)(\d+(?:\.\d+)?)\s+cubed\b)"};
  Regex half_of{R"((?i)\bhalf\s+of\s+(.+)$)"};
  Regex percent_word{R"((?i)(\d+(?:\.\d+)?)\s+percent\b)"};
  Regex symbol_amount{R"(([$€£¥])\s*(\d[\d,]*(?:\.\d+)?)([kKmMbB])?\b)"};
  Regex code_glued_amount{R"((?i)\b([a-z]{3,4})(\d[\d,]*(?:\.\d+)?)([kmb])?\b)"};
  Regex suffixed_amount_code{R"((?i)\b(\d[\d,]*(?:\.\d+)?)([kmb])\s+([a-z]{3,4})\b)"};
  // A bare "m" is left out, so "5m" goes on unchanged; suffixed_amount_code expands it when a
  // currency code follows.
  Regex bare_suffix{R"((?i)\b(\d[\d,]*(?:\.\d+)?)([kb])\b)"};
  Regex word{R"((?i)\b([a-z]{3,4})\b)"};
};

const Patterns& patterns() {
  static const Patterns shared;
  return shared;
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t n = text::unicode_space_at(s, i)) {
      // A blank is owed only once text has been written, and paid only when more follows, so
      // leading and trailing white space vanish.
      pending_space = !out.empty();
      i += n;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += s[i++];
  }
  return out;
}

std::string substitute(std::string_view templ, const Regex::Match& m) {
  std::string out;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] == '$' && i + 1 < templ.size() && text::is_ascii_digit(templ[i + 1])) {
      // Templates know one-digit groups: in "$1^$2" each "$" with its digit is replaced, while a
      // "$" before anything else is kept.
      out += m.group(static_cast<std::size_t>(templ[++i] - '0'));
    } else {
      out += templ[i];
    }
  }
  return out;
}

std::string replace_all(const Regex& re, const std::string& s, std::string_view templ) {
  return re.replace_all(s, [&](const Regex::Match& m) { return substitute(templ, m); });
}

std::string replace_first(const Regex& re, const std::string& s, std::string_view templ) {
  return re.replace_first(s, [&](const Regex::Match& m) { return substitute(templ, m); });
}

std::optional<std::string_view> optional_group(const Regex::Match& m, std::size_t i) {
  if (!m.has(i)) return std::nullopt;
  return m.group(i);
}

std::string_view symbol_code(std::string_view symbol) {
  if (symbol == "$") return "USD";
  if (symbol == "\u20AC") return "EUR";
  if (symbol == "\u00A3") return "GBP";
  // The pattern admits four symbols, so what is left is the yen sign.
  return "JPY";
}

bool is_all_lower(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A word that stays a unit: written in lower case and known to the engine as a
// unit ("cup"), it is not the currency its upper case names ("CUP").
bool stays_unit(std::string_view word) { return is_all_lower(word) && engine::is_unit_name(word); }

}  // namespace

bool is_fiat_code(std::string_view word) {
  return word.size() == 3 && listed_fiat(text::ascii_upper(word));
}

bool is_currency_code(std::string_view word) {
  // Four letters can name a crypto currency only; three are looked up in both lists.
  if (word.size() != 3 && word.size() != 4) return false;
  const std::string upper = text::ascii_upper(word);
  return (upper.size() == 3 && listed_fiat(upper)) || listed_crypto(upper);
}

std::string expand_suffix(std::string_view amount, std::optional<std::string_view> suffix) {
  std::string plain;
  for (char c : amount) {
    if (c != ',') plain += c;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // Leftover characters or a value out of range return the amount without commas, and the suffix
  // is not applied.
  if (ec != std::errc{} || end != plain.data() + plain.size()) return plain;
  double multiplier = 1;
  if (suffix && suffix->size() == 1) {
    switch ((*suffix)[0]) {
      case 'k':
      case 'K':
        multiplier = 1e3;
        break;
      case 'm':
      case 'M':
        multiplier = 1e6;
        break;
      case 'b':
      case 'B':
        multiplier = 1e9;
        break;
      default:
        break;
    }
  }
  const double product = value * multiplier;
  // Below 1e15 a double holds whole numbers exactly and the cast to long long cannot overflow.
  // "1,250.5" with "k" gives 1250500, printed without point or exponent.
  if (std::fabs(product) < 1e15 && product == std::trunc(product)) {
    return std::to_string(static_cast<long long>(product));
  }
  return text::shortest_decimal(product);
}

std::string normalize(std::string_view query) {
  const Patterns& p = patterns();
  std::string s = collapse_white_space(query);

  // Repeats until nothing changes, as openings can be stacked: "what is calculate 5+5" loses one
  // each round.
  for (std::string before; before != s;) {
    before = s;
    s = replace_first(p.question, s, "");
  }
  while (!s.empty() && (s.back() == '?' || s.back() == '=' || s.back() == ' ')) s.pop_back();

  // The pattern takes the rest of the query, so "square root of 2 times 8" becomes "sqrt(2 times
  // 8)" and, after the passes below, "sqrt(2 * 8)".
  s = replace_first(p.square_root, s, "sqrt($1)");
  s = replace_first(p.cube_root, s, "cbrt($1)");
  s = replace_all(p.power_phrase, s, "^");
  s = replace_all(p.power_word, s, "$1^$2");
  s = replace_all(p.times, s, " * ");
  s = replace_all(p.divided_by, s, " / ");
  s = replace_all(p.plus, s, " + ");
  s = replace_all(p.minus, s, " - ");
  s = replace_all(p.squared, s, "($1)^2");
  s = replace_all(p.cubed, s, "($1)^3");
  // The brackets make the division cover the whole rest: "half of 10 + 4" becomes "(10 + 4)/2".
  s = replace_first(p.half_of, s, "($1)/2");
  s = replace_all(p.percent_word, s, "$1%");

  s = p.symbol_amount.replace_all(s, [](const Regex::Match& m) {
    return expand_suffix(m.group(2), optional_group(m, 3)) + " " +
           std::string(symbol_code(m.group(1)));
  });
  s = p.code_glued_amount.replace_all(s, [](const Regex::Match& m) {
    if (!is_currency_code(m.group(1))) return std::string(m.group(0));
    return expand_suffix(m.group(2), optional_group(m, 3)) + " " + text::ascii_upper(m.group(1));
  });
  // Here "m" counts as million because a code follows: "5m eur" becomes "5000000 eur". The code
  // keeps its case, which the last pass judges.
  s = p.suffixed_amount_code.replace_all(s, [](const Regex::Match& m) {
    if (!is_currency_code(m.group(3))) return std::string(m.group(0));
    return expand_suffix(m.group(1), m.group(2)) + " " + std::string(m.group(3));
  });
  s = p.bare_suffix.replace_all(
      s, [](const Regex::Match& m) { return expand_suffix(m.group(1), m.group(2)); });
  // Runs over the whole text, so codes typed without an amount, as in "usd to eur", are raised
  // too.
  s = p.word.replace_all(s, [](const Regex::Match& m) {
    const std::string_view w = m.group(1);
    if (!is_currency_code(w) || stays_unit(w)) return std::string(w);
    return text::ascii_upper(w);
  });
  return std::string(text::trim(s));
}

}  // namespace kelvo::calculator
