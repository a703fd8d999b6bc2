#pragma once
// Registers TileColor, ManifestIcon and ResolvedIcon in the catalogue of
// exported wire types; install does it in the managed catalogue.

namespace kelvo::exported_types {
class TypeCatalogue;
}

namespace kelvo::host {
struct InstallEnv;
class ManagedState;
}  // namespace kelvo::host

namespace kelvo::icon_types {

void register_icon_types(exported_types::TypeCatalogue& catalogue);

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::icon_types
