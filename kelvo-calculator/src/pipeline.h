#pragma once
// The calculator's entry point: a launcher query in, none or one answer out.

#include <optional>
#include <string_view>

#include "kelvo/calculator/calc_result.h"
#include "kelvo/calculator/eval_context.h"

namespace kelvo::calculator {

// Canonicalise, evaluate, localise. Total: any text gives an answer or none.
std::optional<CalcResult> evaluate_query(std::string_view query, const EvalContext& context);
std::optional<CalcResult> evaluate_canonical(std::string_view canonical,
                                             const EvalContext& context);

// The query gate: cheap, linear, refuses what is plainly no calculation.
bool should_attempt(std::string_view text);
bool looks_like_url_or_path(std::string_view trimmed);
bool is_ipv4_literal(std::string_view text);

// The two currency forms of the chain: "100 EUR" into the preferred currency,
// and a price per unit into another currency per the same unit.
std::optional<CalcResult> implicit_currency(std::string_view normalised,
                                            const EvalContext& context);
std::optional<CalcResult> rate_unit_currency(std::string_view normalised,
                                             const EvalContext& context);

}  // namespace kelvo::calculator
