/*
 * Turns answers and their kinds into wire text and reads kinds back. A kind's numeric value is its
 * index into kCalcKindNames, so enum and array must keep the same order.
 */
#include "kelvo/calculator/calc_result.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"

namespace kelvo::calculator {
std::string_view to_string(CalcKind kind) { return kCalcKindNames[static_cast<std::size_t>(kind)]; }

// Matches exact bytes: "unit" sits at index 1 and gives CalcKind::Unit, while "Unit" gives none.
std::optional<CalcKind> calc_kind_from_string(std::string_view wire) {
  for (std::size_t i = 0; i < kCalcKindNames.size(); ++i) {
    if (kCalcKindNames[i] == wire) return static_cast<CalcKind>(i);
  }
  return std::nullopt;
}

KELVO_FIELDS_TO_JSON(CalcResult);

std::string results_to_wire(const std::optional<CalcResult>& result) {
  if (!result) return "[]";
  // A value or detail may quote the query, which may hold any bytes.
  auto str = [](const std::string& s) { return kelvo::dump_lossy(s); };
  // dump_lossy supplies the quotes around value and detail; the kind needs no escaping because its
  // names are plain lower-case words.
  return "[{\"value\":" + str(result->value) + ",\"detail\":" + str(result->detail) +
         ",\"kind\":\"" + std::string(to_string(result->kind)) + "\"}]";
}

}  // namespace kelvo::calculator
