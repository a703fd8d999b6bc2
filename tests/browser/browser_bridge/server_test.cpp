// The bridge server against real peers on 127.0.0.1: a Node.js companion on
// the ws package pairs (resolved here), connects with its token, reports its
// tabs and answers, fails or ignores requests, or cuts its connection; raw
// upgrades and curl check admission and the rejection texts.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "bridge_peer.h"
#include "browser_keys.h"

namespace kelvo::browser_bridge {
namespace {

using testing::kChrome;
using testing::own_ports;

using browser_types::BrowserFamily;
using browser_types::PairDecision;
using testing::BridgeFixture;
using testing::eventually;

using BridgeServerTest = BridgeFixture;

// Runs the bridge server on loopback against Node peers and raw sockets, and checks both what the
// peer sees and what the server's state holds. A companion first pairs, then connects with a token
// that must already be in the store; after that send() passes it requests and its tab reports land
// in the tab cache. Peers that have to act while the test does run through node_async(), and the
// server works at its own pace, so state is polled with eventually(). A serving peer must be told
// to quit, or be closed or dropped, before its future is read.
TEST_F(BridgeServerTest, CompanionPairsConnectsAndAnswers) {
  auto pairing = node_async({"pair", "chromium", "chrome"});
  ASSERT_TRUE(eventually([&] { return !state.pairings->pending_requests().empty(); }));
  const auto pending = state.pairings->pending_requests().front();
  EXPECT_EQ(pending.browser, kChrome);
  const auto token = generate_token();
  // The token is stored before the decision releases it, so the companion can't hold a token that
  // the store doesn't know yet.
  ASSERT_TRUE(store->set(kChrome, token));
  ASSERT_TRUE(state.pairings->resolve(pending.id, PairDecision::Allow, token));
  const auto paired = pairing.get();
  EXPECT_EQ(paired["discover"].dump(), R"({"name":"kelvo","version":"1.2.3"})");
  EXPECT_EQ(paired["status"], kelvo::Json({{"status", "approved"}, {"token", token}}));
  // Checked as fatal because the next line takes the first window event, which has to exist.
  ASSERT_TRUE(saw_event("browser:pair-request"));
  EXPECT_EQ(window_events().front().second["pairing_id"], pending.id);

  auto companion = node_async({"serve", "chromium", "chrome", token, "protocol"});
  ASSERT_TRUE(eventually([&] { return state.tab_cache->get(kChrome).size() == 2; }));
  ASSERT_TRUE(eventually([&] { return state.last_active->get() == kChrome; }));
  EXPECT_EQ(state.companions->list_connected(), std::vector{kChrome});
  EXPECT_EQ(state.tab_cache->active_tab(kChrome)->id, "2");
  ASSERT_TRUE(eventually([&] { return saw_event("browser:companion-connected"); }));

  auto activated = send(kChrome, "tabs.activate", {{"tabId", "2"}});
  ASSERT_TRUE(activated) << activated.error();
  EXPECT_EQ(*activated, kelvo::Json({{"tabId", "2"}}));
  // The companion's own failure text comes back unchanged as the error of the request.
  EXPECT_EQ(send(kChrome, "page.snapshot", {}).error(), "no page here");
  // The peer ignores this method, so the short limit of 300 ms decides. The message goes on with a
  // generated id, which is why only its beginning is compared.
  const auto ignored = send(kChrome, "tabs.close", {}, std::chrono::milliseconds(300));
  EXPECT_TRUE(ignored.error().starts_with("RPC timeout for id ")) << ignored.error();
  // A request that timed out is no longer kept, so unanswered ones don't pile up for as long as
  // the connection lasts.
  EXPECT_EQ(state.companions->owned_requests(), 0U);

  // "quit" gets no answer: the peer closes instead, and the request still waiting fails with that.
  // It has to come before companion.get(), which waits for the process to end.
  EXPECT_EQ(send(kChrome, "quit", nullptr).error(), "connection closed");
  const auto seen = companion.get();
  EXPECT_EQ(seen["protocol"], "kelvo.v1");
  EXPECT_EQ(seen["close"], 1000);
  // The id in the middle differs from run to run, so the text is checked in two halves around it.
  // Together they pin the key order and the compact form.
  const auto first = seen["requests"][0]["text"].get<std::string>();
  EXPECT_TRUE(first.starts_with(R"({"type":"req","id":")")) << first;
  EXPECT_TRUE(first.ends_with(R"(","method":"tabs.activate","params":{"tabId":"2"}})")) << first;
  EXPECT_EQ(seen["requests"][0]["binary"], false);
  // The server handles the close in its own time; once this event is out, the next send finds no
  // connection instead of one that is about to go.
  ASSERT_TRUE(eventually([&] { return saw_event("browser:companion-disconnected"); }));
  EXPECT_EQ(send(kChrome, "tabs.activate", {}).error(),
            R"(no connection for BrowserKey { family: Chromium, variant: "chrome" })");
  EXPECT_EQ(state.tab_cache->get(kChrome).size(), 2U) << "the last list outlives the connection";
}

TEST_F(BridgeServerTest, DroppedConnectionFailsItsWaitingRequestsAtOnce) {
  const BrowserKey firefox{BrowserFamily::Firefox, "firefox"};
  const auto token = generate_token();
  ASSERT_TRUE(store->set(firefox, token));
  auto companion = node_async({"serve", "firefox", "firefox", token, "header"});
  ASSERT_TRUE(eventually([&] { return !state.companions->list_connected().empty(); }));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(send(firefox, "drop", nullptr, std::chrono::seconds(30)).error(), "connection closed");
  // The request itself may wait 30 seconds, so failing in under 10 shows that the dropped
  // connection ended it and not its time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // In "header" mode the peer offers no subprotocol, so none is chosen; the "protocol" mode used
  // in the first test ends up with "kelvo.v1".
  EXPECT_EQ(companion.get()["protocol"], "");
  EXPECT_TRUE(state.companions->list_connected().empty());
}

TEST_F(BridgeServerTest, RevokedOrReplacedConnectionsAreClosed) {
  const auto token = generate_token();
  ASSERT_TRUE(store->set(kChrome, token));
  auto older = node_async({"serve", "chromium", "chrome", token, "header"});
  // Waits until the first peer has reported its tabs. Without that, either process could connect
  // first and it would be chance which one is replaced.
  ASSERT_TRUE(eventually([&] { return state.tab_cache->get(kChrome).size() == 2; }));
  auto newer = node_async({"serve", "chromium", "chrome", token, "protocol"});
  const auto replaced = older.get();
  EXPECT_EQ(replaced["close"], 1000);
  ASSERT_TRUE(eventually([&] { return state.companions->list_connected().size() == 1; }));
  // The older one's going leaves the newer registered and reachable.
  EXPECT_EQ(send(kChrome, "tabs.activate", {{"tabId", "1"}}).value(),
            kelvo::Json({{"tabId", "1"}}));

  // Removing the token comes first: were the connection closed before that, a peer that reconnects
  // at once could still be admitted. unregister() passes its code and reason on to the socket, as
  // the peer confirms below.
  ASSERT_TRUE(store->remove(kChrome));
  state.companions->unregister(kChrome, {1008, "unauthorized"});
  const auto revoked = newer.get();
  EXPECT_EQ(revoked["close"], 1008);
  EXPECT_EQ(revoked["reason"], "unauthorized");
  EXPECT_TRUE(state.companions->list_connected().empty());
}

TEST_F(BridgeServerTest, AdmissionClosesOrAdmitsByTheTokenPresented) {
  const auto token = generate_token();
  struct Case {
    const char* name;
    const char* variant;
    std::string authorization;  // "-": none
    std::string protocols;      // "-": none
    int close;
    const char* reason;
    const char* protocol;
  };
  // Each row has a variant of its own because attempts are counted per build, and one build trying
  // again and again could be closed as rate limited instead of for its token.
  const std::vector<Case> cases = {
      {"no token", "a", "-", "-", 1008, "missing token", ""},
      {"a lower-case scheme is no header token", "b", "bearer " + token, "-", 1008, "missing token",
       ""},
      {"a wrong header token", "c", "Bearer wrong", "-", 1008, "unauthorized", ""},
      // HTTP drops the space after "Bearer", so an empty token comes as an item.
      {"an empty subprotocol token", "d", "-", "kelvo.v1,bearer.", 1008, "unauthorized", ""},
      {"the header wins over the subprotocol item", "e", "Bearer " + token, "kelvo.v1,bearer.wrong",
       1000, "", "kelvo.v1"},
      {"the subprotocol item alone", "f", "-", "kelvo.v1,bearer." + token, 1000, "", "kelvo.v1"},
  };
  for (const auto& c : cases) {
    // The same valid token is stored for all the rows, so a refusal can only come from what the
    // peer presents and how.
    ASSERT_TRUE(store->set({BrowserFamily::Chromium, c.variant}, token));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto seen = node({"knock", "chromium", c.variant, c.authorization, c.protocols});
    EXPECT_EQ(seen["close"], c.close) << seen.dump();
    EXPECT_EQ(seen["reason"], c.reason);
    if (c.close == 1000) {
      EXPECT_EQ(seen["protocol"], c.protocol);
    }
  }
  // ws refuses a reply that names no subprotocol when it offered some; by hand:
  const auto raw =
      node({"raw", "family=chromium&variant=f", "sec-websocket-protocol: bearer." + token});
  // The upgrade succeeds on the bearer item alone, but since "kelvo.v1" wasn't offered the reply
  // names no subprotocol.
  EXPECT_EQ(raw["status"], 101);
  EXPECT_TRUE(raw["protocol"].is_null());
  EXPECT_FALSE(raw.contains("close")) << raw.dump();

  // The token is valid for other builds, but nothing is stored under this one: a token admits only
  // the build it was stored for.
  EXPECT_EQ(node({"knock", "safari", "safari", "Bearer " + token, "-"})["reason"], "unauthorized")
      << "a build never paired";
}

TEST_F(BridgeServerTest, SixthAttemptIsClosedAsRateLimitedWhateverItsToken) {
  // Starting Node for each attempt takes time, and at the normal rate the bucket could gain a
  // token between attempts and let the sixth through.
  restart_with_slow_refill();
  const auto token = generate_token();
  ASSERT_TRUE(store->set(kChrome, token));
  const std::string refused_family = "family=chrome&variant=chrome";
  EXPECT_EQ(node({"raw", refused_family})["status"], 400) << "drew no token";
  // Four refused attempts and the admitted one after them use up the burst of five. The sixth
  // carries the same valid token and is still closed with 1013, so refused attempts count and the
  // limit is applied before the token can help.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(node({"knock", "chromium", "chrome", "-", "-"})["close"], 1008);
  EXPECT_EQ(node({"knock", "chromium", "chrome", "Bearer " + token, "-"})["close"], 1000);
  const auto limited = node({"knock", "chromium", "chrome", "Bearer " + token, "-"});
  EXPECT_EQ(limited["close"], 1013);
  EXPECT_EQ(limited["reason"], "rate limited");
}

TEST_F(BridgeServerTest, RefusalsKeepTheirStatusesAndTexts) {
  const std::string json = "content-type: application/json";
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> curl;
    int status;
    std::string body_prefix;
  };
  const std::string host = "Host: 127.0.0.1:" + port;
  // The rows separate the kinds of refusal: 403 for a foreign host or a web origin, even one on
  // loopback; 415 for a missing JSON type; 400 for text that isn't JSON or a value out of bounds;
  // 422 for JSON of the wrong shape; 413 for size. An empty prefix matches any body, so those rows
  // check the status alone. The array form is read by position, family first and variant second.
  const std::vector<Case> cases = {
      {"a foreign host name", "/discover", {"-H", "Host: rebound.test:" + port}, 403, "Forbidden"},
      {"localhost", "/discover", {"-H", "Host: localhost:" + port}, 200, R"({"name":"kelvo")"},
      {"a web page's origin",
       "/pair-request",
       {"-H", json, "-H", "Origin: http://127.0.0.1:8080", "-d",
        R"({"family":"chromium","variant":"x"})"},
       403,
       "Forbidden"},
      {"an extension's origin",
       "/pair-request",
       {"-H", json, "-H", "Origin: chrome-extension://abcdef", "-d",
        R"({"family":"chromium","variant":"o"})"},
       200,
       R"({"pairing_id":")"},
      {"a capital family",
       "/pair-request",
       {"-H", json, "-d", R"({"family":"Chromium","variant":"x"})"},
       400,
       "unknown family: Chromium"},
      {"a long variant",
       "/pair-request",
       {"-H", json, "-d", R"({"family":"chromium","variant":")" + std::string(65, 'v') + "\"}"},
       400,
       "variant too long"},
      {"no JSON type",
       "/pair-request",
       {"-d", R"({"family":"chromium","variant":"x"})"},
       415,
       "Expected request with `Content-Type: application/json`"},
      {"broken JSON",
       "/pair-request",
       {"-H", json, "-d", R"({"family":)"},
       400,
       "Failed to parse the request body as JSON: "},
      {"a repeated key",
       "/pair-request",
       {"-H", json, "-d", R"({"family":"chromium","family":"firefox","variant":"x"})"},
       422,
       "Failed to deserialize the JSON body into the target type: "},
      {"the array form",
       "/pair-request",
       {"-H", json, "-d", R"(["firefox","array"])"},
       200,
       R"({"pairing_id":")"},
      {"a body too large",
       "/pair-request",
       {"-H", json, "-d", std::string(17 * 1024, ' ')},
       413,
       ""},
      {"an unknown pairing", "/pair-status/never-issued", {}, 200, R"({"status":"unknown"})"},
      {"a broken escape", "/pair-status/%zz", {}, 400, ""},
      {"no upgrade",
       "/bridge?family=chromium&variant=x",
       {},
       400,
       "Connection header did not include 'upgrade'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, body] = curl(c.path, c.curl);
    EXPECT_EQ(status, c.status) << body;
    EXPECT_TRUE(body.starts_with(c.body_prefix)) << body;
  }
  struct Upgrade {
    const char* query;
    int status;
    const char* body;
  };
  // Here the whole body is compared, not just its beginning. The query is read strictly: a
  // repeated field is refused even when both values agree.
  const Upgrade upgrades[] = {
      {"family=chrome&variant=x", 400, "bad family: chrome"},
      {"family=chromium&family=chromium&variant=x", 400,
       "Failed to deserialize query string: duplicate field `family`"},
      {"family=chromium", 400, "Failed to deserialize query string: missing field `variant`"},
      {"family=chromium&variant=%zz", 400,
       "Failed to deserialize query string: invalid percent escape"},
  };
  for (const auto& c : upgrades) {
    SCOPED_TRACE(c.query);
    const auto seen = node({"raw", c.query});
    EXPECT_EQ(seen["status"], c.status);
    EXPECT_EQ(seen["body"], c.body);
  }
  const std::string long_variant = "family=chromium&variant=" + std::string(65, 'v');
  EXPECT_EQ(node({"raw", long_variant})["body"], "variant too long");
  const std::string refused_origin = "origin: https://web.test";
  EXPECT_EQ(node({"raw", "family=chromium&variant=x", refused_origin})["status"], 403);
}

TEST_F(BridgeServerTest, PairingRequestsDrawOnTheBuildsBucketOnlyOnceAdmitted) {
  restart_with_slow_refill();
  const std::string json = "content-type: application/json";
  const std::string body = R"({"family":"safari","variant":"safari"})";
  // Six requests from a refused origin are one more than the burst. Had they drawn on the bucket,
  // the first admitted request below would already get 429.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(
        curl("/pair-request", {"-H", json, "-H", "Origin: https://web.test", "-d", body}).first,
        403);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(curl("/pair-request", {"-H", json, "-d", body}).first, 200);
  // The sixth admitted request finds the bucket empty, and the wait it is told reflects the slow
  // refill set above.
  EXPECT_EQ(curl("/pair-request", {"-H", json, "-d", body}),
            std::make_pair(429, std::string("rate limited; retry after 3600s")));
  // The rate-limited request was turned away before it was filed.
  EXPECT_EQ(state.pairings->pending_requests().size(), 5U);
}

TEST_F(BridgeServerTest, IdleConnectionsBeyondTheBoundAreClosedAtOnce) {
  boost::asio::io_context io;
  const boost::asio::ip::tcp::endpoint at(boost::asio::ip::address_v4::loopback(), server->port());
  std::vector<boost::asio::ip::tcp::socket> idle;
  // The sockets connect and send nothing, and the vector keeps them open, so each holds one of the
  // allowed places.
  for (std::size_t i = 0; i < kMaxHttpConnections; ++i) {
    idle.emplace_back(io);
    idle.back().connect(at);
  }
  boost::asio::ip::tcp::socket extra(io);
  extra.connect(at);
  char byte = 0;
  boost::system::error_code error;
  boost::asio::read(extra, boost::asio::buffer(&byte, 1), error);
  // End of file without a byte means the server closed the extra connection unanswered; this peer
  // has sent nothing itself.
  EXPECT_EQ(error, boost::asio::error::eof);
  idle.clear();
  // Closing the idle sockets frees their places, but the server has to notice that first, so the
  // request is repeated until it is served.
  ASSERT_TRUE(eventually([&] { return curl("/discover").first == 200; }));
}

TEST_F(BridgeServerTest, HeadsAreBoundInSizeAndTime) {
  // Replaces the fixture's server by one that allows a head only 300 ms, which keeps the test
  // short. The old server goes first so that the new one doesn't run beside it on the same state,
  // and `port` must follow because the new server may have bound another one.
  server.reset();
  const auto head_time = std::chrono::milliseconds(300);
  auto started = BridgeServer::start(state, {own_ports(), "1.2.3", head_time});
  ASSERT_TRUE(started) << started.error();
  server = std::move(*started);
  port = std::to_string(server->port());

  boost::asio::io_context io;
  const boost::asio::ip::tcp::endpoint at(boost::asio::ip::address_v4::loopback(), server->port());
  // What the server writes before it closes the connection, and when it closed it.
  const auto answer_to = [&](const std::string& sent) {
    boost::asio::ip::tcp::socket socket(io);
    socket.connect(at);
    boost::asio::write(socket, boost::asio::buffer(sent));
    const auto start = std::chrono::steady_clock::now();
    std::string got;
    boost::system::error_code error;
    // Reads until the server closes, so this returns only for connections the server ends. The
    // error is left unchecked because a close is the expected way out.
    boost::asio::read(socket, boost::asio::dynamic_buffer(got), error);
    return std::make_pair(got, std::chrono::steady_clock::now() - start);
  };
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  // A head that never ends is cut off once its time is up, with no answer.
  const auto [unfinished, waited] = answer_to("GET /discover HTTP/1.1\r\n" + host + "X-Slow: 1");
  EXPECT_EQ(unfinished, "");
  // The server's time may start when it accepts the connection, a little before `start` is taken
  // here, hence the 50 ms of tolerance. The upper bound of 5 seconds is loose on purpose, for slow
  // machines.
  EXPECT_GE(waited, head_time - std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(5));
  // A head over 8 KiB is answered 431 and closed.
  const auto padded =
      "GET /discover HTTP/1.1\r\n" + host + "X-Pad: " + std::string(8200, 'p') + "\r\n\r\n";
  const auto [too_large, unused] = answer_to(padded);
  EXPECT_TRUE(too_large.starts_with("HTTP/1.1 431")) << too_large.substr(0, 200);
  // A head just inside the bound is served.
  const auto fits = "GET /discover HTTP/1.1\r\n" + host + "X-Pad: " + std::string(7000, 'p') +
                    "\r\nConnection: close\r\n\r\n";
  // The request asks for "Connection: close" because answer_to() reads to the end of the stream;
  // on a connection kept alive it would go on waiting after the reply.
  EXPECT_TRUE(answer_to(fits).first.starts_with("HTTP/1.1 200")) << "a head of 7 KiB";
}

TEST_F(BridgeServerTest, MessagesUpTo64MiBAreReadLargerOnesClose) {
  const auto token = generate_token();
  const BrowserKey other{BrowserFamily::Chromium, "other"};
  ASSERT_TRUE(store->set(kChrome, token));
  ASSERT_TRUE(store->set(other, token));
  // A second build stays connected throughout, to show that neither the huge message nor the
  // refused one disturbs other connections.
  auto bystander = node_async({"serve", "chromium", "other", token, "header"});
  ASSERT_TRUE(eventually([&] { return state.tab_cache->get(other).size() == 2; }));

  // 64 << 20 is 67,108,864 bytes. A message of exactly that size must be read, and one of a single
  // byte more refused.
  constexpr std::size_t kLimit = 64u << 20;
  auto fits = node_async({"big", "chromium", "chrome", token, std::to_string(kLimit)});
  ASSERT_TRUE(eventually(
      [&] {
        const auto tabs = state.tab_cache->get(kChrome);
        // The title makes up nearly the whole message; up to 1,024 bytes are left for the JSON
        // around it.
        return tabs.size() == 1 && tabs[0].title.size() > kLimit - 1024;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(send(kChrome, "quit", nullptr).error(), "connection closed");
  const auto read = fits.get();
  EXPECT_EQ(read["sent"], kLimit);
  EXPECT_EQ(read["close"], 1000);

  // The cache keeps the last list after its connection has closed, so this is the size from the
  // message that fitted. Finding it again after the oversized one shows that no part of that was
  // applied.
  const auto kept = state.tab_cache->get(kChrome)[0].title.size();
  const auto over = node({"big", "chromium", "chrome", token, std::to_string(kLimit + 1)});
  EXPECT_EQ(over["sent"], kLimit + 1);
  // Closed as too big; a peer still writing the rest may lose the close frame to the reset.
  EXPECT_TRUE(over["close"] == 1009 || over["close"] == 1006) << over.dump();
  // The refused connection must leave the list while the other build stays on it, which is why the
  // whole list is compared and not its length.
  EXPECT_TRUE(eventually([&] { return state.companions->list_connected() == std::vector{other}; }));
  EXPECT_EQ(state.tab_cache->get(kChrome)[0].title.size(), kept)
      << "the refused one changed nothing";
  // The other companion never noticed.
  EXPECT_EQ(send(other, "tabs.activate", {{"tabId", "1"}}).value(), kelvo::Json({{"tabId", "1"}}));
  EXPECT_EQ(send(other, "quit", nullptr).error(), "connection closed");
  EXPECT_EQ(bystander.get()["close"], 1000);
}

TEST(BridgePortsTest, TakesTheFirstFreePortOfItsRange) {
  host::AsyncRuntime runtime;
  host::SystemTimerService timers{runtime};
  auto state = make_bridge_state(
      std::make_shared<KeyringTokenStore>(std::make_shared<MemorySecretBackend>()), timers,
      nullptr);
  const auto range = testing::own_ports(300);
  boost::asio::io_context io;
  // Holds the first port of the range for the whole test, so the server has to move on to the
  // second.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), range.first});
  auto server =
      BridgeServer::start(state, {{range.first, static_cast<std::uint16_t>(range.first + 1)}, "v"});
  ASSERT_TRUE(server) << server.error();
  EXPECT_EQ((*server)->port(), range.first + 1);
  // The first server is still alive, so with the acceptor on one port and that server on the
  // other, the range of two is used up and starting fails with an error that names both ends.
  auto none =
      BridgeServer::start(state, {{range.first, static_cast<std::uint16_t>(range.first + 1)}, "v"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no free port available in the browser bridge range (" +
                              std::to_string(range.first) + "-" + std::to_string(range.first + 1) +
                              ")");
  EXPECT_EQ(parse_port_range("54300-54320")->last, 54320);
  // Refused are an empty text, a single number, a range that runs backwards, port 0, a port above
  // 65535 and anything not numeric.
  for (const char* bad : {"", "54300", "54320-54300", "0-10", "1-70000", "a-b"})
    EXPECT_FALSE(parse_port_range(bad)) << bad;
}

}  // namespace
}  // namespace kelvo::browser_bridge
