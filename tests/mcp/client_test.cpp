/*
 * Checks the client's wire format, its matching of responses to requests and its decoding of
 * results, without a real server. A scripted transport records what the client sends and plays
 * back prepared messages, and a runner drives each coroutine to its end. Replies are queued before
 * any request is made, so their ids must foresee the ones the client will assign, starting at 1.
 */
#include <gtest/gtest.h>

#include <deque>

#include "kelvo/mcp/client.h"
#include "mcp_fixture.h"

namespace kelvo::mcp {
namespace {

// Hands out the scripted messages in order, then reports the end.
class ScriptedTransport final : public Transport {
 public:
  // The list of sent messages is borrowed from the fixture, so tests can still read it after the
  // client has taken ownership of the transport.
  ScriptedTransport(std::vector<std::string>* sent, std::deque<std::string> replies)
      : sent_(sent), replies_(std::move(replies)) {}

  boost::asio::awaitable<Expected<void, McpClientError>> send(std::string message) override {
    sent_->push_back(std::move(message));
    co_return Expected<void, McpClientError>{};
  }
  boost::asio::awaitable<Expected<std::optional<std::string>, McpClientError>> recv() override {
    // An empty optional means the server has ended, which is not a transport error; the client
    // makes its own error of it, as the case without replies shows.
    if (replies_.empty()) co_return std::optional<std::string>{};
    auto next = std::move(replies_.front());
    replies_.pop_front();
    co_return std::optional<std::string>(std::move(next));
  }
  boost::asio::awaitable<Expected<void, McpClientError>> close() override {
    co_return Expected<void, McpClientError>{};
  }

 private:
  std::vector<std::string>* sent_;
  std::deque<std::string> replies_;
};

class McpClientTest : public ::testing::Test {
 protected:
  McpClient client_with(std::deque<std::string> replies) {
    return McpClient(std::make_unique<ScriptedTransport>(&sent, std::move(replies)));
  }

  // Shared by all clients of one test and not cleared between them, so indexes into it count from
  // the test's first message.
  std::vector<std::string> sent;
  testing::CoroutineRunner runner;
};

// Two calls give three messages: the request with id 1, the initialized notification, which has no
// id and takes no reply from the script, and the listing with id 2. The expected keys are in
// sorted order.
TEST_F(McpClientTest, TheHandshakeSendsExactlyTheseBytes) {
  auto client = client_with({R"({"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"name":"s"},
                               "capabilities":{"tools":{}},"protocolVersion":"x"}})",
                             R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})"});
  ASSERT_TRUE(runner.run(client.initialize()));
  ASSERT_TRUE(runner.run(client.list_tools()));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0],
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"Kelvo","version":"0.1.2"},"protocolVersion":"2025-06-18"}})");
  EXPECT_EQ(sent[1], R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
  EXPECT_EQ(sent[2], R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(client.server_info()->dump(), R"({"name":"s"})");
  EXPECT_EQ(client.capabilities()->dump(), R"({"tools":{}})");
}

// The keys z, a, n go out as a, n, z. The null is kept, é stays as raw UTF-8, and the line break
// is still escaped, since JSON does not allow it raw in a string. The scripted reply has no
// "jsonrpc" member and is accepted.
TEST_F(McpClientTest, ArgumentsGoOutSortedCompactAndUnescaped) {
  auto client = client_with({R"({"id":1,"result":{"content":[]}})"});
  ASSERT_TRUE(runner.run(
      client.call_tool("echo", kelvo::Json::parse(R"({"z":"line\nbreak","a":"é","n":null})"))));
  EXPECT_EQ(sent[0],
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":"
            "{\"arguments\":{\"a\":\"é\",\"n\":null,\"z\":\"line\\nbreak\"},"
            "\"name\":\"echo\"}}");
}

// What the response to id 1 turns into, after the messages before it.
TEST_F(McpClientTest, ResponsesAreMatchedByTheseRules) {
  struct Case {
    std::deque<std::string> replies;
    const char* outcome;  // the result's dump, or the error's display text
  };
  // Values that are not objects, messages without an id and other whole-number ids are skipped
  // until id 1 comes. An id that is not a non-negative integer ends the wait with an error, and
  // 1.0 counts as such. An "error" member wins over "result", even when it is null. The code must
  // fit a signed 64-bit integer: 9223372036854775808 is one above the largest, so it is reported
  // as missing.
  const Case cases[] = {
      {{"42", "[]", R"({"jsonrpc":"2.0","method":"notifications/progress"})",
        R"({"id":1,"result":{"ok":true}})"},
       R"({"ok":true})"},
      {{R"({"id":0,"result":{}})", R"({"id":7,"method":"ping"})", R"({"id":1,"result":5})"}, "5"},
      {{R"({"id":1})"}, "null"},
      {{R"({"id":"a","method":"ping"})"}, "protocol error: non-integer id"},
      {{R"({"id":-1,"result":{}})"}, "protocol error: non-integer id"},
      {{R"({"id":1.0,"result":{}})"}, "protocol error: non-integer id"},
      {{R"({"id":null,"result":{}})"}, "protocol error: non-integer id"},
      {{"server starting on port 3"}, "protocol error: malformed JSON: server starting on port 3"},
      {{R"({"id":1,"error":{"code":-32601}})"}, "rpc error -32601: unknown"},
      {{R"({"id":1,"error":{"code":-32000,"message":"m"},"result":{}})"}, "rpc error -32000: m"},
      {{R"({"id":1,"error":{"message":"x"}})"}, "protocol error: missing error.code"},
      {{R"({"id":1,"error":null})"}, "protocol error: missing error.code"},
      {{R"({"id":1,"error":{"code":9223372036854775808}})"}, "protocol error: missing error.code"},
      {{R"({"id":1,"error":{"code":1.5}})"}, "protocol error: missing error.code"},
      {{}, "server exited before completing handshake"},
  };
  for (const auto& c : cases) {
    auto client = client_with(c.replies);
    // A new client per case makes the first id 1 each time, the id that recv_response waits for
    // below.
    ASSERT_EQ(runner.run(client.send_request("m", kelvo::Json::object())).value(), 1u);
    const auto got = runner.run(client.recv_response(1));
    EXPECT_EQ(got ? got->dump() : got.error().display(), c.outcome) << c.replies.size();
  }
}

TEST_F(McpClientTest, ListingAndCallResultsAreDecodedStrictly) {
  struct Case {
    const char* result;
    const char* outcome;
  };
  // A missing description becomes null, while inputSchema must be present but may be any of the
  // JSON values shown, even true. A nextCursor is ignored, so one page is the whole listing.
  const Case listings[] = {
      {R"({"tools":[]})", "[]"},
      {R"({"tools":[],"nextCursor":"x"})", "[]"},
      {R"({"tools":[{"name":"a","inputSchema":{}}]})",
       R"([{"name":"a","description":null,"inputSchema":{}}])"},
      {R"({"tools":[{"name":"a","description":null,"inputSchema":true}]})",
       R"([{"name":"a","description":null,"inputSchema":true}])"},
      {R"({"tools":[{"name":"a"}]})",
       "protocol error: tools/list result: missing field `inputSchema`"},
      {R"({})", "protocol error: tools/list result: missing field `tools`"},
      {R"({"tools":[{"name":3,"inputSchema":{}}]})",
       "protocol error: tools/list result: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : listings) {
    auto client = client_with({std::string(R"({"id":1,"result":)") + c.result + "}"});
    const auto got = runner.run(client.list_tools());
    EXPECT_EQ(got ? kelvo::Json(*got).dump() : got.error().display(), c.outcome) << c.result;
  }
  // An absent isError means false, but an explicit null is refused. A result with isError true is
  // still a successful call, with the flag passed on to the caller.
  const Case calls[] = {
      {R"({"content":[]})", "[] false"},
      {R"({"content":[{"type":"text","text":"failed"}],"isError":true})",
       R"([{"type":"text","text":"failed"}] true)"},
      {R"({"content":[],"isError":null})",
       "protocol error: tools/call result: invalid type: null, expected a boolean"},
      {R"({"isError":true})", "protocol error: tools/call result: missing field `content`"},
  };
  for (const auto& c : calls) {
    auto client = client_with({std::string(R"({"id":1,"result":)") + c.result + "}"});
    const auto got = runner.run(client.call_tool("t", nullptr));
    EXPECT_EQ(
        got ? got->content.dump() + (got->is_error ? " true" : " false") : got.error().display(),
        c.outcome)
        << c.result;
  }
}

// The first call uses up id 1 and fails with the server's error. The second sends id 2, skips the
// late answer to id 1 and takes the one for id 2, so a stale reply is not mistaken for the new
// result.
TEST_F(McpClientTest, AFailedRequestLeavesTheClientUsableWithTheNextId) {
  auto client = client_with({R"({"id":1,"error":{"code":1,"message":"no"}})",
                             R"({"id":1,"result":"late"})", R"({"id":2,"result":{"content":[]}})"});
  EXPECT_FALSE(runner.run(client.call_tool("t", kelvo::Json::object())));
  EXPECT_TRUE(runner.run(client.call_tool("t", kelvo::Json::object())));
  EXPECT_NE(sent[1].find(R"("id":2)"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::mcp
