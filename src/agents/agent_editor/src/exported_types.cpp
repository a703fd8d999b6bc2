#include "kelvo/exported_types/exported_types.h"
#include "kelvo/agent_editor/agent_editor.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::agent_editor {

namespace {

void register_agent_editor_types(exported_types::TypeCatalogue& catalogue) {
  catalogue.add({.name = "AgentProviderOption",
                 .doc = "A provider the editor offers: enabled, described and ready to be used.",
                 .fields = {{"id", "string", "The provider id, a key of the provider settings."},
                            {"name", "string", "The name to show."}}});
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
  catalogue.add(
      {.name = "AgentEditorForm",
       .doc = "What the agent editor shows and sends back; every key is required.",
       .fields = {{"name", "string"},
                  {"description", "string", "Empty when the agent has none."},
                  {"systemPrompt", "string"},
                  {"providerId", "string", "A key of the provider settings."},
                  {"modelId", "string"},
                  {"toolSelection", "string[]", "Fully qualified ids of the selected tools."},
                  {"silent", "boolean"},
                  {"inputSource", "SilentInputSource"},
                  {"outputAction", "SilentOutputAction"},
                  {"cacheResponses", "boolean"},
                  {"shortcodeTrigger", "string",
                   "The text written before and after a shortcode, for the input source "
                   "\"shortcodeMiss\"."}}});
  catalogue.add({.name = "AgentEditorViewModel",
                 .doc = "The agent editor's form with the providers and tools it may offer.",
                 .fields = {{"form", "AgentEditorForm"},
                            {"providers", "AgentProviderOption[]"},
                            {"toolGroups", "AgentToolGroup[]"}}});
  catalogue.add({.name = "AgentEditorModelOptions",
                 .doc = "A provider's models and the one the editor selects.",
                 .fields = {{"models", "ModelInfo[]"}, {"selectedModelId", "string"}}});
  catalogue.add({.name = "AgentEditorDroppedTools",
                 .doc = "The selected tools a command-line engine cannot call.",
                 .fields = {{"dropped", "string[]", "Tool ids."},
                            {"engine", "string", "The engine's canonical name."}}});
}

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv&) {
  if (auto catalogue = registry.try_get<exported_types::TypeCatalogue>())
    register_agent_editor_types(*catalogue);
}

}  // namespace kelvo::agent_editor
