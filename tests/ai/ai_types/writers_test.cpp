// What the writers emit: every key, compact, in the types' order, null for
// what is absent.

#include <gtest/gtest.h>

#include <string>

#include "kelvo/ai_types/chat_message.h"
#include "kelvo/ai_types/cli_status.h"
#include "kelvo/ai_types/grounding.h"
#include "kelvo/ai_types/model_info.h"
#include "kelvo/ai_types/tool_call.h"
#include "kelvo/ai_types/tool_definition.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types {
namespace {

// Compares the JSON that the types are written as with literal text, byte for byte. Each row of
// the table converts a value to Json while the table is built, and one loop dumps the rows and
// compares them. The front end's key spelling, the key order and the nulls for absent members are
// therefore all pinned by the texts. A second table covers the function that turns a tool id into
// a name for the provider.
struct WriteCase {
  const char* label;
  // Holding Json lets rows of different types share one table: each type's own conversion runs
  // when its row is initialised.
  kelvo::Json written;
  const char* text;
};

TEST(AiTypesWriters, WriteEveryKeyCompactlyInOrder) {
  // The id keeps its colon in the expected text below, so writing a call does not apply
  // provider_tool_name.
  const ToolCall search{"c1", "builtin:web-search", {{"query", "x"}}};
  // An absent optional is written as null, while a list that is present but empty is written as
  // []. Content and timestamp left unset come out as "" and 0. The tool result's content is itself
  // JSON text, so its quotes are escaped a second time. Repeated sources are kept, not merged. The
  // lowest 64-bit reset time is spelled as a subtraction because 9223372036854775808 does not fit
  // a signed 64-bit literal before the minus is applied.
  const WriteCase cases[] = {
      {"a user message",
       ChatMessage{.id = "m1", .role = "user", .content = "hi", .timestamp = 1700000000000},
       R"({"id":"m1","role":"user","content":"hi","timestamp":1700000000000,"toolCalls":null,"toolCallId":null,"providerContext":null})"},
      {"an assistant turn that only called tools",
       ChatMessage{.id = "m2",
                   .role = "assistant",
                   .timestamp = -1,
                   .tool_calls = {{search, ToolCall{"c2", "b", kelvo::Json::array()}}},
                   .provider_context = {{kelvo::Json{{"geminiPart", {{"text", "t"}}}}, 3}}},
       R"({"id":"m2","role":"assistant","content":"","timestamp":-1,"toolCalls":[{"id":"c1","name":"builtin:web-search","input":{"query":"x"}},{"id":"c2","name":"b","input":[]}],"toolCallId":null,"providerContext":[{"geminiPart":{"text":"t"}},3]})"},
      {"a tool result that is a JSON string",
       ChatMessage{.id = "m3",
                   .role = "tool",
                   .content = kelvo::Json("done").dump(),
                   .timestamp = 5,
                   .tool_call_id = "c1"},
       R"({"id":"m3","role":"tool","content":"\"done\"","timestamp":5,"toolCalls":null,"toolCallId":"c1","providerContext":null})"},
      {"empty lists stay lists",
       ChatMessage{.id = "",
                   .role = "assistant",
                   .tool_calls = std::vector<ToolCall>{},
                   .provider_context = std::vector<kelvo::Json>{}},
       R"({"id":"","role":"assistant","content":"","timestamp":0,"toolCalls":[],"toolCallId":null,"providerContext":[]})"},
      {"a call with a string input", ToolCall{"a", "b", "text"},
       R"({"id":"a","name":"b","input":"text"})"},
      {"a call with a number input", ToolCall{"a", "b", 2.5},
       R"({"id":"a","name":"b","input":2.5})"},
      {"a call with a null input", ToolCall{"a", "b", nullptr},
       R"({"id":"a","name":"b","input":null})"},
      {"a tool definition",
       ToolDefinition{"builtin__web-search", "Search the web", {{"type", "object"}}},
       R"({"name":"builtin__web-search","description":"Search the web","parameters":{"type":"object"}})"},
      {"an agent that is not installed",
       CliStatus{.installed = false, .error = "claude was not found on this machine"},
       R"({"installed":false,"path":null,"version":null,"error":"claude was not found on this machine","account":null})"},
      {"an installed agent with an account",
       CliStatus{.installed = true,
                 .path = "/usr/bin/claude",
                 .version = "1.2.3",
                 .account = CliAccountInfo{.email = "a@b.c",
                                           .plan_type = "pro",
                                           .quota_used_percent = 4294967295u,
                                           .quota_resets_at = -9223372036854775807 - 1}},
       R"({"installed":true,"path":"/usr/bin/claude","version":"1.2.3","error":null,"account":{"email":"a@b.c","planType":"pro","quotaUsedPercent":4294967295,"quotaResetsAt":-9223372036854775808}})"},
      {"an account of which nothing is known", CliAccountInfo{},
       R"({"email":null,"planType":null,"quotaUsedPercent":null,"quotaResetsAt":null})"},
      {"grounding without suggestions or sources", GeminiGrounding{},
       R"({"sources":[],"searchSuggestionsHtml":null})"},
      {"grounding with repeated sources and suggestions",
       GeminiGrounding{{{"A", "https://a.test"}, {"https://a.test", "https://a.test"}}, "<p>s</p>"},
       R"({"sources":[{"title":"A","url":"https://a.test"},{"title":"https://a.test","url":"https://a.test"}],"searchSuggestionsHtml":"<p>s</p>"})"},
      {"a model list, the second without efforts",
       kelvo::Json(
           std::vector<ModelInfo>{{"o3", "o3", {{"low", "high"}}}, {"gpt", "GPT", std::nullopt}}),
       R"([{"id":"o3","label":"o3","reasoningEfforts":["low","high"]},{"id":"gpt","label":"GPT","reasoningEfforts":null}])"},
  };
  // dump() without an indent gives the compact form, so added whitespace would fail here just as a
  // moved key would.
  for (const auto& c : cases) EXPECT_EQ(c.written.dump(), c.text) << c.label;
}

TEST(AiTypesWriters, ProviderSideToolNamesReplaceColonsThenDots) {
  // Each colon becomes two underscores and each dot two hyphens, so "::.." grows from four
  // characters to eight. Neither replacement contains a colon or a dot, so one step cannot alter
  // what the other produced.
  const std::pair<const char*, const char*> cases[] = {
      {"builtin:web-search", "builtin__web-search"},
      {"a.b:c", "a--b__c"},
      {"plain", "plain"},
      {"", ""},
      {"::..", "____----"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(provider_tool_name(id), name) << id;
}

}  // namespace
}  // namespace kelvo::ai_types
