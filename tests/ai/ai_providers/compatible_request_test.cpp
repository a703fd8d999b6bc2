// The kinds that speak OpenAI's dialects: Ollama, OpenRouter and custom servers.

#include <gtest/gtest.h>

#include "request_cases.h"

namespace kelvo::ai_providers::testing {
namespace {

// Checks the kinds that borrow OpenAI's message format but differ in address, headers and the
// names of a few settings. A table of exact bodies covers the differences in content, and two
// smaller tests cover the key's header and the address a custom server must have. The JSON
// fragments at the top are shared between rows, so where a row writes out its own text instead,
// that is where the dialect departs from the others.
constexpr const char* kHiChatMessage = R"({"content":"Hi","role":"user"})";
// Chat Completions nests the definition under "function". The Responses API takes the same fields
// flat, so this fragment doesn't fit a row in that mode.
constexpr const char* kToolEntry =
    R"({"function":{"description":"d","name":"mcp__files--read","parameters":{"properties":{},"type":"object"}},"type":"function"})";
// tool_history() after the question, as Chat Completions messages.
constexpr const char* kHistoryTail =
    R"({"content":"{\"ok\":true}","role":"tool","tool_call_id":"c1"},{"content":"done","role":"tool","tool_call_id":null})";

// Without a temperature the field stays unset, and the body then has no temperature at all rather
// than a default one.
ai_types::ChatParams model(std::string id, std::optional<double> temperature = std::nullopt) {
  return {.model_id = std::move(id),
          .temperature = temperature,
          .max_tokens = 100,
          .system_prompt = ""};
}

// Works on its own copy, so the caller's settings stay as they were.
ai_types::ChatParams with_history_tools(ai_types::ChatParams params) {
  params.tools = {{tool("mcp__files--read")}};
  return params;
}

// Ollama gets no output limit although every row sets 100, and its temperature goes inside
// "options". OpenRouter and custom servers get "max_tokens", or "max_output_tokens" in Responses
// mode.
TEST(CompatibleRequest, BodiesFollowTheTurn) {
  ai_types::ChatParams prompted = with_history_tools(model("llama3"));
  prompted.system_prompt = "Be brief";
  // The arguments are JSON written as text inside a string, hence the escaped quotes. Only the
  // custom row uses this; the Ollama row spells out its call because there the arguments are a
  // plain object.
  const std::string text_call =
      R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\"a\"}","name":"mcp__files--read"},"id":"c1","type":"function"}]})";
  // The same effort "high" takes three forms: "think" for Ollama, a "reasoning" object for
  // OpenRouter and for Responses, and "reasoning_effort" for custom chat completions. Unlike
  // OpenAI's own kind, these keep the temperature beside an effort. Hosted search adds its tool
  // only in Responses mode and is silently left out of the Ollama and OpenRouter rows. The last
  // row's key is only spaces, and the Authorization header is then left out altogether.
  const RequestCase cases[] = {
      {.label = "ollama: no key, arguments as values, the effort as think",
       .provider_id = "ollama",
       .config = {.reasoning_effort = "high"},
       .messages = tool_history(),
       .params = prompted,
       .body =
           std::string(R"({"messages":[{"content":"Be brief","role":"system"},)") + kHiChatMessage +
           R"(,{"content":"","role":"assistant","tool_calls":[{"function":{"arguments":{"path":"a"},"name":"mcp__files--read"},"id":"c1","type":"function"}]},)" +
           kHistoryTail + R"(],"model":"llama3","stream":true,"think":"high","tools":[)" +
           kToolEntry + "]}",
       .url = "http://127.0.0.1:11434/api/chat",
       .headers = Headers{{"Content-Type", "application/json"}}},
      {.label = "ollama: the temperature as an option, no limit, search has no effect",
       .provider_id = "ollama",
       .config = {.base_url = "http://box:11434/", .hosted_web_search = true},
       .messages = {user("Hi")},
       .params = model("llama3", 0.4),
       .body = std::string(R"({"messages":[)") + kHiChatMessage +
               R"(],"model":"llama3","options":{"temperature":0.4},"stream":true})",
       .url = "http://box:11434/api/chat"},
      {.label = "openrouter: its own address, the effort as a reasoning object",
       .provider_id = "openrouter",
       .config = {.base_url = "http://ignored",
                  .hosted_web_search = true,
                  .reasoning_effort = "high"},
       .messages = {user("Hi")},
       .params = model("anthropic/claude", 0.4),
       .body =
           std::string(R"({"max_tokens":100,"messages":[)") + kHiChatMessage +
           R"(],"model":"anthropic/claude","reasoning":{"effort":"high"},"stream":true,"temperature":0.4})",
       .url = "https://openrouter.ai/api/v1/chat/completions",
       .headers = Headers{{"Authorization", "Bearer k"},
                          {"Content-Type", "application/json"},
                          {"HTTP-Referer", "https://kelvo.example"},
                          {"X-Title", "Kelvo"}}},
      {.label = "custom: chat completions with the effort and the temperature",
       .provider_id = "custom",
       .config = {.base_url = "http://localhost:8080/v1/", .reasoning_effort = "high"},
       .messages = tool_history(),
       .params = with_history_tools(model("local", 0.4)),
       .body =
           std::string(R"({"max_tokens":100,"messages":[)") + kHiChatMessage + "," + text_call +
           "," + kHistoryTail +
           R"(],"model":"local","reasoning_effort":"high","stream":true,"temperature":0.4,"tools":[)" +
           kToolEntry + "]}",
       .url = "http://localhost:8080/v1/chat/completions",
       .headers = Headers{{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}}},
      {.label = "custom: responses with hosted search, a blank key sends none",
       .provider_id = "custom",
       .config = {.base_url = "http://localhost:8080/v1",
                  .open_ai_api_mode = "responses",
                  .hosted_web_search = true,
                  .reasoning_effort = "high"},
       .messages = {user("Hi")},
       .params = model("local", 0.4),
       .body =
           std::string(
               R"({"include":["reasoning.encrypted_content","web_search_call.action.sources"],"input":[)") +
           kHiChatMessage +
           R"(],"max_output_tokens":100,"model":"local","reasoning":{"effort":"high"},"store":false,"stream":true,)"
           R"("temperature":0.4,"tools":[{"search_context_size":"medium","type":"web_search"}]})",
       .url = "http://localhost:8080/v1/responses",
       .headers = Headers{{"Content-Type", "application/json"}},
       .api_key = "  "},
  };
  for (const RequestCase& c : cases) expect_request(c);
}

// Only a custom server may go without the header. OpenAI and OpenRouter send "Bearer " even with
// no key, and Ollama sends no key even when it has one. A key that isn't blank goes untrimmed: " k
// " gives two spaces after Bearer, one from the prefix and one from the key.
TEST(CompatibleRequest, KeysTravelAsTheKindWants) {
  const struct {
    const char* kind;
    std::optional<std::string> key;
    // Unset means the header must be absent, which is not the same as a header with an empty
    // token.
    std::optional<std::string> authorization;
  } cases[] = {
      {"custom", std::nullopt, std::nullopt},  {"custom", " k ", "Bearer  k "},
      {"openrouter", std::nullopt, "Bearer "}, {"openai", std::nullopt, "Bearer "},
      {"ollama", "k", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The custom rows need the base address to build at all; it has no bearing on the header.
    const auto request = build({.provider_id = c.kind,
                                .config = {.base_url = "http://server"},
                                .params = model("m"),
                                .api_key = c.key});
    ASSERT_TRUE(request.has_value());
    // Looked up with find because a missing header is a valid result here. Turning it into an
    // unset optional lets one comparison cover both the absent and the present case.
    const auto it = request->headers.find("Authorization");
    EXPECT_EQ(it == request->headers.end() ? std::nullopt : std::optional(it->second),
              c.authorization);
  }
}

// Other kinds fall back to an address of their own, but a custom server has none to fall back to.
// An address that is unset or only spaces is therefore an error, and no request is built.
TEST(CompatibleRequest, ACustomServerNeedsABaseAddress) {
  for (const std::optional<std::string>& base :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("   ")}) {
    const auto request =
        build({.provider_id = "custom", .config = {.base_url = base}, .params = model("m")});
    // This has to stop the test, because the lines after it read the error, which exists only when
    // the build failed.
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().variant(), ai_types::AiError::Variant::Other);
    EXPECT_EQ(request.error().text(), "Custom provider base URL must not be empty");
  }
}

}  // namespace
}  // namespace kelvo::ai_providers::testing
