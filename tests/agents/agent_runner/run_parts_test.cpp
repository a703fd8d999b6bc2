// The pure parts of a run: its configuration's decoder, the events' wire
// form, history assembly, the system prompt and the audit summary.

#include <gtest/gtest.h>

#include "agent_stream_event.h"
#include "conversation.h"
#include "kelvo/agent_runner/agent_runner.h"
#include "kelvo/agent_runner/run_config.h"
#include "kelvo/base/json_text.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/mcp_tool_adapter/mcp_tool_adapter.h"
#include "system_prompt.h"

namespace kelvo::agent_runner {
namespace {

// Each case pairs a JSON text with the decoder's exact answer. Errors are compared as whole
// strings, so a reworded message or a different order of checks fails here. A text lacking both
// `providers` and `configs`, for example, must name `providers`.
TEST(AgentRunConfigTest, EveryShapeDecodesOrNamesWhatIsWrong) {
  struct Case {
    const char* json;
    std::string error;  // empty: decodes
  };
  // A configuration is read from an object by key or from an array by position. In the array form
  // five and seven elements decode, while four are too few and eight too many. A nested
  // WebReaderConfig is stricter: its array needs both elements, so `["ext:a:b",null]` decodes and
  // `[null]` is refused. Unknown keys such as `extra` are ignored, and null is accepted for the
  // optional fields but not for `configs`.
  const std::vector<Case> cases = {
      {R"({"providers":[],"configs":{},"maxTokens":1024})", ""},
      {R"({"providers":[],"configs":{},"maxTokens":0,"defaultAgentId":null,"temperature":null,)"
       R"("webSearch":null,"webReader":null,"extra":{"x":1}})",
       ""},
      {R"({"providers":[["openai","OpenAI",true,false]],"configs":{"openai":{"enabled":true}},)"
       R"("maxTokens":5,"webSearch":{},"webReader":["ext:a:b",null]})",
       ""},
      {R"([[],{},null,0.5,10])", ""},
      {R"([[],{},null,0.5,10,null,null])", ""},
      {R"({"configs":{},"maxTokens":1})", "missing field `providers`"},
      {R"({"maxTokens":1})", "missing field `providers`"},
      {R"({"providers":[],"configs":{}})", "missing field `maxTokens`"},
      {R"({"providers":[],"configs":null,"maxTokens":1})", "invalid type: null, expected a map"},
      {R"({"providers":[],"configs":{},"maxTokens":1,"temperature":"0.7"})",
       R"(invalid type: string "0.7", expected f64)"},
      {R"({"providers":[],"configs":{},"maxTokens":1024.0})",
       "invalid type: floating point `1024.0`, expected u32"},
      {R"({"providers":[],"configs":{},"maxTokens":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"providers":[],"configs":{},"maxTokens":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"providers":[],"configs":{},"maxTokens":1,"webSearch":"brave"})",
       R"(invalid type: string "brave", expected struct WebSearchConfig)"},
      {R"({"providers":[],"configs":{},"maxTokens":1,"webReader":[null]})",
       "invalid length 1, expected struct WebReaderConfig with 2 elements"},
      {R"({"providers":[{"id":"a","name":"A","requiresApiKey":true}],"configs":{},"maxTokens":1})",
       "missing field `requiresBaseUrl`"},
      {R"([[],{},null,0.5])", "invalid length 4, expected struct AgentRunConfig with 7 elements"},
      {R"([[],{},null,0.5,1,null,null,null])",
       "invalid length 8, expected fewer elements in array"},
      {R"("config")", R"(invalid type: string "config", expected struct AgentRunConfig)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.json);
    const auto read = read_agent_run_config(kelvo::Json::parse(test.json));
    if (test.error.empty()) {
      EXPECT_TRUE(read) << read.error();
    } else {
      // Fatal, because error() may only be asked of a read that failed.
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), test.error);
    }
  }
  // The optional fields with real values: an integer temperature of 1 is widened to 1.0, and a
  // `webSearch` object with only `engine` leaves the struct's second field empty instead of
  // failing.
  const auto full = read_agent_run_config(kelvo::Json::parse(
      R"({"providers":[],"configs":{},"maxTokens":7,"temperature":1,"webSearch":{"engine":"brave"}})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->temperature, 1.0);
  EXPECT_EQ(full->max_tokens, 7u);
  EXPECT_EQ(full->web_search, (WebSearchConfig{"brave", std::nullopt}));
  // Made in the process, a non-negative integer is held as signed.
  for (const auto& [tokens, fits] : std::vector<std::pair<std::int64_t, bool>>{
           {256, true}, {0, true}, {4294967295, true}, {-1, false}, {4294967296, false}}) {
    // The number goes in as a std::int64_t and is not parsed from text, so the decoder has to
    // range-check signed values too. 4294967295 is the largest that fits in 32 bits and 4294967296
    // is one past it; neither that nor -1 may wrap into a valid count.
    const auto made = read_agent_run_config({{"providers", kelvo::Json::array()},
                                             {"configs", kelvo::Json::object()},
                                             {"maxTokens", tokens}});
    EXPECT_EQ(made.has_value(), fits) << tokens;
    if (made) {
      EXPECT_EQ(made->max_tokens, static_cast<std::uint32_t>(tokens));
    }
  }
}

// Events are compared as serialized text and not as parsed JSON, because the order of the keys is
// part of what is checked: `type` comes first and the rest follow in a fixed order. Optional
// fields that are unset still appear, as null, so a reader finds the same keys in each event of a
// type.
TEST(AgentStreamEventTest, EventsAreCompactTypeFirstWithEveryKey) {
  stream_event::AiProviderStreamRequest request;
  request.stream_id = "s";
  request.request_id = "r";
  request.extension_id = "e";
  request.provider_id = "p";
  request.model_id = "m";
  // The message leaves its tool calls, call id and provider context unset, and the expected text
  // shows all three as null. Keys inside a message are camelCase, such as `toolCallId`, while the
  // event around it uses snake_case, such as `stream_id`.
  request.messages = {
      ai_types::ChatMessage{.id = "1", .role = "user", .content = "hi", .timestamp = 5}};
  request.max_tokens = 9;
  const std::vector<std::pair<AgentStreamEvent, std::string>> cases = {
      {stream_event::Status{}, R"({"type":"status","status":null})"},
      {stream_event::UserMessagePersisted{}, R"({"type":"user_message_persisted"})"},
      {stream_event::ToolDispatch{"c", "x", "t", "just text"},
       R"({"type":"tool_dispatch","tool_call_id":"c","extension_id":"x","tool_id":"t","arguments":"just text"})"},
      {stream_event::ToolsUnavailable{{"A", "B"}, "claude"},
       R"({"type":"tools_unavailable","tools":["A","B"],"engine":"claude"})"},
      {request,
       R"({"type":"ai_provider_stream_request","stream_id":"s","request_id":"r","extension_id":"e",)"
       R"("provider_id":"p","model_id":"m","messages":[{"id":"1","role":"user","content":"hi",)"
       R"("timestamp":5,"toolCalls":null,"toolCallId":null,"providerContext":null}],)"
       R"("temperature":null,"max_tokens":9,"system_prompt":null,"tools":null,"api_key":null,)"
       R"("base_url":null,"custom_headers":null})"},
  };
  for (const auto& [event, json] : cases) EXPECT_EQ(dump_lossy(to_json_value(event)), json);
}

// Builds a history entry. `calls` are the tool calls the message makes and `answers` is the id of
// the call it replies to, so a tool result passes `{}` for the former and an id for the latter.
// The static counter gives each message its own id, and no test here compares those ids.
ai_types::ChatMessage message(std::string role, std::string content,
                              std::optional<std::vector<ai_types::ToolCall>> calls = std::nullopt,
                              std::optional<std::string> answers = std::nullopt) {
  static int next = 0;
  return ai_types::ChatMessage{.id = std::to_string(++next),
                               .role = std::move(role),
                               .content = std::move(content),
                               .tool_calls = std::move(calls),
                               .tool_call_id = std::move(answers)};
}

// Flattens a history to `role:content;` per message, so one string comparison checks the count,
// the order and the text together. Ids and tool calls are left out and need their own checks.
std::string shape(const std::vector<ai_types::ChatMessage>& messages) {
  std::string out;
  for (const auto& m : messages) out += m.role + ":" + m.content + ";";
  return out;
}

// Neighbours of one role are joined with a blank line between them, and an empty message adds
// neither text nor separator: "a" and "" give "a", not "a\n\n". An assistant message that carries
// tool calls stays apart from the next one, and tool messages are not joined, since each belongs
// to its own call id.
TEST(ConversationTest, PlainMessagesOfOneRoleMergeAndOthersStay) {
  const std::vector<ai_types::ToolCall> one_call = {{"c", "t", nullptr}};
  const std::vector<std::pair<std::vector<ai_types::ChatMessage>, std::string>> cases = {
      {{message("user", "a"), message("user", "b"), message("user", "c")}, "user:a\n\nb\n\nc;"},
      {{message("user", "a"), message("user", "")}, "user:a;"},
      {{message("user", ""), message("user", "b")}, "user:b;"},
      {{message("assistant", "x", one_call), message("assistant", "y")},
       "assistant:x;assistant:y;"},
      {{message("tool", "1"), message("tool", "2")}, "tool:1;tool:2;"},
      {{message("user", "a"), message("assistant", "b"), message("user", "c")},
       "user:a;assistant:b;user:c;"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(shape(coalesce_consecutive_messages(input)), expected);
}

// The assistant asks for c1 and c2 but only c1 has a result. The completed history gains a tool
// message with an error text for c2, placed after the real result and before the next user
// message, so both calls are answered before the conversation goes on.
TEST(ConversationTest, CallsWithoutResultsGetOneInTheRequest) {
  const std::vector<ai_types::ToolCall> calls = {{"c1", "t", nullptr}, {"c2", "t", nullptr}};
  const auto completed =
      complete_dangling_tool_calls({message("user", "q"), message("assistant", "", calls),
                                    message("tool", "1", {}, "c1"), message("user", "again")});
  EXPECT_EQ(shape(completed),
            R"(user:q;assistant:;tool:1;tool:{"error":"tool call did not complete"};user:again;)");
  // Index 3 is the added message, after the question, the assistant's calls and c1's result.
  EXPECT_EQ(completed[3].tool_call_id, "c2");
}

// Reading a stored row does not fail on odd content; what can't be read becomes empty text or an
// absent field. Tool calls survive only when `toolUse` is an array whose entry has its id, name
// and input: a bare object, or an entry with just an id, gives no calls. A tool's output is kept
// as JSON text, so the string s reads back with its quotes, and a missing output gives empty text
// but keeps the call id.
TEST(ConversationTest, StoredRowsOfAnyShapeReadBack) {
  using storage::agents::MessageRole;
  struct Case {
    MessageRole role;
    const char* content;
    std::string text;
    bool has_calls;
    std::optional<std::string> answers;
  };
  const std::vector<Case> cases = {
      {MessageRole::User, R"({"text":"hi"})", "hi", false, std::nullopt},
      {MessageRole::User, R"({"text":5})", "", false, std::nullopt},
      {MessageRole::Assistant, R"({"text":"a","toolUse":{"id":"x"}})", "a", false, std::nullopt},
      {MessageRole::Assistant, R"({"text":"a","toolUse":[{"id":"x"}]})", "a", false, std::nullopt},
      {MessageRole::Assistant, R"({"text":"","toolUse":[{"id":"x","name":"n","input":null}]})", "",
       true, std::nullopt},
      {MessageRole::Tool, R"({"toolResult":{"toolUseId":"x","output":"s"}})", R"("s")", false, "x"},
      {MessageRole::Tool, R"({"toolResult":{"toolUseId":"x"}})", "", false, "x"},
      {MessageRole::Tool, R"([1,2])", "", false, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.content);
    const auto read = row_to_chat_message(
        {"id", "t", test.role, kelvo::Json::parse(test.content), 3, std::nullopt});
    EXPECT_EQ(read.content, test.text);
    EXPECT_EQ(read.tool_calls.has_value(), test.has_calls);
    EXPECT_EQ(read.tool_call_id, test.answers);
  }
}

TEST(SystemPromptTest, SectionsAreResolvedOnceEach) {
  // Every source is a fixed function, so the result depends on neither the clock nor the real
  // clipboard. The clipboard holds `{query}` so that a second scan of inserted text would show up
  // in the result.
  templating::TemplateSources sources;
  sources.now = [] { return templating::LocalDateTime{}; };
  sources.clipboard_text = [] { return std::optional<std::string>("{query}"); };
  sources.selected_text = [] { return std::optional<std::string>(); };
  sources.new_uuid = [] { return std::string("u"); };
  // A prompt of nothing but whitespace adds no section, leaving the layout hint alone.
  EXPECT_EQ(build_system_prompt("  \n ", ":", "x", false, sources), kLayoutHint);
  // The user's text is put in once and never scanned again.
  EXPECT_EQ(build_system_prompt("\n\nAnswer {query}.\n", ":", "{clipboard}", false, sources),
            std::string(kLayoutHint) + "\n\nAnswer {clipboard}.");
  const auto with_search = build_system_prompt("", ":", "", true, sources);
  // With the flag set, a section starting "Today is " follows the hint, and its `{date}` must
  // already be resolved. Searching with rfind from position 0 can match only at the very start, so
  // the next check is a prefix test.
  EXPECT_EQ(with_search.find("{date}"), std::string::npos);
  EXPECT_EQ(with_search.rfind(std::string(kLayoutHint) + "\n\nToday is ", 0), 0u);
}

TEST(McpAuditSummaryTest, CredentialsAndSecretsNeverReachTheSummary) {
  // The secrets sit under keys of different case and depth, `apiKey` at the top and `Token` inside
  // `nested`. The value `t0k` is too short to look like a credential, so its key has to be what
  // hides it. The harmless path must remain, or a summary that hid everything would pass.
  const auto summary = mcp_tool_adapter::audit_args_summary(
      {{"path", "/tmp/a"}, {"apiKey", "sk-live-1234567890abcdef"}, {"nested", {{"Token", "t0k"}}}});
  EXPECT_EQ(summary.find("sk-live"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("t0k"), std::string::npos) << summary;
  EXPECT_NE(summary.find("/tmp/a"), std::string::npos) << summary;
  // 200 characters, never half a character.
  EXPECT_EQ(mcp_tool_adapter::audit_args_summary(std::string(1000, 'e')).size(), 200u);
  // Each é takes two bytes in UTF-8, which separates counting characters from counting bytes. A
  // cut at 200 bytes would leave 199 after the quote and split the hundredth é, while 200
  // characters come to 1 + 398 = 399 bytes.
  std::string accents;
  for (int at = 0; at < 300; ++at) accents += "\u00e9";
  // The opening quote, then 199 two-byte characters.
  EXPECT_EQ(mcp_tool_adapter::audit_args_summary(accents), "\"" + accents.substr(0, 398));
}

}  // namespace
}  // namespace kelvo::agent_runner

namespace kelvo::agent_runner {
namespace {

// A title has its whitespace runs collapsed and is cut at eight words or 40 characters, whichever
// comes first. The nine-word title is cut by words, since its first eight take only 38 characters.
// In the accented one six words take 35 characters and a seventh would reach 41, so the cut falls
// back to the sixth word's end. One long word has no such boundary and is cut at exactly 40.
TEST(RunTextTest, ThreadTitlesAndEmojiAnswers) {
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"  \n\t ", "New thread"},
      {"  what   is\tthis  ", "what is this"},
      {"one two three four five six seven eight nine", "one two three four five six seven eight…"},
      {std::string(45, 'x'), std::string(40, 'x') + "…"},
      {"ééééé ééééé ééééé ééééé ééééé ééééé ééééé ééééé", "ééééé ééééé ééééé ééééé ééééé ééééé…"},
  };
  for (const auto& [text, title] : titles) EXPECT_EQ(derive_thread_title(text), title) << text;
  // An answer counts only if it is a single emoji once trimmed. A skin tone modifier or a joined
  // family is several code points but one visible emoji, so both are kept whole, while two emoji
  // or plain text give an empty string.
  const std::vector<std::pair<std::string, std::string>> answers = {
      {" 😀 ", "😀"},
      {"👍🏽", "👍🏽"},
      {"👨‍👩‍👧", "👨‍👩‍👧"},
      {"ok", ""},
      {"😀😀", ""},
      {"", ""},
  };
  for (const auto& [text, answer] : answers)
    EXPECT_EQ(sanitize_emoji_fallback_output(text), answer) << text;
}

TEST(RunTextTest, TheResponseCacheKeepsAtMostItsBoundPerAgent) {
  // An entry is found by its agent and its exact input. Setting it again replaces the answer, and
  // a leading space makes a different input.
  AgentResponseCache cache;
  cache.set("a", "in", "first");
  cache.set("a", "in", "second");
  EXPECT_EQ(cache.get("a", "in"), "second");
  EXPECT_EQ(cache.get("a", " in"), std::nullopt);
  EXPECT_EQ(cache.get("b", "in"), std::nullopt);
  // Three hundred distinct inputs go past the bound of 256. The count is checked as an upper limit
  // only, so how many older entries are dropped at a time is left open.
  for (int at = 0; at < 300; ++at) cache.set("a", std::to_string(at), "x");
  int kept = 0;
  for (int at = 0; at < 300; ++at) kept += cache.get("a", std::to_string(at)) ? 1 : 0;
  EXPECT_LE(kept, 256);
  EXPECT_TRUE(cache.get("a", "299"));  // the newest stays
}

}  // namespace
}  // namespace kelvo::agent_runner

namespace kelvo::agent_runner {
namespace {

TEST(RunnerExportedTypesTest, TheRunnersTypesJoinTheCatalogueAtInstall) {
  host::ManagedState registry;
  auto catalogue = std::make_shared<exported_types::TypeCatalogue>();
  // The catalogue goes into the registry before install runs, because that is how install can
  // reach it. The test keeps its own pointer to the same object and reads the added names from
  // there.
  registry.manage(catalogue);
  host::AppPaths paths;
  std::map<std::string, std::string> variables;
  host::AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
  install(registry, host::InstallEnv{paths, variables, nullptr, runtime, runtime.blocking(),
                                     runtime.coroutines()});
  EXPECT_TRUE(registry.try_get<AgentRunnerState>());
  std::vector<std::string> names;
  for (const auto& type : catalogue->types()) names.push_back(type.name);
  // Each name is looked up on its own, so further types may join the catalogue without breaking
  // this test.
  for (const char* name : {"AgentStreamEvent", "AgentRunConfig", "WebSearchConfig",
                           "WebReaderConfig", "McpPermissionChoice"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

}  // namespace
}  // namespace kelvo::agent_runner
