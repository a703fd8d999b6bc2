#pragma once
// The credential commands' wire types, for the front end's declarations.

namespace kelvo::exported_types {
class TypeCatalogue;
}

namespace kelvo::ai {

void register_credential_types(exported_types::TypeCatalogue& catalogue);

}  // namespace kelvo::ai
