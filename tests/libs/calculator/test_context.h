/*
 * Builds evaluation contexts whose results do not depend on the machine: context() joins the
 * caller's optional rates with the locale, zone and clock of fixed_environment(), while PrintTo()
 * makes failed comparisons readable.
 */
#pragma once
// Contexts for calculator tests: a fixed clock, zone and locale, and optional rates.

#include "kelvo/calculator/calc_result.h"
#include "kelvo/calculator/eval_context.h"

namespace kelvo::calculator {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CalcResult.
inline void PrintTo(const CalcResult& r, std::ostream* os) {
  *os << "{\"" << r.value << "\", \"" << r.detail << "\", " << to_string(r.kind) << "}";
}

}  // namespace kelvo::calculator

namespace kelvo::calculator::testing {

inline std::shared_ptr<const SystemEnvironment> fixed_environment(
    std::optional<std::string> locale = "en-US", std::optional<std::string> zone = "UTC") {
  return std::make_shared<const SystemEnvironment>(SystemEnvironment{
      [locale] { return locale; }, [zone] { return zone; }, std::make_shared<ManualClock>()});
}

inline RatesMap sample_rates() {
  return {{"USD", 1.0},   {"EUR", 0.5},     {"GBP", 0.8},  {"JPY", 150.0}, {"CUP", 24.0},
          {"ALL", 100.0}, {"BTC", 0.00001}, {"DOGE", 4.0}, {"SOL", 0.01}};
}

inline EvalContext context(std::optional<RatesMap> rates = std::nullopt,
                           std::optional<std::string> age = std::nullopt,
                           NumberFormat format = NumberFormat::Point,
                           std::string currency = "USD") {
  // Stays empty when no rates are given, which differs from passing an empty table.
  std::optional<EngineRates> handle;
  if (rates) handle.emplace(std::move(*rates));
  // The temporary pointer keeps the environment alive until current() has returned.
  return EvalContext::current(std::move(handle), std::move(age), std::move(currency), format,
                              *fixed_environment());
}

}  // namespace kelvo::calculator::testing
