// The Gemini request: contents, the call lookups, thinking, search and the
// Gemini 3 rule.

#include <gtest/gtest.h>

#include "request_cases.h"

namespace kelvo::ai_providers::testing {
namespace {

// Checks the Gemini request, whose format differs most from the others: turns are lists of parts,
// a result must name its call, and the model's name decides what is allowed. A table of exact
// bodies covers whole conversations, and three smaller tests follow one rule each through a range
// of inputs: effort, search beside tools, and reading a tool result as JSON. The builders supply
// the settings and a history of Gemini's own recorded parts. The smaller tests look at a single
// field or at whether the build succeeded.
constexpr const char* kHiContent = R"({"parts":[{"text":"Hi"}],"role":"user"})";

// An empty list leaves the tools unset. A row that needs a list that is set but empty has to
// assign it afterwards, as search_only does below.
ai_types::ChatParams gemini(std::string model, std::vector<ai_types::ToolDefinition> tools = {}) {
  ai_types::ChatParams params{.model_id = std::move(model), .max_tokens = 100, .system_prompt = ""};
  if (!tools.empty()) params.tools = std::move(tools);
  return params;
}

// The argument is pasted in as raw JSON, so it must be a complete object with its keys already in
// alphabetical order. Each result gets a "user" entry of its own, even when several follow one
// turn.
std::string response_entry(const std::string& function_response) {
  return R"({"parts":[{"functionResponse":)" + function_response + R"(}],"role":"user"})";
}

// The recorded parts hold two calls: the first has no id, the second has Gemini's id g2. The
// turn's own ids c9 and c10 pair with them, so the result for c9 is sent with a name and no id,
// and the one for c10 is sent as g2. The third result answers no call here and still goes, without
// an id. The grounding entry is not sent, and neither is the text "ignored".
std::vector<ai_types::ChatMessage> replayed_turn() {
  return {
      user("Hi"),
      assistant("ignored",
                {ai_types::ToolCall{"c9", "builtin:web-search", kelvo::Json::object()},
                 ai_types::ToolCall{"c10", "b", kelvo::Json::object()}},
                {kelvo::Json::parse(R"({"geminiPart":{"text":"t","thought":true}})"),
                 kelvo::Json::parse(
                     R"({"geminiPart":{"functionCall":{"name":"builtin__web-search","args":{}}}})"),
                 kelvo::Json::parse(
                     R"({"geminiPart":{"functionCall":{"id":"g2","name":"b","args":{}}}})"),
                 kelvo::Json::parse(R"({"geminiGrounding":{}})")}),
      tool_result("c9", "5"), tool_result("c10", R"("s")"), tool_result("elsewhere", "x")};
}

TEST(GoogleRequest, BodiesFollowTheTurn) {
  ai_types::ChatParams prompted = gemini("gemini-2.5-flash");
  prompted.temperature = 0.3;
  prompted.system_prompt = "Be brief";
  // The tools are set but empty, which must count as having none. Otherwise search on this 2.5
  // model would be refused.
  ai_types::ChatParams search_only = gemini("gemini-2.5-pro");
  search_only.tools = std::vector<ai_types::ToolDefinition>{};
  // The first row shows that the configured address is ignored and that the model's name is part
  // of the URL. Results that hold JSON go as values, so "5" becomes the number 5, while "done"
  // stays text. With search beside tools, the declarations and the search are two entries in the
  // list and a toolConfig is added; with search alone that setting is absent.
  const RequestCase cases[] = {
      {.label = "a question with a prompt and a temperature",
       .provider_id = "google",
       .config = {.base_url = "http://ignored"},
       .messages = {system_message("dropped"), user("Hi")},
       .params = prompted,
       .body =
           std::string(R"({"contents":[)") + kHiContent +
           R"(],"generationConfig":{"maxOutputTokens":100,"temperature":0.3},"systemInstruction":{"parts":[{"text":"Be brief"}]}})",
       .url = "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:"
              "streamGenerateContent?alt=sse",
       .headers = Headers{{"Content-Type", "application/json"}, {"x-goog-api-key", "k"}}},
      {.label = "calls and results of a conversation Gemini never saw",
       .provider_id = "google",
       .messages = tool_history(),
       .params = gemini("gemini-2.5-flash", {tool("mcp__files--read")}),
       .body =
           std::string(R"({"contents":[)") + kHiContent +
           R"(,{"parts":[{"functionCall":{"args":{"path":"a"},"id":"c1","name":"mcp__files--read"}}],"role":"model"},)" +
           response_entry(
               R"({"id":"c1","name":"mcp__files--read","response":{"output":{"ok":true}}})") +
           "," + response_entry(R"({"name":"","response":{"output":"done"}})") +
           R"(],"generationConfig":{"maxOutputTokens":100},)"
           R"("tools":[{"functionDeclarations":[{"description":"d","name":"mcp__files--read","parameters":{"properties":{},"type":"object"}}]}]})"},
      {.label = "Gemini's own parts replace the turn's text and calls, and give the ids back",
       .provider_id = "google",
       .messages = replayed_turn(),
       .params = gemini("gemini-3-pro"),
       .body =
           std::string(R"({"contents":[)") + kHiContent +
           R"(,{"parts":[{"text":"t","thought":true},{"functionCall":{"args":{},"name":"builtin__web-search"}},)"
           R"({"functionCall":{"args":{},"id":"g2","name":"b"}}],"role":"model"},)" +
           response_entry(R"({"name":"builtin__web-search","response":{"output":5}})") + "," +
           response_entry(R"({"id":"g2","name":"b","response":{"output":"s"}})") + "," +
           response_entry(R"({"name":"","response":{"output":"x"}})") +
           R"(],"generationConfig":{"maxOutputTokens":100}})"},
      {.label = "search beside tools on Gemini 3",
       .provider_id = "google",
       .config = {.hosted_web_search = true, .reasoning_effort = "low"},
       .messages = {user("Hi")},
       .params = gemini("gemini-3-pro-preview", {tool("t")}),
       .body =
           std::string(R"({"contents":[)") + kHiContent +
           R"(],"generationConfig":{"maxOutputTokens":100,"thinkingConfig":{"thinkingLevel":"low"}},)"
           R"("toolConfig":{"includeServerSideToolInvocations":true},)"
           R"("tools":[{"functionDeclarations":[{"description":"d","name":"t","parameters":{"properties":{},"type":"object"}}]},{"google_search":{}}]})"},
      {.label = "search alone on any model",
       .provider_id = "google",
       .config = {.hosted_web_search = true, .reasoning_effort = "high"},
       .messages = {user("Hi")},
       .params = search_only,
       .body =
           std::string(R"({"contents":[)") + kHiContent +
           R"(],"generationConfig":{"maxOutputTokens":100,"thinkingConfig":{"thinkingBudget":24576}},"tools":[{"google_search":{}}]})"},
  };
  for (const RequestCase& c : cases) expect_request(c);
}

// On 2.5 models the word becomes a number of tokens, and a word that isn't known gets the largest,
// 24576, instead of an error. Other models get the word itself. The last row shows this is decided
// by 2.5 alone and not by age, since 2.0 gets a level too.
TEST(GoogleRequest, EffortsBecomeABudgetOnGemini25AndALevelElsewhere) {
  const struct {
    const char* model;
    const char* effort;
    const char* thinking;
  } cases[] = {
      {"gemini-2.5-flash", "minimal", R"({"thinkingBudget":1024})"},
      {"gemini-2.5-flash", "low", R"({"thinkingBudget":1024})"},
      {"gemini-2.5-pro", "medium", R"({"thinkingBudget":8192})"},
      {"gemini-2.5-pro", "high", R"({"thinkingBudget":24576})"},
      {"gemini-2.5-pro", "anything", R"({"thinkingBudget":24576})"},
      {"gemini-3-pro", "low", R"({"thinkingLevel":"low"})"},
      {"gemini-2.0-flash", "medium", R"({"thinkingLevel":"medium"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.effort);
    const auto request = build({.provider_id = "google",
                                .config = {.reasoning_effort = c.effort},
                                .params = gemini(c.model)});
    ASSERT_TRUE(request.has_value());
    // The object is compared as text, so a budget and a level sent together would fail, as would
    // any other extra key.
    EXPECT_EQ(request->body["generationConfig"]["thinkingConfig"].dump(), c.thinking);
  }
}

// The name must begin with gemini-3 in that exact case and go on with a dash or a dot in the
// accepted rows. The bare "gemini-3" is refused, and so is a name with "models/" in front.
TEST(GoogleRequest, SearchBesideAgentToolsNeedsGemini3) {
  const struct {
    const char* model;
    bool accepted;
  } cases[] = {
      {"gemini-3-pro", true}, {"gemini-3.1-flash", true},     {"gemini-2.5-pro", false},
      {"gemini-3", false},    {"models/gemini-3-pro", false}, {"Gemini-3-pro", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const RequestCase with_tools{.provider_id = "google",
                                 .config = {.hosted_web_search = true},
                                 .params = gemini(c.model, {tool("a"), tool("b")})};
    const auto request = build(with_tools);
    // A mismatch doesn't stop the test here, so the error is read only inside the branch where it
    // exists.
    EXPECT_EQ(request.has_value(), c.accepted);
    if (!request) {
      EXPECT_EQ(request.error().variant(), ai_types::AiError::Variant::Validation);
      EXPECT_EQ(request.error().text(),
                "Google Search with agent tools requires Gemini 3. Select a Gemini 3 model, "
                "remove the agent's tools, or disable Google Search in AI settings.");
    }
    // Taking away either half of the pair must make the request valid again on every model in the
    // table, which shows that the combination is refused and not the model or the search.
    RequestCase without_tools = with_tools;
    without_tools.params.tools.reset();
    EXPECT_TRUE(build(without_tools).has_value());
    RequestCase without_search = with_tools;
    without_search.config.hosted_web_search = false;
    EXPECT_TRUE(build(without_search).has_value());
  }
}

TEST(GoogleRequest, AToolResultIsItsJsonOnlyWhenItHoldsReadableJson) {
  // 100,000 nested arrays are valid JSON, yet the row expects them to go as plain text, while 100
  // levels are still read as JSON. The reader therefore has a depth limit, and passing it is not
  // an error.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string shallow = std::string(100, '[') + std::string(100, ']');
  // Spaces around a value are allowed, but anything else after it makes the whole content text.
  // The row with a zero byte gives its length, because otherwise the string would end before that
  // byte and leave a valid "1".
  const struct {
    std::string content;
    bool is_json;
  } cases[] = {
      {R"({"ok":true})", true},       {" 42 ", true},  {"done", false}, {"{\"a\":1} x", false},
      {std::string("1\0", 2), false}, {shallow, true}, {deep, false},
  };
  for (const auto& c : cases) {
    // Cut short so that a failure doesn't print 200,000 brackets.
    SCOPED_TRACE(c.content.substr(0, 20));
    const auto request = build({.provider_id = "google",
                                .messages = {tool_result("c", c.content)},
                                .params = gemini("m")});
    ASSERT_TRUE(request.has_value());
    const kelvo::Json& output =
        request->body["contents"][0]["parts"][0]["functionResponse"]["response"]["output"];
    // This works because no JSON row is itself a JSON string: a quoted word would be read as JSON
    // and still give a string.
    EXPECT_EQ(!output.is_string(), c.is_json);
    // Text that isn't read as JSON must arrive unchanged, with its zero byte or all its brackets.
    if (!c.is_json) {
      EXPECT_EQ(output, c.content);
    }
  }
}

}  // namespace
}  // namespace kelvo::ai_providers::testing
