// Fakes that hold our requests to the rules the providers enforce, turn by
// turn: OpenAI's reasoning models refuse a temperature and, in Chat
// Completions, "max_tokens"; Anthropic with thinking on refuses a budget it
// cannot take and, from the second turn, an assistant turn with tool calls
// that does not begin with the signed thinking that led to them.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "chat_turn_harness.h"
#include "kelvo/ai/chat_turn.h"
#include "kelvo/base/json.h"
#include "loopback_server.h"

namespace kelvo::ai {
namespace {

using kelvo::testing::ChatPayloads;
using kelvo::testing::describe;
using kelvo::testing::Framing;
using kelvo::testing::http_response;
using kelvo::testing::LoopbackServer;
using kelvo::testing::Reply;
using kelvo::testing::ServedRequest;

// Carries its own CRLF because headers are handed over as finished lines, as in refusal().
constexpr const char* kRulesEventStream = "Content-Type: text/event-stream\r\n";

// Reads the whole file below KELVO_SOURCE_DIR, or below the working directory when that variable
// is unset. A file that cannot be opened is a non-fatal failure: the test goes on with an empty
// string, so the first failure to look at is the one that carries the file name.
std::string rules_fixture(const std::string& name) {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  // Binary, so that the line ends of the recorded stream reach the client byte for byte.
  std::ifstream in(std::string(source ? source : ".") + "/tests/ai/ai_sse/fixtures/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both fakes answer a broken rule with this 400. The type and code are the same for all refusals;
// what tells them apart is the message, which comes out again as the failure of the turn.
Reply refusal(const std::string& param, const std::string& message) {
  const kelvo::Json body = {{"error",
                             {{"message", message},
                              {"type", "invalid_request_error"},
                              {"param", param},
                              {"code", "unsupported_parameter"}}}};
  return {http_response(400, body.dump(), "Content-Type: application/json\r\n")};
}

// The body goes out as a single step of the replay, so these tests do not cover events that are
// split between writes.
Reply text_stream(const std::string& body) {
  return kelvo::testing::replay(200, kRulesEventStream, {{{}, body}}, Framing::Chunked);
}

// OpenAI: what its reasoning models and any request with an effort refuse.
Reply openai_like(const ServedRequest& request) {
  const auto body = kelvo::Json::parse(request.body);
  const std::string model = body.at("model");
  // A request counts as reasoning by its model's prefix or by an effort in either API's form:
  // "reasoning_effort" in Chat Completions, "reasoning" in Responses. So gpt-4o matches no prefix
  // and may have a temperature, but gpt-4o with effort "low" may not.
  const bool reasoning = model.starts_with("o1") || model.starts_with("o3") ||
                         model.starts_with("o4") || model.starts_with("gpt-5") ||
                         body.contains("reasoning_effort") || body.contains("reasoning");
  if (reasoning && body.contains("temperature"))
    return refusal("temperature",
                   "Unsupported parameter: 'temperature' is not supported with this model.");
  // A path with any other ending is answered as the Responses API. The "max_tokens" rule does not
  // look at `reasoning`, so a chat request for plain gpt-4o has to use the newer name too.
  const bool chat = request.path().ends_with("/chat/completions");
  if (chat && body.contains("max_tokens"))
    return refusal("max_tokens",
                   "Unsupported parameter: 'max_tokens' is not supported with this model. Use "
                   "'max_completion_tokens' instead.");
  // Both APIs give the same text "ok", which lets the test expect one list of payloads for both
  // modes. The chat stream closes with [DONE]; the Responses stream simply ends after its delta,
  // and the turn must still report Done.
  if (chat)
    return text_stream(
        "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"}}]}\n\ndata: [DONE]\n\n");
  return text_stream(
      "event: response.output_text.delta\ndata: "
      "{\"type\":\"response.output_text.delta\",\"delta\":\"ok\"}\n\n");
}

ChatTurnInputs rules_inputs(std::string provider, std::string model,
                            ai_types::ProviderConfig config) {
  ChatTurnInputs inputs;
  inputs.provider_id = std::move(provider);
  inputs.config = std::move(config);
  inputs.api_key = SecretString("sk-rules-test");
  ai_types::ChatMessage message;
  message.role = "user";
  message.content = "What is the weather in Zürich?";
  inputs.messages = {message};
  inputs.params.model_id = std::move(model);
  // The temperature is set for every turn, whatever the model. When it is absent from a request,
  // the code under test took it out; it was not merely never asked for.
  inputs.params.temperature = 0.3;
  inputs.params.max_tokens = 4096;
  return inputs;
}

// Ties a turn to the loopback server: a test first installs a fake with respond(), then calls
// run(), and afterwards reads from the server what was really sent. The server plays either
// provider, so the handler decides whose rules apply.
class ProviderRulesTest : public ::testing::Test {
 protected:
  // Both base URLs lead to the one server; the provider id in the inputs selects which of them a
  // turn uses.
  ChatTransport transport() const {
    ChatTransport transport;
    transport.services.anthropic_base_url = server_.url("/v1");
    transport.services.openai_base_url = server_.url("/v1");
    return transport;
  }

  struct Ended {
    ChatPayloads payloads;
    // Empty when the turn succeeded, otherwise the text of its error.
    std::optional<std::string> failure;
  };

  // Blocks until the turn has ended and only then collects its payloads by turn number, so the
  // list is complete when a test compares it.
  Ended run(ChatTurnInputs inputs) {
    const auto turn = turns_.start(transport(), std::move(inputs));
    const auto result = turn.wait();
    return {turns_.payloads(turn.number),
            result ? std::nullopt : std::optional(result.error().message())};
  }

  kelvo::testing::ChatTurnHarness turns_;
  LoopbackServer server_;
};

// Runs six model and effort pairs in both API modes, twelve turns in all. A turn passes only if
// the fake accepted it and the body that was sent agrees with the table.
TEST_F(ProviderRulesTest, OpenAiReasoningModelsGetNoTemperatureAndTheNewTokenLimit) {
  server_.respond([](const ServedRequest& request, const kelvo::testing::Send&) {
    return openai_like(request);
  });
  // gpt-4o is listed twice to show that the effort alone, with the same model, is enough to make
  // the temperature go.
  const struct {
    const char* model;
    std::optional<std::string> effort;
    bool temperature_sent;
  } models[] = {
      {"gpt-4o", std::nullopt, true},   {"gpt-4o", "low", false},
      {"o1-mini", std::nullopt, false}, {"o3", std::nullopt, false},
      {"o4-mini", "high", false},       {"gpt-5-nano", std::nullopt, false},
  };
  // Counts requests over all the turns, since the server keeps the earlier ones. The test relies
  // on one request a turn: after the third turn it waits for three and takes the last.
  std::size_t seen = 0;
  for (const char* mode : {"chat", "responses"}) {
    for (const auto& m : models) {
      SCOPED_TRACE(std::string(mode) + " " + m.model + " " + m.effort.value_or("no effort"));
      ai_types::ProviderConfig config;
      config.reasoning_effort = m.effort;
      // For "chat" the mode is left unset, so these turns also depend on the default of the
      // config.
      if (std::string_view(mode) == "responses") config.open_ai_api_mode = "responses";
      const Ended ended = run(rules_inputs("openai", m.model, config));
      EXPECT_EQ(ended.failure, std::nullopt);
      EXPECT_EQ(ended.payloads,
                (ChatPayloads{ai_types::chat_event::Token{"ok"}, ai_types::chat_event::Done{}}))
          << describe(ended.payloads);
      const auto body = kelvo::Json::parse(server_.wait_for(++seen).back().body);
      // Compares in both directions: a temperature dropped for plain gpt-4o fails here, though the
      // fake would accept that request.
      EXPECT_EQ(body.contains("temperature"), m.temperature_sent) << body.dump();
    }
  }
}

// Anthropic: the budget rules of extended thinking, and the thinking block the
// second turn must send back first; its signature must be the one it got.
class AnthropicLikeFake {
 public:
  // Has to be the signature in anthropic_text_and_tool.sse. If that fixture is recorded anew, this
  // must change with it, or the second turn is refused even when the client sends the block back
  // unchanged.
  static constexpr std::string_view kSignature = "EqQBCgIYAhIM1gbcDa";

  // Without a "thinking" key no rule is checked and the request goes straight to its answer. With
  // one, the budget, the temperature and then the history are checked, and the first broken rule
  // is returned.
  Reply answer(const ServedRequest& request) const {
    const auto body = kelvo::Json::parse(request.body);
    const auto thinking = body.find("thinking");
    if (thinking != body.end()) {
      const auto budget = thinking->at("budget_tokens").get<std::int64_t>();
      if (budget < 1024)
        return refusal("thinking.budget_tokens",
                       "thinking.budget_tokens: Input should be greater than or equal to 1024");
      // Equal is refused too. Together with the minimum above, a limit of 1024 leaves no budget
      // that fits, while 1025 leaves exactly one, 1024.
      if (budget >= body.at("max_tokens").get<std::int64_t>())
        return refusal("max_tokens", "`max_tokens` must be greater than `thinking.budget_tokens`");
      // The key itself is refused, whatever its value, so a request with thinking has to leave it
      // out.
      if (body.contains("temperature"))
        return refusal("temperature",
                       "`temperature` may only be set to 1 when thinking is enabled");
      for (const auto& message : body.at("messages")) {
        if (message.at("role") != "assistant") continue;
        const auto& content = message.at("content");
        bool uses_tools = false;
        // A tool call anywhere in the message counts, since text may come before it. Assistant
        // messages without one need no thinking block.
        for (const auto& block : content) uses_tools |= block.at("type") == "tool_use";
        // The block must come first and be signed; a missing signature reads as "" and so fails
        // the comparison like a wrong one.
        if (uses_tools && (content.empty() || content[0].at("type") != "thinking" ||
                           content[0].value("signature", "") != kSignature))
          return refusal("messages",
                         "messages.1.content.0.type: Expected `thinking` or `redacted_thinking`, "
                         "but found `text`. When `thinking` is enabled, a final `assistant` "
                         "message must start with a thinking block.");
      }
    }
    // A user message whose content is an array is taken for a tool result, as Anthropic receives
    // those in the user role. This works only while the client sends plain user text as a string;
    // otherwise the first turn would already get the closing text.
    bool answered_tool = false;
    for (const auto& message : body.at("messages"))
      if (message.at("role") == "user" && message.at("content").is_array()) answered_tool = true;
    return text_stream(answered_tool ? closing_text()
                                     : rules_fixture("anthropic_text_and_tool.sse"));
  }

 private:
  // Just the events the turn needs to give one token and end. The second turn's expected payloads
  // repeat this text.
  static std::string closing_text() {
    return "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
           "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
           "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
           "\"delta\":{\"type\":\"text_delta\",\"text\":\"3 degrees.\"}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  }
};

// Twenty turns, limits against efforts. The fake judges the size of the budget, so the test itself
// only has to check whether thinking was asked for at all.
TEST_F(ProviderRulesTest, AnthropicBudgetsFitTheTokenLimit) {
  AnthropicLikeFake fake;
  server_.respond([&](const ServedRequest& request, const kelvo::testing::Send&) {
    return fake.answer(request);
  });
  std::size_t seen = 0;
  // The values sit around the edge: 1000 and 1024 have no room for the smallest budget, and 1025
  // has room for just that one.
  for (const std::uint32_t max_tokens : {1000U, 1024U, 1025U, 4096U, 64000U}) {
    for (const char* effort : {"minimal", "low", "medium", "high"}) {
      SCOPED_TRACE(std::to_string(max_tokens) + " " + effort);
      ai_types::ProviderConfig config;
      config.reasoning_effort = effort;
      auto inputs = rules_inputs("anthropic", "claude-sonnet-4-5", config);
      inputs.params.max_tokens = max_tokens;
      const Ended ended = run(std::move(inputs));
      EXPECT_EQ(ended.failure, std::nullopt);
      const auto body = kelvo::Json::parse(server_.wait_for(++seen).back().body);
      // At or below 1024 the client must drop thinking rather than send a bad budget; above it,
      // even "minimal" must ask for thinking.
      EXPECT_EQ(body.contains("thinking"), max_tokens > 1024) << body.dump();
    }
  }
}

TEST_F(ProviderRulesTest, AnthropicGetsItsThinkingBackBeforeTheToolCallsOfTurnTwo) {
  AnthropicLikeFake fake;
  server_.respond([&](const ServedRequest& request, const kelvo::testing::Send&) {
    return fake.answer(request);
  });
  ai_types::ProviderConfig config;
  config.reasoning_effort = "medium";
  ai_types::ToolDefinition weather;
  weather.name = "weather__current";
  weather.description = "The weather now";
  weather.parameters = {{"type", "object"}};
  // Builds fresh inputs for each turn, because run() consumes them. `later` goes after the user's
  // question, so the second turn reads user, assistant, tool.
  const auto inputs = [&](std::vector<ai_types::ChatMessage> later) {
    auto turn = rules_inputs("anthropic", "claude-sonnet-4-5", config);
    turn.params.tools = std::vector<ai_types::ToolDefinition>{weather};
    turn.messages.insert(turn.messages.end(), later.begin(), later.end());
    return turn;
  };
  const Ended turn_one = run(inputs({}));
  ASSERT_EQ(turn_one.failure, std::nullopt) << describe(turn_one.payloads);

  // The assistant message as the agent runner keeps it, then the tool's result.
  ai_types::ChatMessage assistant;
  assistant.role = "assistant";
  std::vector<ai_types::ToolCall> calls;
  std::vector<kelvo::Json> context;
  // Rebuilds the history from the events alone: tokens are joined into the text, while calls and
  // context items keep their order of arrival.
  for (const auto& payload : turn_one.payloads) {
    if (const auto* token = std::get_if<ai_types::chat_event::Token>(&payload))
      assistant.content += token->token;
    if (const auto* call = std::get_if<ai_types::chat_event::ToolCall>(&payload))
      calls.push_back({call->id, call->name, call->input});
    if (const auto* item = std::get_if<ai_types::chat_event::ProviderContext>(&payload))
      context.push_back(item->item);
  }
  // Fatal, because calls[0] is used below to tie the result to its call.
  ASSERT_EQ(calls.size(), 1U) << describe(turn_one.payloads);
  ASSERT_FALSE(context.empty()) << "the thinking block was not kept";
  assistant.tool_calls = calls;
  ai_types::ChatMessage result;
  result.role = "tool";
  result.tool_call_id = calls[0].id;
  result.content = R"({"celsius":3})";

  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "with the thinking kept" : "without it");
    // The only difference between the two runs, so a refusal of the second can come only from the
    // missing context.
    assistant.provider_context = kept ? std::optional(context) : std::nullopt;
    const Ended turn_two = run(inputs({assistant, result}));
    if (kept) {
      EXPECT_EQ(turn_two.failure, std::nullopt);
      EXPECT_EQ(turn_two.payloads, (ChatPayloads{ai_types::chat_event::Token{"3 degrees."},
                                                 ai_types::chat_event::Done{}}))
          << describe(turn_two.payloads);
    } else {
      // The fake refuses as the provider does: the check is real.
      ASSERT_TRUE(turn_two.failure.has_value());
      EXPECT_NE(turn_two.failure->find("must start with a thinking block"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kelvo::ai
