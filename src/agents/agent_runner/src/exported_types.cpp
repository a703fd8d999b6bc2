/*
 * Fills the caller's catalogue with the types that pass between the page and the runner. The event
 * union and the permission answer are written out as literal type text, while the configuration
 * types are handed over as C++ types in their Read form. The literals are plain strings, so a
 * change to an event's fields has to be repeated here by hand.
 */
#include "exported_types.h"

#include "kelvo/agent_runner/run_config.h"
#include "kelvo/exported_types/exported_types.h"

namespace kelvo::agent_runner {

void register_agent_runner_types(exported_types::TypeCatalogue& catalogue) {
  // A union tagged by "type", which no description states.
  catalogue.add(
      {.name = "AgentStreamEvent",
       .doc = "One event of an agent run, sent on the run's channel.",
       .variants = {
           {R"({ type: "user_message_persisted" })"},
           {R"({ type: "text_delta"; delta: string; accumulated: string })"},
           {R"({ type: "status"; status: string | null })"},
           {R"({ type: "assistant_turn_persisted" })"},
           {R"({ type: "tool_dispatch"; tool_call_id: string; extension_id: string; tool_id: string; arguments: unknown })"},
           {R"({ type: "tool_dispatch_cancelled"; tool_call_id: string })"},
           {R"({ type: "ai_provider_stream_request"; stream_id: string; request_id: string; extension_id: string; provider_id: string; model_id: string; messages: ChatMessage[]; temperature: number | null; max_tokens: number; system_prompt: string | null; tools: ToolDefinition[] | null; api_key: string | null; base_url: string | null; custom_headers: Record<string, string> | null })"},
           {R"({ type: "ai_provider_stream_cancelled"; request_id: string })"},
           {R"({ type: "mcp_permission_request"; tool_call_id: string; server_id: string; tool_id: string; agent_id: string })"},
           {R"({ type: "mcp_permission_cancelled"; tool_call_id: string })"},
           {R"({ type: "error"; message: string })"},
           {R"({ type: "tools_unavailable"; tools: string[]; engine: string })"},
           {R"({ type: "completed" })"},
           {R"({ type: "cancelled" })"},
       }});
  // AgentRunConfig holds this type and WebReaderConfig as optional members, and all three are
  // registered in the same form.
  catalogue.add<WebSearchConfig>(exported_types::Form::Read);
  catalogue.add<WebReaderConfig>(exported_types::Form::Read);
  // The decoding is written by hand in read_agent_run_config, so a member added to the struct must
  // also be read there, both by position and by name.
  catalogue.add<AgentRunConfig>(
      exported_types::Form::Read,
      "The page owns the AI settings and passes them with every run; the core keeps no "
      "copy between runs and decides for itself which provider is usable and which "
      "fallback applies.");
  // The element type of the run configuration's provider list; its decoder requires all four
  // members.
  catalogue.add<AgentProviderDescriptor>(exported_types::Form::Read);
  // Its own from_json also takes {"<choice>": null}, which the argument
  // decoder of a named enum would refuse, so the enum is not named and its
  // names stay text here.
  catalogue.add(
      {.name = "McpPermissionChoice",
       .variants = {{R"("allow_once")"}, {R"("allow_always")"}, {R"("never")"}, {R"("cancel")"}}});
}

}  // namespace kelvo::agent_runner
