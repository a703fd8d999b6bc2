/*
 * Builds a streaming Gemini request from the chat history, the generation settings and the tools.
 * The history is read twice: a first pass records the name and Gemini id of each tool call, and a
 * second writes the entries, using those records to tie each tool result to its call. Assistant
 * turns that kept Gemini's own parts are replayed from them, others are rebuilt from text and
 * calls. The one combination refused, search beside agent tools on an older model, is checked
 * before any of this work.
 */
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "builders.h"
#include "kelvo/ai_types/tool_definition.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "request_text.h"
#include "thinking_budget.h"

namespace kelvo::ai_providers::requests {

namespace {

constexpr std::string_view kSearchNeedsGemini3 =
    "Google Search with agent tools requires Gemini 3. Select a Gemini 3 model, remove the "
    "agent's tools, or disable Google Search in AI settings.";

// The character after the 3 is tested so that a longer number cannot match: "gemini-3-x" and
// "gemini-3.1-x" pass, "gemini-30-x" does not.
bool is_gemini_3(std::string_view model_id) {
  return model_id.starts_with("gemini-3-") || model_id.starts_with("gemini-3.");
}

// The two tables that connect a tool result to the call it answers: the
// call's encoded name, and the id Gemini gave the call (absent when Gemini
// gave none, the call's own id when the call never went through Gemini).
struct CallLookup {
  // `std::less<>` lets function_response search with a string view, without building a string for
  // each lookup.
  std::map<std::string, std::string, std::less<>> names;
  std::map<std::string, std::optional<kelvo::Json>, std::less<>> gemini_ids;
};

// Gives null both for a value that is not an object and for an absent key, so stored items of
// unknown shape can be probed step by step. The pointer leads into `value` and is good only as
// long as that is.
const kelvo::Json* member(const kelvo::Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Position is the only link between the two lists: the j-th tool call of a message belongs to the
// j-th "functionCall" part kept with it, so neither list may be reordered or filtered alone. If a
// call id occurs again later in the history, the later call replaces the earlier one in both
// tables.
CallLookup look_up_calls(const std::vector<ai_types::ChatMessage>& messages) {
  CallLookup lookup;
  for (const ai_types::ChatMessage& message : messages) {
    if (!message.tool_calls) continue;
    std::vector<const kelvo::Json*> gemini_calls;
    if (message.provider_context)
      for (const kelvo::Json& item : *message.provider_context)
        if (const kelvo::Json* part = member(item, "geminiPart"))
          if (const kelvo::Json* call = member(*part, "functionCall")) gemini_calls.push_back(call);
    for (std::size_t j = 0; j < message.tool_calls->size(); ++j) {
      const ai_types::ToolCall& call = (*message.tool_calls)[j];
      lookup.names.insert_or_assign(call.id, ai_types::provider_tool_name(call.name));
      // Starts from the call's own id and gives way to Gemini's when there is a counterpart. With
      // calls "c1" and "c2" and a single kept part whose id is "g1", "c1" maps to "g1" and "c2" to
      // "c2".
      std::optional<kelvo::Json> gemini_id = kelvo::Json(call.id);
      if (j < gemini_calls.size()) {
        const kelvo::Json* id = member(*gemini_calls[j], "id");
        // A kept part without an id is recorded as an empty optional, which tells
        // function_response to send no id at all.
        gemini_id = id ? std::optional<kelvo::Json>(*id) : std::nullopt;
      }
      lookup.gemini_ids.insert_or_assign(call.id, std::move(gemini_id));
    }
  }
  return lookup;
}

// A tool result goes back as the JSON it holds, or as text when it holds
// none. Nesting as deep as other readers refuse counts as text too.
kelvo::Json tool_output(const std::string& content) {
  if (content.find('\0') == std::string::npos) {
    try {
      JsonCursor cursor(content, false);
      kelvo::Json value = cursor.read_value();
      // Text that merely begins with a JSON value, such as "12 files", must go back whole and not
      // as the number 12.
      cursor.expect_end();
      return value;
    } catch (const JsonReadFailure&) {
    }
  }
  return content;
}

// A result whose call is not in the tables is still sent, with an empty name and no "id". A
// missing call id is looked up as empty text.
kelvo::Json function_response(const ai_types::ChatMessage& message, const CallLookup& lookup) {
  const std::string_view call_id =
      message.tool_call_id ? std::string_view(*message.tool_call_id) : std::string_view();
  const auto name = lookup.names.find(call_id);
  kelvo::Json response = {{"name", name == lookup.names.end() ? "" : name->second},
                          {"response", {{"output", tool_output(message.content)}}}};
  if (const auto id = lookup.gemini_ids.find(call_id); id != lookup.gemini_ids.end() && id->second)
    response["id"] = *id->second;
  return response;
}

// Gemini's own parts replay the turn exactly, thought signatures included;
// they replace the text and calls, which they already hold.
kelvo::Json model_parts(const ai_types::ChatMessage& message) {
  kelvo::Json parts = kelvo::Json::array();
  if (message.provider_context)
    for (const kelvo::Json& item : *message.provider_context)
      if (const kelvo::Json* part = member(item, "geminiPart")) parts.push_back(*part);
  // One kept Gemini part is enough to skip the rebuilding below, which would otherwise tell the
  // same text and calls twice.
  if (!parts.empty()) return parts;
  // Reached for turns without Gemini parts, such as those of another provider. The calls carry
  // their own ids here, and look_up_calls falls back to the same ids, so call and result still
  // agree.
  if (!message.content.empty()) parts.push_back({{"text", message.content}});
  if (message.tool_calls)
    for (const ai_types::ToolCall& call : *message.tool_calls)
      parts.push_back({{"functionCall",
                        {{"id", call.id},
                         {"name", ai_types::provider_tool_name(call.name)},
                         {"args", call.input}}}});
  return parts;
}

kelvo::Json contents(const std::vector<ai_types::ChatMessage>& messages) {
  // Needed before any entry is written: a tool message holds only the id of its call, while the
  // response must also give the name.
  const CallLookup lookup = look_up_calls(messages);
  kelvo::Json entries = kelvo::Json::array();
  for (const ai_types::ChatMessage& message : messages) {
    // The system prompt travels outside the contents, as "systemInstruction", and is taken from
    // the parameters.
    if (message.role == "system") continue;
    // Tool results go back under the "user" role, each in an entry of its own.
    if (message.role == "tool") {
      entries.push_back(
          {{"role", "user"},
           {"parts",
            kelvo::Json::array({{{"functionResponse", function_response(message, lookup)}}})}});
    } else if (message.role == "assistant") {
      entries.push_back({{"role", "model"}, {"parts", model_parts(message)}});
    } else {
      entries.push_back(
          {{"role", "user"}, {"parts", kelvo::Json::array({{{"text", message.content}}})}});
    }
  }
  return entries;
}

kelvo::Json generation_config(const RequestInputs& turn) {
  kelvo::Json config = {{"maxOutputTokens", turn.params.max_tokens}};
  if (turn.params.temperature) config["temperature"] = *turn.params.temperature;
  if (const auto& effort = turn.config.reasoning_effort) {
    // The 2.5 models are given the effort as a token budget from thinking_budget; any other model
    // gets the effort itself as a level.
    if (std::string_view(turn.params.model_id).starts_with("gemini-2.5")) {
      config["thinkingConfig"] = {{"thinkingBudget", thinking_budget(*effort)}};
    } else {
      config["thinkingConfig"] = {{"thinkingLevel", *effort}};
    }
  }
  return config;
}

// All agent tools share one entry, and search is a second one: tools a and b with search on give
// two entries, not three. With neither, the array is empty and the caller leaves "tools" out.
kelvo::Json gemini_tools(const RequestInputs& turn) {
  kelvo::Json tools = kelvo::Json::array();
  if (offers_tools(turn.params)) {
    kelvo::Json declarations = kelvo::Json::array();
    for (const ai_types::ToolDefinition& tool : *turn.params.tools)
      declarations.push_back({{"name", tool.name},
                              {"description", tool.description},
                              {"parameters", tool.parameters}});
    tools.push_back({{"functionDeclarations", std::move(declarations)}});
  }
  if (turn.hosted_web_search()) tools.push_back({{"google_search", kelvo::Json::object()}});
  return tools;
}

}  // namespace

Expected<RequestSpec, ai_types::AiError> build_google_request(const RequestInputs& turn) {
  const bool searches_beside_tools = turn.hosted_web_search() && offers_tools(turn.params);
  if (searches_beside_tools && !is_gemini_3(turn.params.model_id))
    return Unexpected(ai_types::AiError::validation(std::string(kSearchNeedsGemini3)));

  kelvo::Json body = {{"contents", contents(turn.messages)},
                      {"generationConfig", generation_config(turn)}};
  if (const std::string* prompt = sendable_system_prompt(turn.params))
    body["systemInstruction"] = {{"parts", kelvo::Json::array({{{"text", *prompt}}})}};
  if (kelvo::Json tools = gemini_tools(turn); !tools.empty()) body["tools"] = std::move(tools);
  // Sent only when both sorts of tool are present, which after the check above also means a Gemini
  // 3 model.
  if (searches_beside_tools) body["toolConfig"] = {{"includeServerSideToolInvocations", true}};
  RequestSpec request{.url = endpoint_url(turn.endpoints.google_base_url, "/v1beta/models/") +
                             turn.params.model_id + ":streamGenerateContent?alt=sse",
                      .headers = {{"Content-Type", "application/json"}},
                      .body = std::move(body)};
  // Emplaced, not listed: a list's own copy of the key would be freed unwiped.
  request.headers.emplace("x-goog-api-key", turn.api_key);
  return request;
}

}  // namespace kelvo::ai_providers::requests
