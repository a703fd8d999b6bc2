#pragma once
// The calculator's wire types for the catalogue: CalcKind, CalcResult and
// NumberFormat. Kept here because the calculator library sits below the
// catalogue's layer and so cannot register its own types.
// calculator_types::install registers them in the managed catalogue.

namespace kelvo::host {
struct InstallEnv;
class ManagedState;
}  // namespace kelvo::host

namespace kelvo::exported_types {

class TypeCatalogue;

void register_calculator_types(TypeCatalogue& catalogue);

namespace calculator_types {
void install(host::ManagedState& registry, const host::InstallEnv& env);
}

}  // namespace kelvo::exported_types
