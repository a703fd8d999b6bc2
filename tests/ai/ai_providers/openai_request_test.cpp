// OpenAI's two APIs: Chat Completions and Responses.

#include <gtest/gtest.h>

#include "request_cases.h"

namespace kelvo::ai_providers::testing {
namespace {

// Checks both of OpenAI's APIs with the same settings: a table of exact bodies for each, then one
// test of how the mode picks the address and one of when the temperature is left out. The builders
// return settings by value, so rows can chain them and change the result freely. Both modes send
// the same conversation in different shapes, and the tables are best read side by side: the
// limit's name, the place of the effort and the treatment of a result without an id all differ.
ai_types::ChatParams gpt(std::optional<double> temperature = std::nullopt,
                         std::string prompt = "") {
  return {.model_id = "gpt-4o",
          .temperature = temperature,
          .max_tokens = 100,
          .system_prompt = std::move(prompt)};
}

// Always sets the list, so passing {} gives a list that is set but empty. The rows that do this
// expect no "tools" key, or only the hosted search.
ai_types::ChatParams with_tools(ai_types::ChatParams params,
                                std::vector<ai_types::ToolDefinition> tools) {
  params.tools = std::move(tools);
  return params;
}

// The mode is the only field set. Tests that need more take a copy and add to it, so the constant
// stays the plain case.
const ai_types::ProviderConfig kResponses{.open_ai_api_mode = "responses"};

TEST(OpenAiRequest, ChatCompletionsBodies) {
  // A reply with a call list that is set but empty, and a reasoning entry from an earlier answer.
  // The expected body keeps the empty "tool_calls" array and passes the entry back under
  // "reasoning_details".
  ai_types::ChatMessage reasoned = assistant("x");
  reasoned.tool_calls = std::vector<ai_types::ToolCall>{};
  reasoned.provider_context =
      std::vector<kelvo::Json>{kelvo::Json::parse(R"({"type":"reasoning.text","text":"r"})")};
  // A system message in the history is dropped; only the prompt from the settings becomes the
  // leading system entry. Arguments always go as text, so null becomes the four letters "null".
  // Their keys are sorted at every depth while arrays keep their order:
  // {"b":1,"a":[{"z":1,"y":2}]} is sent with a before b and y before z. A result without an id
  // goes with a null tool_call_id.
  const RequestCase cases[] = {
      {.label = "the prompt leads, the limit is max_completion_tokens",
       .provider_id = "openai",
       .messages = {system_message("dropped"), user("Hi")},
       .params = gpt(0.2, "Be brief"),
       .body =
           R"({"max_completion_tokens":100,"messages":[{"content":"Be brief","role":"system"},{"content":"Hi","role":"user"}],)"
           R"("model":"gpt-4o","stream":true,"temperature":0.2})",
       .url = "https://api.openai.com/v1/chat/completions",
       .headers = Headers{{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}}},
      {.label = "tool history as text arguments; hosted search has no effect",
       .provider_id = "openai",
       .config = {.hosted_web_search = true, .reasoning_effort = "high"},
       .messages = tool_history(),
       .params = with_tools(gpt(), {tool("mcp__files--read")}),
       .body =
           R"({"max_completion_tokens":100,"messages":[{"content":"Hi","role":"user"},)"
           R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\"a\"}","name":"mcp__files--read"},"id":"c1","type":"function"}]},)"
           R"({"content":"{\"ok\":true}","role":"tool","tool_call_id":"c1"},{"content":"done","role":"tool","tool_call_id":null}],)"
           R"("model":"gpt-4o","reasoning_effort":"high","stream":true,)"
           R"("tools":[{"function":{"description":"d","name":"mcp__files--read","parameters":{"properties":{},"type":"object"}},"type":"function"}]})"},
      {.label = "reasoning details, an empty call list, arguments of any value, sorted",
       .provider_id = "openai",
       .messages = {reasoned,
                    assistant("", {ai_types::ToolCall{"c3", "n", nullptr},
                                   ai_types::ToolCall{
                                       "c4", "m",
                                       kelvo::Json::parse(R"({"b":1,"a":[{"z":1,"y":2}]})")}})},
       .params = with_tools(gpt(), {}),
       .body =
           R"({"max_completion_tokens":100,"messages":[)"
           R"({"content":"x","reasoning_details":[{"text":"r","type":"reasoning.text"}],"role":"assistant","tool_calls":[]},)"
           R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"null","name":"n"},"id":"c3","type":"function"},)"
           R"({"function":{"arguments":"{\"a\":[{\"y\":2,\"z\":1}],\"b\":1}","name":"m"},"id":"c4","type":"function"}]}],)"
           R"("model":"gpt-4o","stream":true})"},
  };
  for (const RequestCase& c : cases) expect_request(c);
}

TEST(OpenAiRequest, ResponsesBodies) {
  // Built in two steps so that the table has search with an effort and search without one. The
  // copy with the effort is taken after search is turned on and so has both.
  ai_types::ProviderConfig searching = kResponses;
  searching.hosted_web_search = true;
  ai_types::ProviderConfig searching_with_effort = searching;
  searching_with_effort.reasoning_effort = "low";
  // One assistant turn becomes several input items in a fixed order: the reasoning, the text, then
  // the calls. A result without an id is left out here, though Chat Completions sends it with
  // null, and an empty assistant turn leaves no item. The request for encrypted reasoning is there
  // in every row, and the one for search sources only when search is on. The search tool comes
  // after the functions and is sent even when the tool list is empty. The effort in the second row
  // removes the temperature of 0.2.
  const RequestCase cases[] = {
      {.label = "the prompt leads, nothing stored",
       .provider_id = "openai",
       .config = kResponses,
       .messages = {system_message("dropped"), user("Hi")},
       .params = gpt(0.2, "Be brief"),
       .body =
           R"({"include":["reasoning.encrypted_content"],"input":[{"content":"Be brief","role":"system"},{"content":"Hi","role":"user"}],)"
           R"("max_output_tokens":100,"model":"gpt-4o","store":false,"stream":true,"temperature":0.2})",
       .url = "https://api.openai.com/v1/responses",
       .headers = Headers{{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}}},
      {.label =
           "reasoning items lead their turn; an unanswered result and an empty turn send nothing",
       .provider_id = "openai",
       .config = searching_with_effort,
       .messages =
           {user("Hi"),
            assistant(
                "Let me look", {ai_types::ToolCall{"c1", "mcp:files.read", {{"path", "a"}}}},
                {kelvo::Json::parse(R"({"type":"reasoning","id":"rs1","encrypted_content":"e"})")}),
            tool_result("c1", R"({"ok":true})"), tool_result(std::nullopt, "done"), assistant("")},
       .params = with_tools(gpt(0.2), {tool("mcp__files--read")}),
       .body =
           R"({"include":["reasoning.encrypted_content","web_search_call.action.sources"],"input":[{"content":"Hi","role":"user"},)"
           R"({"encrypted_content":"e","id":"rs1","type":"reasoning"},{"content":"Let me look","role":"assistant"},)"
           R"({"arguments":"{\"path\":\"a\"}","call_id":"c1","name":"mcp__files--read","type":"function_call"},)"
           R"({"call_id":"c1","output":"{\"ok\":true}","type":"function_call_output"}],)"
           R"("max_output_tokens":100,"model":"gpt-4o","reasoning":{"effort":"low"},"store":false,"stream":true,)"
           R"("tools":[{"description":"d","name":"mcp__files--read","parameters":{"properties":{},"type":"object"},"strict":false,"type":"function"},)"
           R"({"search_context_size":"medium","type":"web_search"}]})"},
      {.label = "hosted search alone",
       .provider_id = "openai",
       .config = searching,
       .messages = {user("Hi")},
       .params = with_tools(gpt(), {}),
       .body =
           R"({"include":["reasoning.encrypted_content","web_search_call.action.sources"],"input":[{"content":"Hi","role":"user"}],)"
           R"("max_output_tokens":100,"model":"gpt-4o","store":false,"stream":true,"tools":[{"search_context_size":"medium","type":"web_search"}]})"},
  };
  for (const RequestCase& c : cases) expect_request(c);
}

TEST(OpenAiRequest, OnlyTheExactModeWordSelectsResponses) {
  const struct {
    std::optional<std::string> mode;
    std::optional<std::string> base_url;
    const char* url;
  } cases[] = {
      {"responses", "http://proxy/v1//", "http://proxy/v1/responses"},
      {"Responses", std::nullopt, "https://api.openai.com/v1/chat/completions"},
      {"responses ", std::nullopt, "https://api.openai.com/v1/chat/completions"},
      {std::nullopt, "", "/chat/completions"},
  };
  for (const auto& c : cases) {
    const auto request = build({.provider_id = "openai",
                                .config = {.base_url = c.base_url, .open_ai_api_mode = c.mode},
                                .params = gpt()});
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->url, c.url);
  }
}

// For OpenAI itself either reason is enough: any effort, or a model whose name begins like a
// reasoning model. gpt-4.1 loses its temperature only because of the effort, and o1 loses it with
// none set. The name is matched from its start and in exact case, so "O1" and "my-o1" keep theirs.
// The rule holds in both modes.
TEST(OpenAiRequest, ReasoningModelsAndEffortsTakeNoTemperature) {
  const struct {
    const char* kind;
    std::optional<std::string> mode;
    const char* model;
    std::optional<std::string> effort;
    bool sends_temperature;
  } cases[] = {
      {"openai", std::nullopt, "gpt-4o", std::nullopt, true},
      {"openai", std::nullopt, "gpt-4o", "low", false},
      {"openai", std::nullopt, "o1", std::nullopt, false},
      {"openai", std::nullopt, "o3-mini", std::nullopt, false},
      {"openai", "responses", "o4-mini", std::nullopt, false},
      {"openai", "responses", "gpt-5.1", std::nullopt, false},
      {"openai", "responses", "gpt-4.1", "high", false},
      {"openai", std::nullopt, "O1", std::nullopt, true},
      {"openai", std::nullopt, "my-o1", std::nullopt, true},
      // The rule is OpenAI's own; other servers decide for themselves.
      {"custom", std::nullopt, "o3", "high", true},
      {"custom", "responses", "gpt-5", "high", true},
      {"openrouter", std::nullopt, "o3", "high", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.model);
    // Every row sets a temperature, so a missing key can only mean that it was dropped.
    ai_types::ChatParams params = gpt(0.7);
    params.model_id = c.model;
    // The custom rows can't be built without a base address; the others are given the same one to
    // keep the loop uniform.
    const auto request = build({.provider_id = c.kind,
                                .config = {.base_url = "http://server",
                                           .open_ai_api_mode = c.mode,
                                           .reasoning_effort = c.effort},
                                .params = params});
    ASSERT_TRUE(request.has_value());
    // Only the key's presence is checked; the bodies above already check the value sent.
    EXPECT_EQ(request->body.contains("temperature"), c.sends_temperature);
  }
}

}  // namespace
}  // namespace kelvo::ai_providers::testing
