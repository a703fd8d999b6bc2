/*
 * Turns one run event into the JSON object its page receives. to_json_value starts an empty object
 * and visits the variant with EventWriter, which holds a reference to that object and fills it
 * through the overload for the event's type. The tags and key names written here are what the page
 * matches on, so renaming a struct field in C++ leaves the message unchanged until the string is
 * edited too.
 */
#include "agent_stream_event.h"

namespace kelvo::agent_runner {

namespace {

// Keeps an absent text apart from an empty one: nullopt gives null, while "" stays an empty
// string.
kelvo::Json optional_text(const std::optional<std::string>& value) {
  return value ? kelvo::Json(*value) : kelvo::Json(nullptr);
}

struct EventWriter {
  // The overloads are const yet write, because only the reference is const, not the object behind
  // it. There is no catch-all overload, so a new alternative in AgentStreamEvent fails to compile
  // until it gets its own.
  kelvo::Json& out;

  void operator()(const stream_event::UserMessagePersisted&) const {
    out["type"] = "user_message_persisted";
  }
  void operator()(const stream_event::TextDelta& event) const {
    out["type"] = "text_delta";
    out["delta"] = event.delta;
    out["accumulated"] = event.accumulated;
  }
  void operator()(const stream_event::Status& event) const {
    out["type"] = "status";
    out["status"] = optional_text(event.status);
  }
  void operator()(const stream_event::AssistantTurnPersisted&) const {
    out["type"] = "assistant_turn_persisted";
  }
  void operator()(const stream_event::ToolDispatch& event) const {
    out["type"] = "tool_dispatch";
    out["tool_call_id"] = event.tool_call_id;
    out["extension_id"] = event.extension_id;
    out["tool_id"] = event.tool_id;
    out["arguments"] = event.arguments;
  }
  void operator()(const stream_event::ToolDispatchCancelled& event) const {
    out["type"] = "tool_dispatch_cancelled";
    out["tool_call_id"] = event.tool_call_id;
  }
  void operator()(const stream_event::AiProviderStreamRequest& event) const {
    out["type"] = "ai_provider_stream_request";
    out["stream_id"] = event.stream_id;
    out["request_id"] = event.request_id;
    out["extension_id"] = event.extension_id;
    out["provider_id"] = event.provider_id;
    out["model_id"] = event.model_id;
    // Set to an array before the loop, so that a request without messages sends [] and not null.
    // The reference is used only until the next key is written, so it does not matter if adding
    // keys moves the object's elements.
    auto& messages = out["messages"] = kelvo::Json::array();
    for (const auto& message : event.messages) messages.push_back(message);
    // Presence is tested, not the value, so a temperature of 0 is sent as 0.
    out["temperature"] = event.temperature ? kelvo::Json(*event.temperature) : kelvo::Json(nullptr);
    out["max_tokens"] = event.max_tokens;
    out["system_prompt"] = optional_text(event.system_prompt);
    // No tool list and an empty one stay distinct: null for the first, [] for the second. The
    // custom headers below follow the same rule with null and {}.
    if (event.tools) {
      auto& tools = out["tools"] = kelvo::Json::array();
      for (const auto& tool : *event.tools) tools.push_back(tool);
    } else {
      out["tools"] = nullptr;
    }
    out["api_key"] = optional_text(event.api_key);
    out["base_url"] = optional_text(event.base_url);
    if (event.custom_headers) {
      auto& headers = out["custom_headers"] = kelvo::Json::object();
      for (const auto& [name, value] : *event.custom_headers) headers[name] = value;
    } else {
      out["custom_headers"] = nullptr;
    }
  }
  void operator()(const stream_event::AiProviderStreamCancelled& event) const {
    out["type"] = "ai_provider_stream_cancelled";
    out["request_id"] = event.request_id;
  }
  void operator()(const stream_event::McpPermissionRequest& event) const {
    out["type"] = "mcp_permission_request";
    out["tool_call_id"] = event.tool_call_id;
    out["server_id"] = event.server_id;
    out["tool_id"] = event.tool_id;
    out["agent_id"] = event.agent_id;
  }
  void operator()(const stream_event::McpPermissionCancelled& event) const {
    out["type"] = "mcp_permission_cancelled";
    out["tool_call_id"] = event.tool_call_id;
  }
  void operator()(const stream_event::Error& event) const {
    out["type"] = "error";
    out["message"] = event.message;
  }
  void operator()(const stream_event::ToolsUnavailable& event) const {
    out["type"] = "tools_unavailable";
    out["tools"] = event.tools;
    out["engine"] = event.engine;
  }
  void operator()(const stream_event::Completed&) const { out["type"] = "completed"; }
  void operator()(const stream_event::Cancelled&) const { out["type"] = "cancelled"; }
};

}  // namespace

kelvo::Json to_json_value(const AgentStreamEvent& event) {
  kelvo::Json out = kelvo::Json::object();
  // The writer refers to the local object, which is safe to return afterwards because visit
  // finishes before this function goes on.
  std::visit(EventWriter{out}, event);
  return out;
}

}  // namespace kelvo::agent_runner
