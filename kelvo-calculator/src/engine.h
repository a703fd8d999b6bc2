#pragma once
// The general calculator engine as the pipeline uses it: one fresh run per
// text, with the query's rates, the crypto-currencies and the working-time
// units defined, under a budget of 100 ms.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/clock.h"
#include "kelvo/calculator/calc_result.h"
#include "kelvo/calculator/rates.h"

namespace kelvo::calculator {

inline constexpr std::chrono::milliseconds kEngineBudget{100};

// The engine's trimmed text ("1.5 km", "approx. 0.3333333333"), or none on any failure.
std::optional<std::string> evaluate_engine_raw(std::string_view text,
                                               const std::optional<EngineRates>& rates);
std::optional<std::string> evaluate_engine_raw(std::string_view text,
                                               const std::optional<EngineRates>& rates,
                                               const Clock& clock, std::chrono::nanoseconds budget);

// The engine's answer as a row; `retry` marks a text the pipeline shortened,
// for which an answer equal to the text still counts.
std::optional<CalcResult> evaluate_engine(std::string_view text,
                                          const std::optional<EngineRates>& rates, bool retry);

}  // namespace kelvo::calculator
