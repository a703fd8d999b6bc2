#pragma once
// A calculator answer as the launcher shows it: one row with a title, a
// supporting line and a category that picks the icon.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/json_fwd.h"

namespace kelvo::calculator {

// Category of a calculator answer. Drives icon selection in the UI.
enum class CalcKind : std::uint8_t {
  Math,
  Unit,
  Currency,
  Date,
  Time,
  Base,
  Color,
  Percent,
  Ratio
};

std::string_view to_string(CalcKind kind);
std::optional<CalcKind> calc_kind_from_string(std::string_view wire);

// One calculator answer, ready for display.
struct CalcResult {
  // Main display value, e.g. `"177.8 cm"`; already formatted and localised.
  std::string value;
  // Supporting line, e.g. the resolved date or the rate used.
  std::string detail;
  CalcKind kind = CalcKind::Math;

  friend bool operator==(const CalcResult&, const CalcResult&) = default;
};

// {"value", "detail", "kind"} in that order.
void to_json(kelvo::Json& j, const CalcResult& result);
// The wire form of an evaluation: an array of none or one answer.
std::string results_to_wire(const std::optional<CalcResult>& result);

}  // namespace kelvo::calculator
