#pragma once
// The runner's types as the page's type definitions describe them.

namespace kelvo::exported_types {
class TypeCatalogue;
}

namespace kelvo::agent_runner {

void register_agent_runner_types(exported_types::TypeCatalogue& catalogue);

}  // namespace kelvo::agent_runner
