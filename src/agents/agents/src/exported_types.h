#pragma once
// The agents area's inputs and enumerations in the front end's type bindings.

namespace kelvo::exported_types {
class TypeCatalogue;
}

namespace kelvo::agents {

void register_agents_types(exported_types::TypeCatalogue& catalogue);

}  // namespace kelvo::agents
