// The providers' own client libraries read the recorded replies from the fake
// provider, in small chunks, and must find the text and tool calls our parser
// finds in the same bytes, or fail where it fails.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kelvo/ai_types/stream_event.h"
#include "loopback_server.h"
#include "peer_node.h"
#include "stream_replay.h"

namespace kelvo::ai {
namespace {

using kelvo::testing::Framing;
using kelvo::testing::LoopbackServer;
using kelvo::testing::pieces_of;
using kelvo::testing::replay;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a reader made of a reply: the answer's text, the tool calls, the failure.
struct Reading {
  std::string text;
  std::vector<ai_types::chat_event::ToolCall> tool_calls;
  std::optional<std::string> error;
};

Reading our_reading(const std::string& body, const std::string& provider,
                    const ai_types::ProviderConfig& config) {
  ai_sse::ProviderStreamParser parser(provider, config);
  Reading reading;
  for (const auto& payload : ai_sse::testing::replay(parser, {body})) {
    if (const auto* token = std::get_if<ai_types::chat_event::Token>(&payload))
      reading.text += token->token;
    if (const auto* call = std::get_if<ai_types::chat_event::ToolCall>(&payload))
      reading.tool_calls.push_back(*call);
    if (const auto* error = std::get_if<ai_types::chat_event::Error>(&payload))
      reading.error = error->error;
  }
  return reading;
}

class VendorSdkTest : public testing::PeerTest {};

TEST_F(VendorSdkTest, EachProvidersLibraryFindsWhatOurParserFinds) {
  struct Case {
    const char* fixture;
    const char* format;     // the script's reader
    const char* base_path;  // the library's base address on the fake
    // Whether the library's failure text holds ours (an error the provider
    // sent); a reply cut off fails in both, each in its own words.
    bool same_error_text;
  };
  const Case cases[] = {
      {"anthropic_text_and_tool.sse", "anthropic", "", true},
      {"anthropic_error.sse", "anthropic", "", true},
      {"anthropic_cut_off.sse", "anthropic", "", false},
      {"openai_chat_tools.sse", "openai-chat", "/v1", true},
      {"openai_chat_length.sse", "openai-chat", "/v1", false},
      {"openrouter_reasoning_error.sse", "openai-chat", "/v1", true},
      {"openai_responses.sse", "openai-responses", "/v1", true},
      {"openai_responses_failed.sse", "openai-responses", "/v1", true},
      {"gemini_grounding.sse", "google", "", true},
      {"gemini_error.sse", "google", "", true},
      {"ollama_tools.ndjson", "ollama", "", true},
      {"ollama_error.ndjson", "ollama", "", true},
  };
  const auto recorded = kelvo::Json::parse(read_text(testing::fixture_path("cases.json")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string body = read_text(testing::fixture_path(c.fixture));
    const kelvo::Json* recording = nullptr;
    for (const auto& entry : recorded)
      if (entry.at("fixture") == c.fixture) recording = &entry;
    ASSERT_NE(recording, nullptr);
    const Reading ours = our_reading(body, recording->at("provider").get<std::string>(),
                                     *ai_types::read_provider_config(recording->at("config")));

    LoopbackServer server;
    const bool ndjson = std::string_view(c.fixture).ends_with(".ndjson");
    server.answer(replay(
        200,
        ndjson ? "Content-Type: application/x-ndjson\r\n" : "Content-Type: text/event-stream\r\n",
        pieces_of(body, 7), Framing::Chunked));
    const auto theirs =
        testing::run_peer_script("sdk_read.mjs", {c.format, server.url(c.base_path)});
    ASSERT_TRUE(theirs.is_object());
    ASSERT_EQ(server.requests().size(), 1U);

    if (ours.error) {
      ASSERT_FALSE(theirs.at("error").is_null()) << "the library took it for a whole reply";
      if (c.same_error_text) {
        EXPECT_NE(theirs.at("error").get<std::string>().find(*ours.error), std::string::npos)
            << theirs.at("error") << " does not hold " << *ours.error;
      }
      continue;
    }
    ASSERT_TRUE(theirs.at("error").is_null()) << theirs.at("error");
    EXPECT_EQ(theirs.at("text"), ours.text);
    // A call without a name is nothing anyone could run: we drop it, the
    // libraries pass it on.
    std::vector<kelvo::Json> their_calls;
    for (const auto& call : theirs.at("toolCalls"))
      if (call.at("name").is_string()) their_calls.push_back(call);
    ASSERT_EQ(their_calls.size(), ours.tool_calls.size()) << theirs.dump();
    for (std::size_t i = 0; i < their_calls.size(); ++i) {
      const auto& call = their_calls[i];
      EXPECT_EQ(call.at("name"), ours.tool_calls[i].name);
      EXPECT_EQ(call.at("input"), ours.tool_calls[i].input);
      // Where the reply carries no id, each side makes up its own.
      if (call.at("id").is_string() &&
          body.find('"' + call.at("id").get<std::string>() + '"') != std::string::npos) {
        EXPECT_EQ(call.at("id"), ours.tool_calls[i].id);
      }
    }
  }
}

}  // namespace
}  // namespace kelvo::ai
