// The Messages request: its address, headers and exact body.

#include <gtest/gtest.h>

#include "request_cases.h"

namespace kelvo::ai_providers::testing {
namespace {

// Checks the Anthropic request by value. One table pairs a conversation and its settings with the
// exact body expected, and a second follows a base address to the final URL. The small builders
// give each row fresh settings or a ready history, which the tests change one field at a time
// before the shared helpers build the request and compare it. The expected bodies spell their keys
// in alphabetical order at every level, and several rows share the same text fragments, so a
// change to one fragment reaches more than one row.
constexpr const char* kHiMessage = R"({"content":"Hi","role":"user"})";

// The default limit of 100 suits rows that don't think. A row about thinking must pass its own
// limit, because the budget is cut to fit below it: 16000 leaves a budget of 8192 whole, 2000 cuts
// a larger one to 1999.
ai_types::ChatParams claude(std::uint32_t max_tokens = 100) {
  return {.model_id = "claude-x", .max_tokens = max_tokens, .system_prompt = ""};
}

// The four context entries are four cases. The signed thinking block is sent, but without its
// "extra" field; the redacted block is sent as it is; the unsigned block and the bare number 7 are
// dropped. Two rows use this same turn, once with an effort and once without, and in the second
// none of the blocks are sent. The result carries the id c1 of the call before it.
std::vector<ai_types::ChatMessage> thinking_turn() {
  return {user("Hi"),
          assistant("Looking", {ai_types::ToolCall{"c1", "t", kelvo::Json::object()}},
                    {kelvo::Json::parse(
                         R"({"type":"thinking","thinking":"plan","signature":"sig","extra":1})"),
                     kelvo::Json::parse(R"({"type":"redacted_thinking","data":"xyz"})"),
                     kelvo::Json::parse(R"({"type":"thinking","thinking":"unsigned"})"), 7}),
          tool_result("c1", "1")};
}

// Each variant below starts from its own call to claude(), so changing one never leaks into
// another row.
TEST(AnthropicRequest, BodiesFollowTheTurn) {
  const std::string plain = std::string(R"({"max_tokens":100,"messages":[)") + kHiMessage +
                            R"(],"model":"claude-x","stream":true})";
  // The spaces around the words are the point: the row expects " Be brief " in the body with both
  // spaces kept. The temperature is set here without an effort, the one combination in this table
  // that sends it.
  ai_types::ChatParams prompted = claude();
  prompted.system_prompt = " Be brief ";
  prompted.temperature = 0.5;
  // A prompt of spaces alone counts as no prompt, so no "system" key is expected. Blankness is
  // judged on the trimmed text, though a prompt that does have words is sent untrimmed.
  ai_types::ChatParams blank = claude();
  blank.system_prompt = "   ";
  // The limit of 16000 is well above the medium budget of 8192, so the budget shows uncut. The
  // temperature is set so that its absence from the expected body proves the effort removed it.
  ai_types::ChatParams warm = claude(16000);
  warm.temperature = 0.5;
  // Staying below 1024 would leave a budget of at most 1023, under the 1024 that Anthropic accepts
  // as the least, so no thinking is sent. The expected body has no temperature either: the effort
  // drops it even when the thinking itself is left out.
  ai_types::ChatParams small = claude(1024);
  small.temperature = 0.5;
  ai_types::ChatParams with_tool = claude();
  with_tool.tools = {{tool("mcp__files--read")}};
  // The list is set but empty, which differs from a list never set. The row expects no "tools" key
  // rather than an empty array.
  ai_types::ChatParams no_tools = claude();
  no_tools.tools = std::vector<ai_types::ToolDefinition>{};
  ai_types::ChatParams thinking_tools = claude(16000);
  thinking_tools.tools = {{tool("t")}};
  ai_types::ChatParams plain_tools = claude();
  plain_tools.tools = {{tool("t")}};
  // The last two rows both end in this definition, because they send the same tool with and
  // without thinking.
  const std::string tool_schema =
      R"({"description":"d","input_schema":{"properties":{},"type":"object"},"name":"t"})";

  // Only the first row states the address and headers. The tool rows hold the edge cases: a result
  // without an id goes with a null tool_use_id, null arguments stay null instead of becoming an
  // empty object, and an assistant turn with neither text nor calls still goes, with an empty
  // content list. Names are encoded on the way, as in builtin:web-search to builtin__web-search.
  const RequestCase cases[] = {
      {.label = "a blank prompt and a system message send nothing for either",
       .provider_id = "anthropic",
       .messages = {system_message("dropped"), user("Hi")},
       .params = blank,
       .body = plain,
       .url = "https://api.anthropic.com/v1/messages",
       .headers = Headers{{"Content-Type", "application/json"},
                          {"anthropic-version", "2023-06-01"},
                          {"x-api-key", "k"}}},
      {.label = "the prompt goes untrimmed, the temperature without an effort",
       .provider_id = "anthropic",
       .messages = {user("Hi")},
       .params = prompted,
       .body = std::string(R"({"max_tokens":100,"messages":[)") + kHiMessage +
               R"(],"model":"claude-x","stream":true,"system":" Be brief ","temperature":0.5})"},
      {.label = "an effort thinks by its budget and drops the temperature",
       .provider_id = "anthropic",
       .config = {.reasoning_effort = "medium"},
       .messages = {user("Hi")},
       .params = warm,
       .body =
           std::string(R"({"max_tokens":16000,"messages":[)") + kHiMessage +
           R"(],"model":"claude-x","stream":true,"thinking":{"budget_tokens":8192,"type":"enabled"}})"},
      {.label = "the budget stays below max_tokens",
       .provider_id = "anthropic",
       .config = {.reasoning_effort = "high"},
       .messages = {user("Hi")},
       .params = claude(2000),
       .body =
           std::string(R"({"max_tokens":2000,"messages":[)") + kHiMessage +
           R"(],"model":"claude-x","stream":true,"thinking":{"budget_tokens":1999,"type":"enabled"}})"},
      {.label = "max_tokens of 1024 leaves no room for thinking",
       .provider_id = "anthropic",
       .config = {.reasoning_effort = "low"},
       .messages = {user("Hi")},
       .params = small,
       .body = std::string(R"({"max_tokens":1024,"messages":[)") + kHiMessage +
               R"(],"model":"claude-x","stream":true})"},
      {.label = "tool calls, results and definitions",
       .provider_id = "anthropic",
       .messages = tool_history(),
       .params = with_tool,
       .body =
           std::string(R"({"max_tokens":100,"messages":[)") + kHiMessage +
           R"(,{"content":[{"id":"c1","input":{"path":"a"},"name":"mcp__files--read","type":"tool_use"}],"role":"assistant"})"
           R"(,{"content":[{"content":"{\"ok\":true}","tool_use_id":"c1","type":"tool_result"}],"role":"user"})"
           R"(,{"content":[{"content":"done","tool_use_id":null,"type":"tool_result"}],"role":"user"}])"
           R"(,"model":"claude-x","stream":true,"tools":[{"description":"d","input_schema":{"properties":{},"type":"object"},"name":"mcp__files--read"}]})"},
      {.label = "text before calls, an empty turn, an empty tool list",
       .provider_id = "anthropic",
       .messages = {assistant("Sure", {ai_types::ToolCall{"c2", "builtin:web-search", nullptr}}),
                    assistant("")},
       .params = no_tools,
       .body =
           R"({"max_tokens":100,"messages":[{"content":[{"text":"Sure","type":"text"},)"
           R"({"id":"c2","input":null,"name":"builtin__web-search","type":"tool_use"}],"role":"assistant"},)"
           R"({"content":[],"role":"assistant"}],"model":"claude-x","stream":true})"},
      {.label = "with thinking, signed thinking blocks lead their turn",
       .provider_id = "anthropic",
       .config = {.reasoning_effort = "medium"},
       .messages = thinking_turn(),
       .params = thinking_tools,
       .body =
           std::string(R"({"max_tokens":16000,"messages":[)") + kHiMessage +
           R"(,{"content":[{"signature":"sig","thinking":"plan","type":"thinking"},{"data":"xyz","type":"redacted_thinking"},)"
           R"({"text":"Looking","type":"text"},{"id":"c1","input":{},"name":"t","type":"tool_use"}],"role":"assistant"})"
           R"(,{"content":[{"content":"1","tool_use_id":"c1","type":"tool_result"}],"role":"user"}])"
           R"(,"model":"claude-x","stream":true,"thinking":{"budget_tokens":8192,"type":"enabled"},"tools":[)" +
           tool_schema + "]}"},
      {.label = "without thinking, the blocks stay behind",
       .provider_id = "anthropic",
       .messages = thinking_turn(),
       .params = plain_tools,
       .body =
           std::string(R"({"max_tokens":100,"messages":[)") + kHiMessage +
           R"(,{"content":[{"text":"Looking","type":"text"},{"id":"c1","input":{},"name":"t","type":"tool_use"}],"role":"assistant"})"
           R"(,{"content":[{"content":"1","tool_use_id":"c1","type":"tool_result"}],"role":"user"}])"
           R"(,"model":"claude-x","stream":true,"tools":[)" +
           tool_schema + "]}"},
  };
  for (const RequestCase& c : cases) expect_request(c);
}

TEST(AnthropicRequest, TheBaseAddressLosesOnlyItsTrailingSlashes) {
  const struct {
    std::optional<std::string> base_url;
    const char* url;
  } cases[] = {
      {std::nullopt, "https://api.anthropic.com/v1/messages"},
      {"http://proxy///", "http://proxy/messages"},
      {"", "/messages"},
      {" http://proxy ", " http://proxy /messages"},
  };
  for (const auto& c : cases) {
    // The row has no messages, since the address doesn't depend on them.
    const auto request = build({.label = "",
                                .provider_id = "anthropic",
                                .config = {.base_url = c.base_url},
                                .params = claude()});
    // This must stop the test on failure, because the next line reads the request.
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->url, c.url);
  }
}

}  // namespace
}  // namespace kelvo::ai_providers::testing
