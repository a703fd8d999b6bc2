/*
 * Writes the message lists, tool definitions and bodies shared by the builders that speak an
 * OpenAI-like dialect. Chat Completions keeps an assistant turn in one message with its calls
 * inside, while Responses spreads the same turn over several items in a flat list. In both, system
 * messages in the history are dropped and the prompt from the parameters is placed first. Optional
 * settings are added only when present, so an unset one never appears as null.
 */
#include "openai_style.h"

#include "kelvo/ai_types/tool_definition.h"
#include "kelvo/base/json.h"
#include "request_text.h"

namespace kelvo::ai_providers::requests {

namespace {

// An absent id becomes an explicit null, so the key itself is still sent.
kelvo::Json or_null(const std::optional<std::string>& text) {
  return text ? kelvo::Json(*text) : kelvo::Json(nullptr);
}

// The form decides how the input is sent: {"path": "a"} goes out as a string holding that JSON
// under Text, and as the object itself under Value.
kelvo::Json chat_tool_call(const ai_types::ToolCall& call, ArgumentsForm arguments) {
  return {{"id", call.id},
          {"type", "function"},
          {"function",
           {{"name", ai_types::provider_tool_name(call.name)},
            {"arguments", arguments == ArgumentsForm::Text ? kelvo::Json(arguments_text(call.input))
                                                           : call.input}}}};
}

kelvo::Json chat_assistant_message(const ai_types::ChatMessage& message, ArgumentsForm arguments) {
  kelvo::Json entry = {{"role", "assistant"}, {"content", message.content}};
  if (message.tool_calls) {
    kelvo::Json calls = kelvo::Json::array();
    for (const ai_types::ToolCall& call : *message.tool_calls)
      calls.push_back(chat_tool_call(call, arguments));
    entry["tool_calls"] = std::move(calls);
  }
  // Reasoning that OpenRouter-style servers return goes back with the turn it
  // belongs to, so the model continues its own reasoning.
  if (message.provider_context && !message.provider_context->empty())
    entry["reasoning_details"] = *message.provider_context;
  return entry;
}

// Appends to `input` and returns nothing, because one message may become no item, one or several.
// An assistant turn with one reasoning item, some text and two calls adds four items, in that
// order.
void add_responses_items(const ai_types::ChatMessage& message, kelvo::Json& input) {
  if (message.role == "tool") {
    // Without a call id there is nothing to tie the output to, so the result adds no item;
    // openai_messages sends such a result with a null id instead.
    if (message.tool_call_id)
      input.push_back({{"type", "function_call_output"},
                       {"call_id", *message.tool_call_id},
                       {"output", message.content}});
    return;
  }
  // Other roles pass through unchanged. System messages do not get this far, as
  // openai_responses_input filters them out.
  if (message.role != "assistant") {
    input.push_back({{"role", message.role}, {"content", message.content}});
    return;
  }
  // The reasoning items, with their encrypted content, precede the turn they
  // produced: with "store" off the server keeps nothing between requests.
  if (message.provider_context)
    for (const kelvo::Json& item : *message.provider_context) input.push_back(item);
  // A turn that only called tools has no text, and gets no empty message item.
  if (!message.content.empty())
    input.push_back({{"role", "assistant"}, {"content", message.content}});
  if (message.tool_calls)
    for (const ai_types::ToolCall& call : *message.tool_calls)
      input.push_back({{"type", "function_call"},
                       {"call_id", call.id},
                       {"name", ai_types::provider_tool_name(call.name)},
                       {"arguments", arguments_text(call.input)}});
}

// Name, description and parameters sit beside "type" here, whereas openai_tool_definitions nests
// them under "function"; the two forms cannot be swapped between the APIs.
kelvo::Json responses_tools(const RequestInputs& turn) {
  kelvo::Json tools = kelvo::Json::array();
  if (turn.params.tools)
    for (const ai_types::ToolDefinition& tool : *turn.params.tools)
      tools.push_back({{"type", "function"},
                       {"name", tool.name},
                       {"description", tool.description},
                       {"parameters", tool.parameters},
                       {"strict", false}});
  // Hosted search is one more entry in the same list, so a turn without agent tools can still send
  // "tools".
  if (turn.hosted_web_search())
    tools.push_back({{"type", "web_search"}, {"search_context_size", "medium"}});
  return tools;
}

}  // namespace

kelvo::Json openai_messages(const std::vector<ai_types::ChatMessage>& messages,
                            ArgumentsForm arguments) {
  kelvo::Json entries = kelvo::Json::array();
  for (const ai_types::ChatMessage& message : messages) {
    // Skipped so that openai_messages_with_system, which adds the prompt itself, yields at most
    // one system entry.
    if (message.role == "system") continue;
    if (message.role == "tool") {
      entries.push_back({{"role", "tool"},
                         {"tool_call_id", or_null(message.tool_call_id)},
                         {"content", message.content}});
    } else if (message.role == "assistant") {
      entries.push_back(chat_assistant_message(message, arguments));
    } else {
      entries.push_back({{"role", message.role}, {"content", message.content}});
    }
  }
  return entries;
}

kelvo::Json openai_messages_with_system(const RequestInputs& turn, ArgumentsForm arguments) {
  kelvo::Json entries = kelvo::Json::array();
  if (const std::string* prompt = sendable_system_prompt(turn.params))
    entries.push_back({{"role", "system"}, {"content", *prompt}});
  // The loop keeps the returned array alive until it ends, so its entries can be moved out instead
  // of copied.
  for (kelvo::Json& entry : openai_messages(turn.messages, arguments))
    entries.push_back(std::move(entry));
  return entries;
}

// Returns an empty array both when no tool list is set and when the list is empty; callers test
// for that and omit the key.
kelvo::Json openai_tool_definitions(const ai_types::ChatParams& params) {
  kelvo::Json tools = kelvo::Json::array();
  if (params.tools)
    for (const ai_types::ToolDefinition& tool : *params.tools)
      tools.push_back({{"type", "function"},
                       {"function",
                        {{"name", tool.name},
                         {"description", tool.description},
                         {"parameters", tool.parameters}}}});
  return tools;
}

kelvo::Json openai_responses_input(const std::vector<ai_types::ChatMessage>& messages,
                                   const ai_types::ChatParams& params) {
  kelvo::Json input = kelvo::Json::array();
  if (const std::string* prompt = sendable_system_prompt(params))
    input.push_back({{"role", "system"}, {"content", *prompt}});
  for (const ai_types::ChatMessage& message : messages)
    if (message.role != "system") add_responses_items(message, input);
  return input;
}

// The dialect holds what differs between servers: the name of the output limit, whether a
// temperature may be sent, and the form of the reasoning effort.
kelvo::Json chat_completions_body(const RequestInputs& turn,
                                  const ChatCompletionsDialect& dialect) {
  kelvo::Json body = {{"messages", openai_messages_with_system(turn, ArgumentsForm::Text)},
                      {"model", turn.params.model_id},
                      {"stream", true},
                      {std::string(dialect.token_limit_key), turn.params.max_tokens}};
  // Both conditions are needed: a temperature the user set is dropped without an error when the
  // dialect rules it out.
  if (turn.params.temperature && dialect.sends_temperature)
    body["temperature"] = *turn.params.temperature;
  if (const auto& effort = turn.config.reasoning_effort) {
    // An effort of "high" becomes {"reasoning": {"effort": "high"}} in the object form, and
    // "reasoning_effort": "high" otherwise.
    if (dialect.effort_as_reasoning_object) {
      body["reasoning"] = {{"effort", *effort}};
    } else {
      body["reasoning_effort"] = *effort;
    }
  }
  if (kelvo::Json tools = openai_tool_definitions(turn.params); !tools.empty())
    body["tools"] = std::move(tools);
  return body;
}

kelvo::Json responses_body(const RequestInputs& turn, bool sends_temperature) {
  // With "store" off, a later request can carry this turn's reasoning on only if the reply hands
  // it over in encrypted form, so that is always asked for.
  kelvo::Json include = kelvo::Json::array({"reasoning.encrypted_content"});
  // The sources a search consulted are returned only on request, and asking makes sense only when
  // search is offered.
  if (turn.hosted_web_search()) include.push_back("web_search_call.action.sources");
  kelvo::Json body = {{"model", turn.params.model_id},
                      {"input", openai_responses_input(turn.messages, turn.params)},
                      {"stream", true},
                      {"store", false},
                      {"include", std::move(include)},
                      {"max_output_tokens", turn.params.max_tokens}};
  if (turn.params.temperature && sends_temperature) body["temperature"] = *turn.params.temperature;
  if (const auto& effort = turn.config.reasoning_effort) body["reasoning"] = {{"effort", *effort}};
  // responses_tools already counts hosted search, so the key is missing only when there are
  // neither agent tools nor search.
  if (kelvo::Json tools = responses_tools(turn); !tools.empty()) body["tools"] = std::move(tools);
  return body;
}

}  // namespace kelvo::ai_providers::requests
