/*
 * Converts a print length to pixels at a stated density, or pixels back to a length. Two patterns,
 * each anchored at both ends, decide the direction; the numbers are parsed, the unit word is
 * looked up in a table of inch sizes, and the arithmetic goes through inches both ways. A query
 * that fits neither pattern, or has a part that cannot be read, gets no answer.
 */
#include "pixels.h"

#include <array>
#include <cmath>
#include <string>

#include "evaluator_chain.h"
#include "format.h"
#include "kelvo/base/ascii.h"
#include "kelvo/base/regex.h"
#include "parse_number.h"
#include "text.h"

namespace kelvo::calculator::extras {
namespace {

struct Patterns {
  Regex to_pixels{
      R"((?i)^(\d+(?:\.\d+)?)\s*(inches|inch|in|cm|mm|points|point|pt)\s+(?:in|to|as)\s+(?:px|pixels?)\s+at\s+(\d+(?:\.\d+)?)\s*(?:ppi|dpi)$)"};
  Regex to_length{
      R"((?i)^(\d+(?:\.\d+)?)\s*(?:px|pixels?)\s+(?:in|to|as)\s+(inches|inch|in|cm|mm|points|point|pt)\s+at\s+(\d+(?:\.\d+)?)\s*(?:ppi|dpi)$)"};
};

const Patterns& patterns() {
  static const Patterns shared;
  return shared;
}

struct NamedUnit {
  std::string_view word;
  InchUnit unit;
};

// Each word a pattern accepts needs an entry here, or its queries go unanswered. Synonyms share
// one label, so "points" is reported as "pt".
constexpr auto kUnits = std::to_array<NamedUnit>({
    {"in", {1.0, "in"}},
    {"inch", {1.0, "in"}},
    {"inches", {1.0, "in"}},
    {"cm", {1 / 2.54, "cm"}},
    {"mm", {1 / 25.4, "mm"}},
    {"pt", {1.0 / 72, "pt"}},
    {"point", {1.0 / 72, "pt"}},
    {"points", {1.0 / 72, "pt"}},
});

std::optional<CalcResult> answer_if_finite(double amount, std::string_view label, double density) {
  // Very large input can overflow to infinity, which gives no answer.
  if (!std::isfinite(amount)) return std::nullopt;
  return CalcResult{format_number(amount) + " " + std::string(label),
                    "at " + format_number(density) + " ppi", CalcKind::Unit};
}

class PixelsEvaluator final : public AnsweringEvaluator {
  std::optional<CalcResult> answer(std::string_view normalised, const EvalContext&) const override {
    return evaluate_pixels(normalised);
  }
};

}  // namespace

std::optional<InchUnit> inch_unit(std::string_view word) {
  // The patterns ignore case while the table is lower case, so "CM" must be lowered first.
  const std::string lowered = ascii::lower(word);
  for (const auto& named : kUnits) {
    if (named.word == lowered) return named.unit;
  }
  return std::nullopt;
}

std::optional<CalcResult> evaluate_pixels(std::string_view query) {
  const std::string_view trimmed = text::trim(query);
  const Patterns& p = patterns();
  if (const auto m = p.to_pixels.search(trimmed)) {
    const auto amount = evaluators::parse_double(m->group(1));
    const auto density = evaluators::parse_double(m->group(3));
    const auto unit = inch_unit(m->group(2));
    if (!amount || !density || !unit) return std::nullopt;
    // 2 inches at 144 ppi: 2 * 1.0 * 144 = 288 px.
    return answer_if_finite(*amount * unit->inches * *density, "px", *density);
  }
  if (const auto m = p.to_length.search(trimmed)) {
    const auto pixels = evaluators::parse_double(m->group(1));
    const auto density = evaluators::parse_double(m->group(3));
    const auto unit = inch_unit(m->group(2));
    // Density is a divisor here, so zero is refused; the other direction only multiplies and needs
    // no such test.
    if (!pixels || !density || !unit || *density == 0) return std::nullopt;
    // 300 px at 300 dpi is 1 inch, and 1 / (1 / 2.54) gives 2.54 cm.
    return answer_if_finite(*pixels / *density / unit->inches, unit->label, *density);
  }
  return std::nullopt;
}

}  // namespace kelvo::calculator::extras

namespace kelvo::calculator {
std::unique_ptr<const Evaluator> make_pixels_evaluator() {
  return std::make_unique<extras::PixelsEvaluator>();
}
}  // namespace kelvo::calculator
