#include "exported_types.h"

#include "kelvo/agent_tools/tool_registry.h"

namespace kelvo::agent_tools {

void register_tool_types(exported_types::TypeCatalogue& catalogue) {
  // A string or an object keyed by the owner, which no description states.
  catalogue.add({.name = "ToolSource",
                 .doc = "Who serves a tool.",
                 .variants = {
                     {R"("builtin")", "The core itself."},
                     {"{ extensionId: string }", "The extension that registered it."},
                     {"{ mcpServerId: string }", "The MCP server that offers it."},
                 }});
  catalogue.add<ToolDescriptor>(exported_types::Form::Written, "A tool an agent may be given.");
}

}  // namespace kelvo::agent_tools
