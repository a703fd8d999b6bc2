/*
 * Registers the calculator's types in the managed TypeCatalogue, generating each declaration from
 * the type's own description; install does nothing when the registry has no catalogue.
 */
#include "calculator_types.h"

#include "kelvo/calculator/calc_result.h"
#include "kelvo/calculator/number_format.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::exported_types {

void register_calculator_types(TypeCatalogue& catalogue) {
  catalogue.add<calculator::CalcKind>(
      "Category of a calculator answer. Drives icon selection in the UI.");
  // The Written form makes a key optional only if the core omits it when absent; other absent
  // values appear as null.
  catalogue.add<calculator::CalcResult>(Form::Written, "One calculator answer, ready for display.");
  catalogue.add<calculator::NumberFormat>("Which convention a number is written in.");
}

void calculator_types::install(host::ManagedState& registry, const host::InstallEnv&) {
  if (auto catalogue = registry.try_get<TypeCatalogue>()) register_calculator_types(*catalogue);
}

}  // namespace kelvo::exported_types
