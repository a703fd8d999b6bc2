#include "kelvo/exported_types/exported_types.h"
#include "kelvo/agent_editor/agent_editor.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::agent_editor {

namespace {

void register_agent_editor_types(exported_types::TypeCatalogue& catalogue) {
  using exported_types::Form;
  catalogue.add<AgentProviderOption>(
      Form::Written, "A provider the editor offers: enabled, described and ready to be used.");
  // A union tagged by "kind", which no description states.
  catalogue.add(
      {.name = "AgentToolGroup",
       .doc = "The tools of one owner, as the editor lists them.",
       .variants = {
           {R"({ kind: "builtin"; tools: ToolDescriptor[] })", "The tools the core serves."},
           {R"({ kind: "tier2"; extensionId: string; tools: ToolDescriptor[] })",
            "The tools one extension registered."},
           {R"({ kind: "mcp"; serverId: string; tools: ToolDescriptor[] })",
            "The tools of one MCP server."},
       }});
  catalogue.add<AgentEditorForm>(
      Form::Written, "What the agent editor shows and sends back; every key is required.");
  catalogue.add<AgentEditorViewModel>(
      Form::Written, "The agent editor's form with the providers and tools it may offer.");
  catalogue.add<AgentEditorModelOptions>(Form::Written,
                                         "A provider's models and the one the editor selects.");
  catalogue.add<AgentEditorDroppedTools>(Form::Written,
                                         "The selected tools a command-line engine cannot call.");
}

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv&) {
  if (auto catalogue = registry.try_get<exported_types::TypeCatalogue>())
    register_agent_editor_types(*catalogue);
}

}  // namespace kelvo::agent_editor
