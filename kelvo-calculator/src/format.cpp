/*
 * Writes numbers as display text. Doubles are printed with fixed decimals, split into sign,
 * integer part and fraction, and put together again with the integer part grouped. The engine's
 * own text takes another path: a scan that tidies its symbols and groups its long digit runs.
 */
#include "format.h"

#include <cmath>
#include <cstdio>

#include "text.h"

namespace kelvo::calculator {
namespace {

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  // The largest double needs 317 characters at six decimals, so the buffer is enough for that;
  // many more decimals take a second pass. snprintf's count leaves out the terminating null, hence
  // the extra byte that resize drops again.
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, n);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

struct Split {
  std::string sign, integer, fraction;
  bool has_point = false;
};

Split split_fixed(const std::string& s) {
  Split out;
  const auto dot = s.find('.');
  out.has_point = dot != std::string::npos;
  out.integer = s.substr(0, dot);
  if (out.has_point) out.fraction = s.substr(dot + 1);
  if (!out.integer.empty() && out.integer[0] == '-') {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    out.sign = "-";
#pragma GCC diagnostic pop
    out.integer.erase(0, 1);
  }
  return out;
}

}  // namespace

std::string group_thousands(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the number of digits left is a multiple of three: "1234567" gets one
    // at i = 1 with six left and one at i = 4 with three.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string format_money(double value) {
  Split s = split_fixed(fixed(value, 2));
  if (!s.has_point) s.fraction = "00";
  return s.sign + group_thousands(s.integer) + "." + s.fraction;
}

std::string format_number(double value) {
  Split s = split_fixed(fixed(value, 6));
  while (!s.fraction.empty() && s.fraction.back() == '0') s.fraction.pop_back();
  std::string out = s.sign + group_thousands(s.integer);
  if (!s.fraction.empty()) out += "." + s.fraction;
  return out;
}

std::string beautify_engine_output(std::string_view input) {
  std::string text;
  constexpr std::string_view kApprox = "approx. ";
  if (input.substr(0, kApprox.size()) == kApprox) {
    text = "\u2248 ";
    input.remove_prefix(kApprox.size());
  }
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input.compare(i, 3, " / ") == 0) {
      text += '/';
      i += 2;
    } else {
      text += input[i];
    }
  }
  std::string out;
  out.reserve(text.size() + text.size() / 3);
  for (std::size_t i = 0; i < text.size();) {
    if (!text::is_ascii_digit(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text::is_ascii_digit(text[end])) ++end;
    const std::string_view run(text.data() + i, end - i);
    const char before = i > 0 ? text[i - 1] : '\0';
    // Digits after a point are a fraction, and digits after a letter or underscore belong to a
    // name, so neither is grouped: "0.12345" and "x1234" stay, "12345" becomes "12,345".
    if (before == '.' || before == '_' || text::is_ascii_alpha(before) || run.size() < 4) {
      out += run;
    } else {
      out += group_thousands(run);
    }
    i = end;
  }
  return out;
}

}  // namespace kelvo::calculator
