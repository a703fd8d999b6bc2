#include "calculator_types.h"

#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::exported_types {

void register_calculator_types(TypeCatalogue& catalogue) {
  catalogue.add({.name = "CalcKind",
                 .doc = "Category of a calculator answer. Drives icon selection in the UI.",
                 .variants = {{"\"math\""},
                              {"\"unit\""},
                              {"\"currency\""},
                              {"\"date\""},
                              {"\"time\""},
                              {"\"base\""},
                              {"\"color\""},
                              {"\"percent\""},
                              {"\"ratio\""}}});
  catalogue.add(
      {.name = "CalcResult",
       .doc = "One calculator answer, ready for display.",
       .fields = {{"value", "string", "Main display value, e.g. `\"177.8 cm\"`"},
                  {"detail", "string", "Supporting line, e.g. the resolved date or the rate used."},
                  {"kind", "CalcKind", ""}}});
  catalogue.add({.name = "NumberFormat",
                 .doc = "Which convention a number is written in.",
                 .variants = {{"\"point\"", "`1,234.56` — point decimal, comma grouping."},
                              {"\"comma\"", "`1.234,56` — comma decimal, point grouping."}}});
}

void calculator_types::install(host::ManagedState& registry, const host::InstallEnv&) {
  if (auto catalogue = registry.try_get<TypeCatalogue>()) register_calculator_types(*catalogue);
}

}  // namespace kelvo::exported_types
