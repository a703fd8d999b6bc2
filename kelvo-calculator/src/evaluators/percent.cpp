/*
 * Answers percentage questions such as shares, discounts, tips and changes between two amounts.
 * evaluate_percent finds the first pattern that fits, and compute reads the captured amounts with
 * num and returns a value and a detail text. Both texts are written through one Writer, which
 * notes any number that isn't finite; evaluate_percent then drops the whole answer.
 */
#include "percent.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "evaluator_chain.h"
#include "format.h"
#include "kelvo/base/ascii.h"
#include "kelvo/base/regex.h"
#include "parse_number.h"
#include "text.h"

namespace kelvo::calculator::percent {
namespace {

enum class Form { Share, Discount, Tip, PlusMinus, WhatPercent, Change, IncreaseDecrease };

struct FormPattern {
  Form form;
  Regex regex;
};

// Every "N" of a template stands for one captured amount.
std::string with_amounts(std::string_view templ) {
  constexpr std::string_view kAmount = R"((\d[\d,]*(?:\.\d+)?[kmbKMB]?))";
  std::string out;
  for (char c : templ) {
    if (c == 'N') {
      out += kAmount;
    } else {
      out += c;
    }
  }
  return out;
}

// Tried in this order; the first that matches decides.
const std::array<FormPattern, 7>& patterns() {
  static const std::array<FormPattern, 7> table = {{
      {Form::Share, Regex(with_amounts(R"((?i)^N\s*%\s*of\s+N$)"))},
      {Form::Discount, Regex(with_amounts(R"((?i)^N\s*%\s*off\s+(?:of\s+)?N$)"))},
      {Form::Tip, Regex(with_amounts(R"((?i)^N\s*%\s*tip\s+on\s+N$)"))},
      {Form::PlusMinus, Regex(with_amounts(R"(^N\s*([+\-])\s*N\s*%$)"))},
      {Form::WhatPercent, Regex(with_amounts(R"((?i)^N\s+is\s+what\s+(?:%|percent)\s+of\s+N$)"))},
      {Form::Change, Regex(with_amounts(R"((?i)^%\s*change\s+from\s+N\s+to\s+N$)"))},
      {Form::IncreaseDecrease,
       Regex(with_amounts(R"((?i)^(increase|decrease)\s+N\s+by\s+N\s*%$)"))},
  }};
  return table;
}

// Every product of a percentage and an amount multiplies first.
double share(double pct, double base) { return (pct * base) / 100; }

// Writes numbers as display text and remembers whether any was not finite:
// huge amounts overflow to infinity, which is no answer worth showing.
struct Writer {
  // Never set back to true, so each query needs a fresh Writer.
  bool finite = true;
  std::string number(double x) { return checked(x, format_number(x)); }
  std::string money(double x) { return checked(x, format_money(x)); }
  // format_signed_pct multiplies by 100 to round, so that product is checked: it can overflow even
  // when `x` is finite.
  std::string signed_pct(double x) { return checked(x * 100, format_signed_pct(x)); }

 private:
  std::string checked(double x, std::string text) {
    finite = finite && std::isfinite(x);
    return text;
  }
};

std::optional<std::pair<std::string, std::string>> compute(Form form, const Regex::Match& m,
                                                           Writer& w) {
  using Texts = std::pair<std::string, std::string>;
  switch (form) {
    case Form::Share: {
      const auto p = num(m.group(1)), b = num(m.group(2));
      if (!p || !b) return std::nullopt;
      return Texts{w.number(share(*p, *b)), w.number(*p) + "% of " + w.number(*b)};
    }
    case Form::Discount: {
      const auto p = num(m.group(1)), b = num(m.group(2));
      if (!p || !b) return std::nullopt;
      // 20% off 50 saves 10 and leaves 40; the value is the price left and the detail the saving.
      const double saving = share(*p, *b);
      return Texts{w.number(*b - saving), "You save " + w.number(saving)};
    }
    case Form::Tip: {
      const auto p = num(m.group(1)), b = num(m.group(2));
      if (!p || !b) return std::nullopt;
      const double tip = share(*p, *b);
      return Texts{w.money(*b + tip), "Tip: " + w.money(tip)};
    }
    case Form::PlusMinus: {
      // The sign is group 2, so the percentage is group 3. It is taken of the left-hand amount:
      // 200 + 10% is 200 + 20 = 220.
      const auto b = num(m.group(1)), p = num(m.group(3));
      if (!b || !p) return std::nullopt;
      const double delta = share(*p, *b);
      const double value = m.group(2) == "+" ? *b + delta : *b - delta;
      return Texts{w.number(value),
                   w.number(*p) + "% of " + w.number(*b) + " = " + w.number(delta)};
    }
    case Form::WhatPercent: {
      const auto x = num(m.group(1)), of = num(m.group(2));
      // A zero whole has no percentage, so there is no answer instead of a division by zero.
      if (!x || !of || *of == 0) return std::nullopt;
      return Texts{w.number((*x / *of) * 100) + "%", w.number(*x) + " of " + w.number(*of)};
    }
    case Form::Change: {
      const auto from = num(m.group(1)), to = num(m.group(2));
      if (!from || !to || *from == 0) return std::nullopt;
      // The change is relative to the starting amount: from 80 to 100 is 20 / 80, shown as +25%.
      // This is why a start of zero is refused above.
      return Texts{w.signed_pct(((*to - *from) / *from) * 100),
                   "from " + w.number(*from) + " to " + w.number(*to)};
    }
    case Form::IncreaseDecrease: {
      // Group 1 is the verb, so the amounts begin at group 2. The detail repeats the verb as
      // typed.
      const auto b = num(m.group(2)), p = num(m.group(3));
      if (!b || !p) return std::nullopt;
      const double delta = share(*p, *b);
      const bool increase = ascii::iequals(m.group(1), "increase");
      return Texts{w.number(increase ? *b + delta : *b - delta),
                   std::string(m.group(1)) + " " + w.number(*b) + " by " + w.number(*p) + "%"};
    }
  }
  return std::nullopt;
}

class PercentEvaluator final : public AnsweringEvaluator {
  std::optional<CalcResult> answer(std::string_view normalised, const EvalContext&) const override {
    return evaluate_percent(normalised);
  }
};

}  // namespace

std::optional<CalcResult> evaluate_percent(std::string_view query) {
  const std::string_view trimmed = text::trim(query);
  for (const auto& [form, regex] : patterns()) {
    const auto m = regex.search(trimmed);
    if (!m) continue;
    Writer writer;
    auto texts = compute(form, *m, writer);
    // A match that can't be answered ends the search; later patterns are not tried.
    if (!texts || !writer.finite) return std::nullopt;
    return CalcResult{std::move(texts->first), std::move(texts->second), CalcKind::Percent};
  }
  return std::nullopt;
}

// Drops commas wherever they stand and applies one trailing k, m or b in either case: "1,500" is
// 1500 and "2.5k" is 2500. Empty or unreadable text gives an empty optional.
std::optional<double> num(std::string_view amount) {
  std::string digits;
  for (char c : amount) {
    if (c != ',') digits += c;
  }
  double multiplier = 1;
  if (!digits.empty()) {
    switch (digits.back()) {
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
    if (multiplier != 1) digits.pop_back();
  }
  const auto value = evaluators::parse_double(digits);
  if (!value) return std::nullopt;
  // The product may overflow to infinity for a very long amount; callers must check, as compute
  // does through Writer.
  return *value * multiplier;
}

std::string format_signed_pct(double value) {
  const double rounded = std::round(value * 100) / 100;
  // Large enough for any double: the longest has 309 digits before the point, plus the point, two
  // decimals and the terminator.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", std::fabs(rounded));
  std::string magnitude = buf;
  while (!magnitude.empty() && magnitude.back() == '0') magnitude.pop_back();
  // The point stops the zero-stripping loop, so 100.00 becomes "100." and then "100", while 12.50
  // ends as "12.5".
  if (!magnitude.empty() && magnitude.back() == '.') magnitude.pop_back();
  // The sign comes from the rounded value, so -0.001 shows as "+0%", as zero does.
  return std::string(rounded < 0 ? "-" : "+") + magnitude + "%";
}

}  // namespace kelvo::calculator::percent

namespace kelvo::calculator {
std::unique_ptr<const Evaluator> make_percent_evaluator() {
  return std::make_unique<percent::PercentEvaluator>();
}
}  // namespace kelvo::calculator
