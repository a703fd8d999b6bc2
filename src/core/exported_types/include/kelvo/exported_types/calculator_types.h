#pragma once
// The calculator's wire types for the catalogue: CalcKind, CalcResult and
// NumberFormat. Kept here because the calculator library sits below the
// catalogue's layer; it registers text only and needs none of its headers.

namespace kelvo::exported_types {

class TypeCatalogue;

void register_calculator_types(TypeCatalogue& catalogue);

}  // namespace kelvo::exported_types
