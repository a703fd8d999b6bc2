// Replies in the shapes the providers send, with what a reader must pass
// over (event and comment lines, pings, usage chunks, carriage returns, no
// "[DONE]"), each read whole, split at every byte and fed byte by byte: the
// payloads must not depend on where the chunks end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kelvo/ai_types/provider_config.h"
#include "kelvo/base/json.h"
#include "stream_replay.h"

namespace kelvo::ai_sse {
namespace {

using testing::describe;
using testing::Payloads;
using testing::replay;

std::string fixture_path(const std::string& name) {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/ai/ai_sse/fixtures/" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StreamFixtures, EverySplitOfEveryReplyGivesTheSamePayloads) {
  const kelvo::Json cases = kelvo::Json::parse(read_file(fixture_path("cases.json")));
  ASSERT_FALSE(cases.empty());
  for (const kelvo::Json& c : cases) {
    const std::string name = c["fixture"];
    SCOPED_TRACE(name);
    const std::string body = read_file(fixture_path(name));
    ASSERT_FALSE(body.empty());
    const auto config = ai_types::read_provider_config(c["config"]);
    ASSERT_TRUE(config) << config.error().message;
    Payloads expected;
    for (const kelvo::Json& event : c["events"]) {
      auto payload = ai_types::read_chat_stream_event_payload(event);
      ASSERT_TRUE(payload) << payload.error().message;
      expected.push_back(std::move(*payload));
    }
    const std::string provider = c["provider"];
    const auto read = [&](const std::vector<std::string_view>& chunks) {
      ProviderStreamParser parser(provider, *config);
      return replay(parser, chunks);
    };
    const std::string_view whole(body);

    const Payloads at_once = read({whole});
    EXPECT_EQ(at_once, expected) << describe(at_once);
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      const Payloads split = read({whole.substr(0, cut), whole.substr(cut)});
      ASSERT_EQ(split, expected) << "cut at byte " << cut << ": " << describe(split);
    }
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < body.size(); ++at) bytes.push_back(whole.substr(at, 1));
    const Payloads byte_by_byte = read(bytes);
    EXPECT_EQ(byte_by_byte, expected) << describe(byte_by_byte);
  }
}

}  // namespace
}  // namespace kelvo::ai_sse
