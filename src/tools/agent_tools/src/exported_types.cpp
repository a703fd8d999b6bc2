#include "exported_types.h"

namespace kelvo::agent_tools {

void register_tool_types(exported_types::TypeCatalogue& catalogue) {
  catalogue.add({.name = "ToolSource",
                 .doc = "Who serves a tool.",
                 .variants = {
                     {R"("builtin")", "The core itself."},
                     {"{ extensionId: string }", "The extension that registered it."},
                     {"{ mcpServerId: string }", "The MCP server that offers it."},
                 }});
  catalogue.add(
      {.name = "ToolDescriptor",
       .doc = "A tool an agent may be given.",
       .fields = {{"id", "string", "The tool's id within its source; a built-in tool's name."},
                  {"name", "string"},
                  {"description", "string"},
                  {"parameters", "unknown", "The JSON Schema of its arguments."},
                  {"source", "ToolSource"},
                  {"fullyQualifiedId", "string",
                   "\"builtin:\" + name, extension id + \":\" + id, or \"mcp:\" + server id + "
                   "\":\" + id."}}});
}

}  // namespace kelvo::agent_tools
