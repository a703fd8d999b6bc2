/*
 * Reads a whole number in base 2, 8, 10 or 16 and writes it in the others. A query is matched
 * first as a lone prefixed literal, then as a conversion; both paths go through parse_literal into
 * a 128-bit value and out through to_radix. An empty result makes the evaluator pass, so the chain
 * goes on with the same text.
 */
#include "bases.h"

#include <algorithm>

#include "evaluator_chain.h"
#include "format.h"
#include "kelvo/base/ascii.h"
#include "kelvo/base/regex.h"
#include "text.h"

namespace kelvo::calculator::extras {
namespace {

struct Patterns {
  // A bare decimal number is left out on purpose of the match: "255" alone fails both patterns and
  // passes on.
  Regex literal{R"(^(0[xX][0-9a-fA-F]+|0[bB][01]+|0[oO][0-7]+)$)"};
  Regex conversion{
      R"((?i)^(0x[0-9a-f]+|0b[01]+|0o[0-7]+|\d+)\s+(?:to|in|as)\s+(hex|hexadecimal|binary|bin|octal|oct|decimal|dec)$)"};
};

const Patterns& patterns() {
  static const Patterns shared;
  return shared;
}

// Letters count in either case; a digit at or above the radix is refused, such as '8' in base 8.
std::optional<unsigned> digit_value(char c, unsigned radix) {
  unsigned v = 0;
  if (c >= '0' && c <= '9') {
    v = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    v = static_cast<unsigned>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    v = static_cast<unsigned>(c - 'A' + 10);
  } else {
    return std::nullopt;
  }
  return v < radix ? std::optional<unsigned>(v) : std::nullopt;
}

std::optional<U128> read_radix(std::string_view digits, unsigned radix) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  constexpr U128 kMax = ~static_cast<U128>(0);
  U128 value = 0;
  for (char c : digits) {
    const auto d = digit_value(c, radix);
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With a limit of
    // 255 in base 10, value 25 and digit 5 pass as (255 - 5) / 10 = 25, while digit 6 gives 24 and
    // is refused.
    if (!d || value > (kMax - *d) / radix) return std::nullopt;
    value = value * radix + *d;
  }
  return value;
}

}  // namespace

std::string to_radix(U128 value, unsigned radix) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string out;
  // The body runs at least once so that 0 gives "0". Remainders come lowest digit first, hence the
  // reversal: 10 in base 2 collects "0101" and returns "1010".
  do {
    out += kDigits[static_cast<unsigned>(value % radix)];
    value /= radix;
  } while (value != 0);
  std::reverse(out.begin(), out.end());
  return out;
}

namespace {

std::string all_radixes(U128 value) {
  return "0b" + to_radix(value, 2) + " \u00B7 0o" + to_radix(value, 8) + " \u00B7 0x" +
         to_radix(value, 16);
}

class BasesEvaluator final : public AnsweringEvaluator {
  std::optional<CalcResult> answer(std::string_view normalised, const EvalContext&) const override {
    return evaluate_bases(normalised);
  }
};

}  // namespace

std::optional<U128> parse_literal(std::string_view text) {
  // Lowered just to compare the prefix; the digits are read from the original text.
  const std::string lowered = ascii::lower(text);
  const std::string_view prefix = std::string_view(lowered).substr(0, 2);
  if (prefix == "0x") return read_radix(text.substr(2), 16);
  if (prefix == "0b") return read_radix(text.substr(2), 2);
  if (prefix == "0o") return read_radix(text.substr(2), 8);
  return read_radix(text, 10);
}

std::optional<CalcResult> evaluate_bases(std::string_view query) {
  const std::string_view trimmed = text::trim(query);
  const Patterns& p = patterns();
  if (const auto m = p.literal.search(trimmed)) {
    const auto value = parse_literal(m->group(1));
    // Reached when the digits exceed 128 bits, since the pattern has already checked their form.
    if (!value) return std::nullopt;
    return CalcResult{group_thousands(to_radix(*value, 10)), all_radixes(*value), CalcKind::Base};
  }
  const auto m = p.conversion.search(trimmed);
  if (!m) return std::nullopt;
  const auto value = parse_literal(m->group(1));
  if (!value) return std::nullopt;
  const std::string target = ascii::lower(m->group(2));
  std::string shown;
  if (target == "hex" || target == "hexadecimal") {
    shown = "0x" + to_radix(*value, 16);
  } else if (target == "bin" || target == "binary") {
    shown = "0b" + to_radix(*value, 2);
  } else if (target == "oct" || target == "octal") {
    shown = "0o" + to_radix(*value, 8);
  } else {
    // The pattern leaves "decimal" and "dec" for this branch. Digits are grouped here but not in
    // the other bases.
    shown = group_thousands(to_radix(*value, 10));
  }
  return CalcResult{std::move(shown), all_radixes(*value), CalcKind::Base};
}

}  // namespace kelvo::calculator::extras

namespace kelvo::calculator {
std::unique_ptr<const Evaluator> make_bases_evaluator() {
  return std::make_unique<extras::BasesEvaluator>();
}
}  // namespace kelvo::calculator
