/*
 * Exercises the HTTP transport of the MCP client against a loopback server whose replies each test
 * scripts. Connecting checks the spec and address without posting anything; every send is then one
 * POST whose reply, plain JSON or an event stream, is split into messages that recv hands out one
 * by one. The session id a server gives is remembered and sent with later posts. Other tests drive
 * the stream splitter alone, or run the client's handshake and tool listing over the transport.
 * The coroutines are run to completion by a test runner, so each step ends before the next begins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "kelvo/base/ascii.h"
#include "kelvo/mcp/client.h"
#include "kelvo/mcp/http_transport.h"
#include "loopback_server.h"
#include "mcp_fixture.h"

namespace kelvo::mcp {
namespace {

using kelvo::testing::http_response;
using kelvo::testing::LoopbackServer;
using kelvo::testing::Reply;
using kelvo::testing::ServedRequest;

class HttpTransportTest : public ::testing::Test {
 protected:
  // A failed open is recorded here and gives a null pointer, so callers pass only specs that they
  // expect to connect.
  std::unique_ptr<Transport> open(std::string url,
                                  std::map<std::string, std::string> headers = {}) {
    auto opened = runner.run(factory.connect(HttpSpec{std::move(url), std::move(headers)}));
    if (!opened) ADD_FAILURE() << opened.error().display();
    return opened ? std::move(*opened) : nullptr;
  }
  // Reads until recv reports an empty inbox or an error. Both end the loop alike, so an empty
  // vector means no message could be read, not that recv succeeded.
  std::vector<std::string> drain(Transport& transport) {
    std::vector<std::string> out;
    for (;;) {
      auto got = runner.run(transport.recv());
      if (!got || !*got) return out;
      out.push_back(**got);
    }
  }

  LoopbackServer server;
  HttpTransportFactory factory{nullptr};
  testing::CoroutineRunner runner;
};

// The header names of a request in the order they were sent.
std::vector<std::string> header_names(const ServedRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  return names;
}

TEST_F(HttpTransportTest, TheSessionIdComesBackAndTheHeadersGoInTheirOrder) {
  // The server's handler and the test body run side by side, hence the atomic counter.
  std::atomic<int> answered = 0;
  server.respond([&](const ServedRequest&, const auto&) {
    // Reply 0 sets s-1, reply 1 names no session, and replies 2 and 3 set s-2. A reply affects the
    // posts after it, so the four requests carry none, s-1, s-1 and s-2. The two spellings of the
    // header name also show that its case does not matter.
    const int n = answered++;
    if (n == 0)
      return Reply{http_response(200, R"({"id":1,"result":{}})",
                                 "Content-Type: application/json\r\nMcp-Session-Id: s-1\r\n")};
    if (n == 1) return Reply{http_response(200, R"({"id":2,"result":{}})")};
    return Reply{http_response(200, R"({"id":3})", "mcp-session-id: s-2\r\n")};
  });
  auto transport = open(server.url("/mcp"), {{"x-api-key", "k"}, {"accept", "text/plain"}});
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(runner.run(transport->send(R"({"id":1,"method":"m"})")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("mcp-session-id"), std::nullopt);
  EXPECT_EQ(requests[1].header("mcp-session-id"), "s-1");
  EXPECT_EQ(requests[2].header("mcp-session-id"), "s-1");  // no id answered: the first stays
  EXPECT_EQ(requests[3].header("mcp-session-id"), "s-2");
  auto names = header_names(requests[1]);
  // The search skips headers the HTTP client puts in front on its own account, so only the order
  // from the first accept onwards is fixed.
  const auto first = std::find(names.begin(), names.end(), "accept");
  ASSERT_NE(first, names.end());
  // The HTTP client writes a repeated name beside its first: the spec's value first.
  EXPECT_EQ(std::vector<std::string>(first, first + 6),
            (std::vector<std::string>{"accept", "accept", "x-api-key", "mcp-session-id",
                                      "content-type", "mcp-protocol-version"}));
  // The caller's accept does not replace the transport's own. Both are sent, the caller's first.
  EXPECT_EQ(requests[1].headers[first - names.begin()].second, "text/plain");
  EXPECT_EQ(requests[1].headers[first - names.begin() + 1].second,
            "application/json, text/event-stream");
  EXPECT_EQ(requests[1].header("mcp-protocol-version"), "2025-06-18");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"id":1,"method":"m"})");
}

TEST_F(HttpTransportTest, RepliesFillTheInboxOnlyForRequests) {
  std::atomic<int> answered = 0;
  server.respond([&](const ServedRequest&, const auto&) {
    // The first post gets two messages in one stream, the second without a closing blank line. The
    // content type is in mixed case and carries a charset, and must still be recognised as an
    // event stream.
    if (answered++ == 0)
      return Reply{http_response(200, "data: {\"id\":1}\n\ndata: {\"id\":2}\n",
                                 "Content-Type: Text/Event-Stream; charset=UTF-8\r\n")};
    return Reply{http_response(202, "")};
  });
  auto transport = open(server.url("/mcp"));
  // With an empty inbox recv answers at once with no message; it does not wait for one.
  EXPECT_EQ(runner.run(transport->recv()).value(), std::nullopt);  // nothing sent, nothing asked
  ASSERT_TRUE(runner.run(transport->send(R"({"id":1,"method":"m"})")));
  // A notification answered 202 leaves the replies in place.
  ASSERT_TRUE(
      runner.run(transport->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")));
  // Both replies are still queued although a second post was made in between, so sending must not
  // clear the inbox.
  EXPECT_EQ(drain(*transport), (std::vector<std::string>{R"({"id":1})", R"({"id":2})"}));
  // A request answered 202 with no body queues one empty message.
  ASSERT_TRUE(runner.run(transport->send(R"({"id":null})")));
  // The message has an id member, though null, so it counts as a request. The notification above
  // has none, and its empty 202 queued nothing.
  EXPECT_EQ(drain(*transport), (std::vector<std::string>{""}));
  // This request is also answered 202, so one empty message is waiting when close() runs. The
  // empty drain shows that closing discards what was not read.
  ASSERT_TRUE(runner.run(transport->send(R"({"id":3})")));
  ASSERT_TRUE(runner.run(transport->close()));
  EXPECT_EQ(drain(*transport), std::vector<std::string>{});
}

TEST_F(HttpTransportTest, FailuresSayWhatTheServerAnswered) {
  // Errors are compared on their start. For 599, which has no standard reason phrase, the text
  // ends in the blank after the number.
  struct Case {
    std::string reply;
    const char* error;
  };
  const Case cases[] = {
      {http_response(404, "gone"), "transport error: HTTP 404 Not Found"},
      {http_response(599, ""), "transport error: HTTP 599 "},
      {kelvo::testing::redirect_response(307, "/elsewhere"),
       "transport error: HTTP 307 Temporary Redirect"},
      {kelvo::testing::cut_response(200, R"({"id":1,"result":{}})", 5), "transport error: "},
  };
  for (const auto& c : cases) {
    server.answer({c.reply});
    auto transport = open(server.url("/mcp"));
    const auto sent = runner.run(transport->send(R"({"id":1})"));
    ASSERT_FALSE(sent) << c.error;
    EXPECT_TRUE(sent.error().display().starts_with(c.error)) << sent.error().display();
    // A failed post must queue nothing, or the next recv would take part of an error reply for a
    // message.
    EXPECT_EQ(drain(*transport), std::vector<std::string>{});
  }
  // The 307 was reported as an error and its target never asked, so redirects are not followed.
  EXPECT_EQ(server.requests_to("/elsewhere"), 0u);

  // The reply is four times the cap, 4096 bytes against 1024, and the post fails although the
  // status is 200.
  HttpTransportFactory capped(nullptr, {.reply_bytes = 1024});
  server.answer({http_response(200, std::string(4096, 'x'))});
  auto transport = runner.run(capped.connect(HttpSpec{server.url("/mcp"), {}}));
  ASSERT_TRUE(transport);
  EXPECT_FALSE(runner.run((*transport)->send(R"({"id":1})")));
}

TEST_F(HttpTransportTest, OpeningRefusesWhatItMustNotReach) {
  // These specs are refused while connecting, before a transport exists that could post: the wrong
  // kind, a url without scheme and host, a foreign scheme, and plain http to a name that is not
  // local.
  struct Case {
    McpTransportSpec spec;
    const char* error;
  };
  const Case cases[] = {
      {StdioSpec{"npx", {}, {}, {}},
       "transport error: HttpTransportFactory cannot handle Stdio spec"},
      {HttpSpec{"/mcp", {}}, "transport error: "},
      {HttpSpec{"ftp://h/mcp", {}}, "transport error: "},
      {HttpSpec{"http://mcp.example.com/mcp", {}}, "transport error: plain http is allowed only"},
  };
  for (const auto& c : cases) {
    const auto opened = runner.run(factory.connect(c.spec));
    ASSERT_FALSE(opened) << c.error;
    EXPECT_TRUE(opened.error().display().starts_with(c.error)) << opened.error().display();
  }
  // A well-formed address of a server that is down fails at the first post only.
  auto down = runner.run(factory.connect(HttpSpec{"http://127.0.0.1:1/mcp", {}}));
  // Connecting succeeds because no contact is made with the server yet, so a caller learns that it
  // is down from the first send.
  ASSERT_TRUE(down);
  EXPECT_FALSE(runner.run((*down)->send("{}")));
}

// A localhost name is loopback when every address it has is: its posts go to
// the addresses that were checked, never to a later lookup's answer.
TEST_F(HttpTransportTest, ALocalhostNameIsLoopbackOnlyWhenAllItsAddressesAre) {
  const std::map<std::string, std::vector<std::string>> addresses = {
      {"localhost", {"127.0.0.1"}},
      {"mcp.localhost", {"127.0.0.1", "::1"}},
      {"mixed.localhost", {"127.0.0.1", "10.9.9.9"}},
      {"outside.localhost", {"192.0.2.1"}},
      {"mapped.localhost", {"::ffff:127.0.0.1"}},
      {"mcp.example.test", {"127.0.0.1"}},
      {"localhost.example.test", {"127.0.0.1"}},
  };
  std::mutex mutex;
  std::vector<std::string> looked_up;
  HttpTransportFactory resolving(
      nullptr, {},
      [&](const std::string& host, const std::string&,
          std::function<void(std::vector<std::string>)> found) {
        {
          // The lock covers the list alone and is released before found is called, so whatever
          // continues from the callback does not run under it.
          std::lock_guard lock(mutex);
          looked_up.push_back(host);
        }
        const auto known = addresses.find(host);
        // A name that is not in the table gets an empty address list. That must refuse the
        // connection, although no address in it is a wrong one.
        found(known == addresses.end() ? std::vector<std::string>{} : known->second);
      });
  server.respond([](const ServedRequest&, const auto&) { return Reply{http_response(200, "{}")}; });
  const std::string port = std::to_string(server.port());
  // The expected lookups include how many there are. An empty list means that the host was refused
  // on its name, without asking the resolver.
  struct Case {
    std::string host;
    bool opens;
    std::vector<std::string> looked_up;
  };
  const Case cases[] = {
      {"localhost", true, {"localhost"}},
      {"LocalHost", true, {"localhost"}},
      {"mcp.localhost", true, {"mcp.localhost"}},
      {"mixed.localhost", false, {"mixed.localhost"}},
      {"outside.localhost", false, {"outside.localhost"}},
      {"mapped.localhost", false, {"mapped.localhost"}},
      {"unknown.localhost", false, {"unknown.localhost"}},
      {"mcp.example.test", false, {}},
      {"localhost.example.test", false, {}},
      {"notlocalhost", false, {}},
  };
  for (const auto& c : cases) {
    // Cleared for each host, so the comparison at the end of the loop sees this host's lookups
    // alone.
    looked_up.clear();
    const auto before = server.requests().size();
    auto opened =
        runner.run(resolving.connect(HttpSpec{"http://" + c.host + ":" + port + "/mcp", {}}));
    if (!c.opens) {
      ASSERT_FALSE(opened) << c.host;
      EXPECT_EQ(opened.error().display(),
                "transport error: plain http is allowed only to a loopback address; use https")
          << c.host;
    } else {
      ASSERT_TRUE(opened) << c.host << ": " << opened.error().display();
      ASSERT_TRUE(runner.run((*opened)->send(R"({"id":1})"))) << c.host;
      ASSERT_TRUE(runner.run((*opened)->send(R"({"id":2})"))) << c.host;
      // Counting from before shows that both posts reached the loopback server and not some other
      // host.
      ASSERT_EQ(server.requests().size(), before + 2) << c.host;
      // The connection goes to the checked address, but the Host header keeps the name, in lower
      // case: "LocalHost" arrives as "localhost" with the port.
      EXPECT_EQ(server.requests().back().header("host"), ascii::lower(c.host) + ":" + port);
    }
    // One connect and two posts leave a single lookup, so the posts reuse the checked addresses. A
    // second lookup could answer differently.
    EXPECT_EQ(looked_up, c.looked_up) << c.host;
  }
  // Three hosts open and each posts twice, which makes six. The refused ones sent nothing.
  EXPECT_EQ(server.requests().size(), 6u);
}

TEST(SseCollectorTest, EachDataLineIsOneMessage) {
  // The cases fix how lines are read: a line may be split between chunks, so "data: {\"id\"" and
  // ":1}" join into one message; two data lines stay two messages instead of being merged;
  // trailing carriage returns are removed; data that is empty or blank gives no message.
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {{"event: message\ndata: {\"id\":1}\n\n"}, {R"({"id":1})"}},
      {{"data:{\"id\":1}\r\n\r\n"}, {R"({"id":1})"}},
      {{"data: a\ndata: b\n\n"}, {"a", "b"}},
      {{"data: {\"id\"", ":1}\n", ": comment\nid: 4\nretry: 10\n"}, {R"({"id":1})"}},
      {{"data: a\ndata: last"}, {"a", "last"}},
      {{"data: a\ndata:   "}, {"a"}},
      {{"data: \n", "data:\n"}, {}},
      {{"data: a\r\r\n"}, {"a"}},
  };
  for (const auto& c : cases) {
    SseCollector collector;
    for (const auto& chunk : c.chunks) collector.feed(chunk);
    // finish() also hands over a last line that has no line break, which is how "last" gets into
    // the result.
    EXPECT_EQ(collector.finish(), c.messages) << c.chunks[0];
  }
}

TEST_F(HttpTransportTest, TheClientRunsItsHandshakeOverPosts) {
  server.respond([](const ServedRequest& request, const auto&) {
    const auto message = kelvo::Json::parse(request.body);
    // A message without an id expects no reply, so it gets an empty 202. Answering it with a body
    // would give the client a message it did not ask for.
    if (!message.contains("id")) return Reply{http_response(202, "")};
    kelvo::Json reply = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
    reply["result"] = message["method"] == "tools/list"
                          ? kelvo::Json::parse(R"({"tools":[{"name":"echo","inputSchema":{}}]})")
                          : kelvo::Json::parse(R"({"serverInfo":{"name":"h"}})");
    return Reply{http_response(200, "event: message\ndata: " + reply.dump() + "\n\n",
                               "Content-Type: text/event-stream\r\nMcp-Session-Id: abc\r\n")};
  });
  McpClient client(open(server.url("/mcp")));
  ASSERT_TRUE(runner.run(client.initialize()));
  const auto tools = runner.run(client.list_tools());
  ASSERT_TRUE(tools) << tools.error().display();
  EXPECT_EQ((*tools)[0].name, "echo");
  // The three posts are the handshake request, the notification that follows it and the tool
  // listing.
  EXPECT_EQ(server.requests().size(), 3u);
  // The id came with the first reply and is still sent on the third post, though the 202 between
  // them did not repeat it.
  EXPECT_EQ(server.requests()[2].header("mcp-session-id"), "abc");
}

// Servers that flood or never finish: each post ends, under the reply cap or
// the post's time limit, with an error; the server sees the client go.
TEST_F(HttpTransportTest, AStreamThatNeverEndsIsCutAtTheCapOrTheTimeLimit) {
  // The note is a well-formed message of 58 bytes but carries no id, so it can never be the reply
  // the post is waiting for.
  const std::string note = "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n";
  struct Case {
    const char* what;
    HttpTransportLimits limits;
    std::chrono::milliseconds pause;  // between two notes
  };
  // At 58 bytes each, the flood passes 1 << 20 bytes after about 18,000 notes. The trickle sends
  // roughly 15 notes in its 300 ms, so there the time limit has to end the post.
  const Case cases[] = {
      {"a flood past the cap", {.reply_bytes = 1 << 20}, std::chrono::milliseconds(0)},
      {"a trickle past the time limit",
       {.post_timeout = std::chrono::milliseconds(300)},
       std::chrono::milliseconds(20)},
  };
  for (const auto& c : cases) {
    // A promise can be fulfilled once, so each case gets a new one. The handler holds a shared
    // pointer by value, which keeps the promise alive for as long as the handler exists.
    auto client_gone = std::make_shared<std::promise<void>>();
    server.respond([&, client_gone](const ServedRequest&, const kelvo::testing::Send& send) {
      std::ostringstream chunk;
      // Chunked transfer puts the size in hexadecimal before the data: 58 bytes are announced as
      // 3a.
      chunk << std::hex << note.size() << "\r\n" << note << "\r\n";
      bool open = send(
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
          "Transfer-Encoding: chunked\r\n\r\n");
      for (;;) {
        // A send that returns false is how the handler learns that the client has gone. It is the
        // one way out of the endless loop, so the handler ends only if the connection really
        // closes.
        if (!open || !send(chunk.str())) {
          client_gone->set_value();
          return Reply{};
        }
        if (c.pause.count() > 0) std::this_thread::sleep_for(c.pause);  // the trickle's pace
      }
    });
    HttpTransportFactory limited(nullptr, c.limits);
    auto transport = runner.run(limited.connect(HttpSpec{server.url("/mcp"), {}}));
    ASSERT_TRUE(transport) << c.what;
    const auto sent = runner.run((*transport)->send(R"({"jsonrpc":"2.0","id":1,"method":"m"})"));
    ASSERT_FALSE(sent) << c.what;
    EXPECT_TRUE(sent.error().display().starts_with("transport error: ")) << sent.error().display();
    // Complete notes had arrived before the cut, yet none may be queued, since the post as a whole
    // failed.
    EXPECT_EQ(drain(**transport), std::vector<std::string>{}) << c.what;
    // Destroying the transport lets go of its connection. It comes after the drain, which still
    // needs the object, and the wait is bounded so that a connection left open fails the test
    // instead of hanging it.
    transport->reset();
    EXPECT_EQ(client_gone->get_future().wait_for(std::chrono::seconds(20)),
              std::future_status::ready)
        << c.what;
  }
}

// The reply a client waits for behind a flood of notifications in one
// stream is found; a session the server forgets ends the next call with the
// server's answer, and a later handshake opens a new one.
TEST_F(HttpTransportTest, TheClientFindsItsReplyBehindAFloodAndHearsOfAVanishedSession) {
  std::atomic<int> sessions = 0;
  std::atomic<bool> forget = false;
  server.respond([&](const ServedRequest& request, const auto&) {
    const auto message = kelvo::Json::parse(request.body);
    const auto session = request.header("mcp-session-id");
    // Only s-1 is forgotten. A new client posts its first message without a session, so it passes
    // this check and can start over.
    if (forget && session == "s-1") return Reply{http_response(404, "session not found")};
    if (!message.contains("id")) return Reply{http_response(202, "")};
    kelvo::Json reply = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
    std::string head;
    if (message["method"] == "initialize") {
      reply["result"] = kelvo::Json::parse(R"({"serverInfo":{"name":"h"}})");
      // The counter rises before it is used, so the first handshake gets s-1 and the second s-2.
      head = "Mcp-Session-Id: s-" + std::to_string(++sessions) + "\r\n";
    } else {
      reply["result"] = kelvo::Json::parse(R"({"tools":[{"name":"echo","inputSchema":{}}]})");
    }
    std::string body;
    // The real reply comes after 100,000 notifications of 59 bytes, about 5.9 MB. That must fit
    // under the default reply cap, and the client must skip every notification to find the
    // matching id.
    for (int i = 0; i < 100'000; ++i)
      body += "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n";
    body += "data: " + reply.dump() + "\n\n";
    return Reply{http_response(200, body, "Content-Type: text/event-stream\r\n" + head)};
  });
  McpClient client(open(server.url("/mcp")));
  ASSERT_TRUE(runner.run(client.initialize()));
  const auto tools = runner.run(client.list_tools());
  ASSERT_TRUE(tools) << tools.error().display();
  EXPECT_EQ((*tools)[0].name, "echo");

  // Set after a working listing, so the next call fails for the lost session and for nothing else.
  forget = true;
  const auto lost = runner.run(client.list_tools());
  ASSERT_FALSE(lost);
  // The client passes on the 404 as it is and does not start a new handshake by itself; the caller
  // has to do that.
  EXPECT_EQ(lost.error().display(), "transport error: HTTP 404 Not Found");
  McpClient again(open(server.url("/mcp")));
  ASSERT_TRUE(runner.run(again.initialize()));
  EXPECT_EQ(sessions, 2);
  // The last post of the second handshake follows the reply that set the session, so it already
  // carries the new id.
  EXPECT_EQ(server.requests().back().header("mcp-session-id"), "s-2");
}

}  // namespace
}  // namespace kelvo::mcp
