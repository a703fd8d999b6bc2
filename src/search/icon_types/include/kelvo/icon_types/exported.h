#pragma once
// Registers TileColor, ManifestIcon and ResolvedIcon in the catalogue of
// exported wire types (once at process start).

namespace kelvo::exported_types {
class TypeCatalogue;
}

namespace kelvo::icon_types {

void register_icon_types(exported_types::TypeCatalogue& catalogue);

}  // namespace kelvo::icon_types
