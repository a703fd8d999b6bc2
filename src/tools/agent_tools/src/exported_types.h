#pragma once

#include "kelvo/exported_types/exported_types.h"

namespace kelvo::agent_tools {

// The tool records the catalogue's replies carry: ToolSource and ToolDescriptor.
void register_tool_types(exported_types::TypeCatalogue& catalogue);

}  // namespace kelvo::agent_tools
