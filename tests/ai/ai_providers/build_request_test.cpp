// What every kind shares: the dispatch, the user's headers, and input far
// outside the usual (huge, many, not UTF-8).

#include <gtest/gtest.h>

#include "kelvo/base/utf8.h"
#include "request_cases.h"

namespace kelvo::ai_providers::testing {
namespace {

// Puts the same input through the six provider kinds and checks what has to hold whatever the
// dialect: which kind is chosen, that the user's headers arrive, and that large or malformed text
// survives. The tests loop over this list, or over one row per dialect where a run is costly, and
// build each request from the same small settings. They look at single facts such as a count, a
// size or a header, and leave the exact bodies to the tests of each kind.
constexpr const char* kEveryKind[] = {"anthropic", "openai",     "google",
                                      "ollama",    "openrouter", "custom"};

ai_types::ChatParams turn_params() {
  return {.model_id = "m", .max_tokens = 100, .system_prompt = ""};
}

// The base address is there because a custom server is refused without one. Kinds with a fixed
// address, such as OpenRouter, ignore it, so one builder can serve the whole list.
RequestCase any_kind(const char* kind, std::vector<ai_types::ChatMessage> messages) {
  return {.provider_id = kind,
          .config = {.base_url = "http://server"},
          .messages = std::move(messages),
          .params = turn_params()};
}

// A type that is set wins even over an id that is itself a known kind: id "openai" with type
// "ollama" goes to Ollama's address. The match is exact in case, so "OpenAI" is unknown, and the
// error repeats the word that was looked up.
TEST(BuildRequest, TheKindIsTheTypeOrElseTheId) {
  const struct {
    const char* id;
    std::optional<std::string> type;
    const char* url_or_error;
  } cases[] = {
      {"work", "openai", "https://api.openai.com/v1/chat/completions"},
      {"anthropic", std::nullopt, "https://api.anthropic.com/v1/messages"},
      {"openai", "ollama", "http://127.0.0.1:11434/api/chat"},
      {"work", "OpenAI", "Unknown provider: OpenAI"},
      {"mistral", std::nullopt, "Unknown provider: mistral"},
      {"openai", "", "Unknown provider: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto request =
        build({.provider_id = c.id, .config = {.provider_type = c.type}, .params = turn_params()});
    // No row says which outcome it expects. An address never equals an error text, so a request
    // that wrongly succeeds or fails is caught in either branch.
    if (request) {
      EXPECT_EQ(request->url, c.url_or_error);
    } else {
      EXPECT_EQ(request.error().variant(), ai_types::AiError::Variant::Other);
      EXPECT_EQ(request.error().text(), c.url_or_error);
    }
  }
}

TEST(BuildRequest, TheUsersHeadersGoWithEveryKindAndReplaceOnlyTheirExactName) {
  for (const char* kind : kEveryKind) {
    SCOPED_TRACE(kind);
    RequestCase c = any_kind(kind, {user("Hi")});
    // The two spellings of Authorization must both arrive, each with its own value, so header
    // names are compared with their case. Content-Type repeats a name the request sets by itself,
    // and there the user's value must win.
    c.config.custom_headers = {{{"Authorization", "Bearer mine"},
                                {"authorization", "lower"},
                                {"Content-Type", "application/json; charset=utf-8"},
                                {"X-Gateway", "1"}}};
    const auto request = build(c);
    ASSERT_TRUE(request.has_value());
    for (const auto& [name, value] : *c.config.custom_headers)
      EXPECT_EQ(request->headers.at(name), value) << name;
  }
  // A name that differs only in case replaces nothing: x-api-key keeps the configured key and
  // X-Api-Key stands beside it.
  const auto anthropic = build([] {
    RequestCase c = any_kind("anthropic", {});
    c.config.custom_headers = {{{"X-Api-Key", "other"}}};
    return c;
  }());
  ASSERT_TRUE(anthropic.has_value());
  EXPECT_EQ(anthropic->headers.at("x-api-key"), "k");
  EXPECT_EQ(anthropic->headers.at("X-Api-Key"), "other");
}

// Enough calls that work growing with the square of the history would show;
// the unoptimised sanitizer build pays for every one of them.
// g++ 12 places this false positive (GCC bug 105329) at the test's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
TEST(BuildRequest, TwentyThousandToolCallsAndTheirResults) {
  constexpr std::size_t kCalls = 20'000;
  std::vector<ai_types::ToolCall> calls;
  std::vector<ai_types::ChatMessage> messages;
  // Each name has a colon and a dot, so it must be encoded from mcp:s.t to mcp__s--t every time it
  // is written.
  for (std::size_t i = 0; i < kCalls; ++i) calls.push_back({"c" + std::to_string(i), "mcp:s.t", i});
  // All the calls sit in one assistant turn and the results follow as separate messages holding
  // only an id. For Gemini each result needs its call's name, so a linear search per result would
  // be the slow case.
  messages.push_back(assistant("", std::move(calls)));
  for (std::size_t i = 0; i < kCalls; ++i)
    messages.push_back(tool_result("c" + std::to_string(i), "1"));
  // One run per dialect: the kinds that share one build the same history.
  const struct {
    const char* kind;
    std::optional<std::string> mode;
    std::size_t names;  // each call's encoded name, in the call and (Gemini) in its result
  } cases[] = {
      {"anthropic", std::nullopt, kCalls},
      {"openai", std::nullopt, kCalls},
      {"openai", "responses", kCalls},
      {"google", std::nullopt, 2 * kCalls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The history is copied for each row, so it is still whole for the next one.
    RequestCase turn = any_kind(c.kind, messages);
    turn.config.open_ai_api_mode = c.mode;
    const auto request = build(turn);
    ASSERT_TRUE(request.has_value());
    const std::string text = body_text(*request);
    std::size_t names = 0;
    // No tools are declared here, so the matches come only from the history: 20,000 in the calls,
    // and for Gemini 40,000 with the results.
    for (auto at = text.find("mcp__s--t"); at != std::string::npos;
         at = text.find("mcp__s--t", at + 1))
      ++names;
    EXPECT_EQ(names, c.names);
  }
}
#pragma GCC diagnostic pop

TEST(BuildRequest, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
  // Two separate faults: C3 opens a two-byte character but a space follows it, and FF never occurs
  // in UTF-8. Each becomes one replacement character, EF BF BD, and the space between them stays.
  const std::string broken = "caf\xC3 \xFF";
  ai_types::ChatParams params = turn_params();
  params.system_prompt = broken;
  params.tools = {{ai_types::ToolDefinition{broken, broken, kelvo::Json::object()}}};
  for (const char* kind : kEveryKind) {
    SCOPED_TRACE(kind);
    RequestCase c = any_kind(
        kind, {user(broken), assistant(broken, {ai_types::ToolCall{"c1", broken, {{"q", broken}}}}),
               tool_result("c1", "\"" + broken + "\"")});
    c.params = params;
    const auto request = build(c);
    ASSERT_TRUE(request.has_value());
    const std::string text = body_text(*request);
    // The broken text is in the prompt, the tool, the messages and the arguments, so one place
    // left unrepaired makes the whole body invalid. The search after it shows the bad bytes were
    // replaced and not just removed.
    EXPECT_TRUE(utf8::is_valid(text));
    EXPECT_NE(text.find("caf\xEF\xBF\xBD \xEF\xBF\xBD"), std::string::npos);
  }
}

TEST(BuildRequest, HugeTextsGoWhole) {
  // 16 << 20 is 16,777,216 bytes. The letter needs no escaping in JSON, so three uncut copies take
  // 50,331,648 bytes and the keys around them push the body above that.
  const std::string huge(16 << 20, 'x');
  for (const char* kind : kEveryKind) {
    SCOPED_TRACE(kind);
    const auto request =
        build(any_kind(kind, {user(huge), assistant(huge), tool_result("c", huge)}));
    ASSERT_TRUE(request.has_value());
    EXPECT_GT(body_text(*request).size(), 3 * huge.size());
  }
}

}  // namespace
}  // namespace kelvo::ai_providers::testing
