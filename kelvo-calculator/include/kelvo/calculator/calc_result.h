#pragma once
// A calculator answer as the launcher shows it: one row with a title, a
// supporting line and a category that picks the icon.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/described.h"
#include "kelvo/base/exported_rules.h"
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

inline constexpr std::array<std::string_view, 9> kCalcKindNames = {
    "math", "unit", "currency", "date", "time", "base", "color", "percent", "ratio"};
KELVO_ENUM_NAMES(CalcKind, kCalcKindNames);
KELVO_EXPORTED_NAME(CalcKind, "CalcKind");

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
KELVO_FIELDS(CalcResult, value, detail, kind);
KELVO_FIELD_DOC(CalcResult, value, "Main display value, e.g. `\"177.8 cm\"`");
KELVO_FIELD_DOC(CalcResult, detail, "Supporting line, e.g. the resolved date or the rate used.");

// {"value", "detail", "kind"} in that order.
void to_json(kelvo::Json& j, const CalcResult& result);
// The wire form of an evaluation: an array of none or one answer.
std::string results_to_wire(const std::optional<CalcResult>& result);

}  // namespace kelvo::calculator
