// "ws_connect", "ws_send" and "ws_close" through the application, against a
// Node.js server built on the ws package (tests/network/peers). Names resolve
// to chosen addresses and every connection meant for a checked address is
// carried to that server, which records nothing itself: what it received
// comes back as messages or echoed close frames.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/outbound_routes.h"
#include "peer_process.h"
#include "temp_directory.h"
#include "test_app.h"
#include "tls_identity.h"
#include "web_sockets.h"

namespace kelvo::network {
namespace {

// tests/network/peers/ws_peer.mjs.
struct WsPeer : NodePeer {
  // The extra arguments go to the script as they are. Without them it serves plain ws; the TLS
  // test passes --tls with the paths of a certificate and a key.
  explicit WsPeer(std::vector<std::string> extra = {})
      : NodePeer("ws_peer.mjs", std::move(extra)) {}
};

// Resolves names from a table the tests may extend. A name that is not listed is a failed lookup,
// while one listed with no addresses is a successful empty answer; the application words the two
// refusals differently.
class ChosenSocketAnswers final : public NameResolver {
 public:
  kelvo::Expected<std::vector<std::string>, std::string> resolve(const std::string& host,
                                                                 std::uint16_t) override {
    auto it = answers.find(host);
    if (it == answers.end()) return kelvo::Unexpected(std::string("no such name"));
    return it->second;
  }
  std::map<std::string, std::vector<std::string>> answers = {
      {"socket.example", {"93.184.216.34"}},
      {"other.example", {"93.184.216.35"}},
      {"nas.example", {"192.168.1.10"}},
      {"two.example", {"8.8.8.8", "8.8.4.4"}},
      {"empty.example", {}}};
};

// The events heard; shared with the listener, which a late event may still be running.
struct HeardEvents {
  // Also guards the fixture's `connected`, which the routing callback fills.
  std::mutex mutex;
  std::condition_variable arrived;
  // Events of all sockets in order of arrival; events_of picks out those of one socket.
  std::vector<kelvo::Json> events;
};

// Drives the socket commands of a TestApp and watches both ends of each connection. A command's
// reply tells only whether it was accepted; what happens on the socket arrives later on the event
// bus, where the listener stores it and wakes the waiting test. Outgoing connections pass through
// the replaced routes, which note the checked address and port and then lead to the peer on
// loopback. A test therefore connects or sends, waits in events_of for a number of events, and
// compares them.
class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Subscribed before any socket can exist, so no "open" event is missed. The listener holds its
    // own reference to the store and does not touch the fixture.
    subscription = app.app().state().try_get<host::EventBus>()->listen(
        std::string(kWsMessageEvent),
        [heard = heard](const std::string&, const kelvo::Json& payload) {
          const std::lock_guard lock(heard->mutex);
          heard->events.push_back(payload);
          heard->arrived.notify_all();
        });
    route_to(peer.port());
    permissions = app.app().state().try_get<extension_permissions::ExtensionPermissionRegistry>();
    permissions->register_permissions("ext", {"network"}, {});
    // A second extension with the same right, so that refusals given to it concern ownership and
    // not permission.
    permissions->register_permissions("other", {"network"}, {});
  }

  // Every checked address reaches `port` on loopback, but 8.8.8.8, where nothing listens.
  void route_to(std::uint16_t port, std::string trust_anchor = {}) {
    // The routes are replaced as a whole, with no trust anchor unless one is given. The callback
    // keeps a pointer to the fixture, because the addresses are noted there.
    app.app().state().try_get<OutboundRoutes>()->replace(
        {resolver,
         [this, port](const std::string& address, std::uint16_t wanted) {
           const std::lock_guard lock(heard->mutex);
           // Noted before the connection is tried, so an address that fails is listed as well.
           connected.push_back(address + " " + std::to_string(wanted));
           return std::pair<std::string, std::uint16_t>{"127.0.0.1",
                                                        address == "8.8.8.8" ? 1 : port};
         },
         std::move(trust_anchor)});
  }

  // Builds a valid request of extension "ext" from a view. Entries in `extra` replace defaults of
  // the same name, so a test states only what differs.
  kelvo::testing::InvokeResult connect(const std::string& id, const std::string& url,
                                       kelvo::Json extra = kelvo::Json::object()) {
    kelvo::Json request = {
        {"socketId", id}, {"url", url}, {"callerExtensionId", "ext"}, {"originRole", "view"}};
    // A null in `extra` is sent as null; it does not remove the field.
    for (const auto& [key, value] : extra.items()) request[key] = value;
    return app.invoke("main", "ws_connect", {{"request", request}});
  }
  // Gives the error text of a command that should have failed. An unexpected success is recorded
  // as a test failure and yields an empty string, as there is no error to read.
  std::string refusal(const kelvo::testing::InvokeResult& reply) {
    EXPECT_FALSE(reply);
    return reply ? "" : reply.error()["developerDetail"].get<std::string>();
  }
  kelvo::testing::InvokeResult send(const std::string& id, const std::string& message,
                                    const std::string& caller = "ext") {
    return app.invoke("main", "ws_send",
                      {{"socketId", id}, {"message", message}, {"callerExtensionId", caller}});
  }
  // Code and reason are sent as null unless given; such a close is reported with code 1000 and an
  // empty reason.
  kelvo::testing::InvokeResult close(const std::string& id, kelvo::Json code = nullptr,
                                     kelvo::Json reason = nullptr) {
    return app.invoke(
        "main", "ws_close",
        {{"socketId", id}, {"code", code}, {"reason", reason}, {"callerExtensionId", "ext"}});
  }

  // The socket's events once `count` of them have arrived (the test fails past 20 s).
  std::vector<kelvo::Json> events_of(const std::string& id, std::size_t count) {
    // Waiting releases the lock, which lets the listener add events. The condition is checked
    // before the first wait, so events that are already there count and a count of 0 returns at
    // once. More than `count` may come back, which is why some tests check the size too.
    std::unique_lock lock(heard->mutex);
    // Must run with the lock held, as it walks the shared list; wait_for also holds it while
    // testing the condition.
    auto mine = [&] {
      std::vector<kelvo::Json> found;
      for (const auto& event : heard->events)
        if (event["socket_id"] == id) found.push_back(event);
      return found;
    };
    EXPECT_TRUE(heard->arrived.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return mine().size() >= count; }))
        << id << " has " << mine().size() << " events";
    return mine();
  }
  // Writes an event as type, code and data, leaving out fields that are null. An empty string is
  // not null and still adds its space, so a close without a reason reads "close 1000 " with a
  // blank at the end.
  static std::string brief(const kelvo::Json& event) {
    std::string text = event["event_type"].get<std::string>();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    if (!event["code"].is_null()) text += " " + std::to_string(event["code"].get<int>());
    if (!event["data"].is_null()) text += " " + event["data"].get<std::string>();
#pragma GCC diagnostic pop
    return text;
  }
  std::vector<std::string> briefs(const std::string& id, std::size_t count) {
    std::vector<std::string> out;
    for (const auto& event : events_of(id, count)) out.push_back(brief(event));
    return out;
  }

  kelvo::testing::TestApp app;
  WsPeer peer;
  std::shared_ptr<ChosenSocketAnswers> resolver = std::make_shared<ChosenSocketAnswers>();
  std::shared_ptr<extension_permissions::ExtensionPermissionRegistry> permissions;
  std::shared_ptr<HeardEvents> heard = std::make_shared<HeardEvents>();
  // Address and port of each connection tried, in order. Port 80 appears here even though the peer
  // listens elsewhere.
  std::vector<std::string> connected;
  // Declared last and so released first, before the application whose event bus it came from.
  std::shared_ptr<void> subscription;
};

TEST_F(WebSocketTest, MessagesArriveAsEventsOfTheirSocket) {
  auto opened = connect("s1", "ws://socket.example/echo");
  ASSERT_TRUE(opened) << opened.error();
  // A successful connect has no data to return; the identifier was chosen by the caller, and news
  // of the socket comes as events.
  EXPECT_TRUE(opened->is_null());
  ASSERT_TRUE(send("s1", "hello"));
  // Two events, because "open" comes before the first message.
  const auto echoed = events_of("s1", 2);
  // Compares the serialised text, which fixes the order of the fields and requires unused ones to
  // be null and not absent.
  EXPECT_EQ(echoed[0].dump(),
            R"({"socket_id":"s1","extension_id":"ext","origin_role":"view","event_type":"open",)"
            R"("data":null,"code":null})");
  EXPECT_EQ(brief(echoed[1]), "message hello");
  // No port in the URL means 80 for ws.
  EXPECT_EQ(connected, std::vector<std::string>{"93.184.216.34 80"});

  // The role given at connect comes back in the socket's events, so "worker" must replace the
  // helper's default "view".
  ASSERT_TRUE(connect("s2", "ws://socket.example/binary", {{"originRole", "worker"}}));
  const auto binary = events_of("s2", 2);
  EXPECT_EQ(binary[1]["data"], "AQID");
  EXPECT_EQ(binary[1]["origin_role"], "worker");
}

TEST_F(WebSocketTest, HandshakeCarriesTheHostAloneAndTheExtensionsHeaders) {
  ASSERT_TRUE(connect("h", "ws://socket.example:8443/headers?x=1#frag",
                      {{"headers", {{"X-Token", "t1"}}}}));
  // The peer answers this path with a message holding the request as it arrived, in JSON.
  const auto sent = kelvo::Json::parse(events_of("h", 2)[1]["data"].get<std::string>());
  // The query belongs to the request; the fragment is not sent.
  EXPECT_EQ(sent["url"], "/headers?x=1");
  // The headers arrive as a flat list of name, value, name, value. Collecting the values per name
  // would reveal a header sent twice, which a plain map would hide.
  std::map<std::string, std::vector<std::string>> headers;
  for (std::size_t i = 0; i + 1 < sent["headers"].size(); i += 2)
    headers[sent["headers"][i].get<std::string>()].push_back(
        sent["headers"][i + 1].get<std::string>());
  // The port is missing here although the connection went to 8443, as the last check shows.
  EXPECT_EQ(headers["Host"], std::vector<std::string>{"socket.example"});
  EXPECT_EQ(headers["X-Token"], std::vector<std::string>{"t1"});
  EXPECT_EQ(headers["Upgrade"], std::vector<std::string>{"websocket"});
  EXPECT_EQ(headers["Sec-WebSocket-Version"], std::vector<std::string>{"13"});
  EXPECT_FALSE(headers.contains("User-Agent"));
  EXPECT_EQ(connected, std::vector<std::string>{"93.184.216.34 8443"});
}

TEST_F(WebSocketTest, ConnectRefusalsInTheOrderOfTheChecks) {
  // Registered without any permission, so it gets past the role check and fails at the next one.
  permissions->register_permissions("offline", {}, {});
  // The connects run while the list is built, in the order written, before anything is compared.
  // They share the id "r", which works only because a refused connect does not keep its id. The
  // localhost case shows that capitals and a trailing dot make no difference, and the nas.example
  // one that "network" alone does not reach a private address.
  const std::vector<std::pair<kelvo::testing::InvokeResult, std::string>> cases = {
      {connect("r", "ws://socket.example/echo", {{"originRole", "View"}}),
       "WebSocket connections must originate from a view or worker iframe"},
      {connect("r", "ws://socket.example/echo", {{"originRole", nullptr}}),
       "WebSocket connections must originate from a view or worker iframe"},
      {connect("r", "ws://socket.example/echo", {{"callerExtensionId", "offline"}}),
       "Permission denied: Extension \"offline\" requires the \"network\" permission."},
      {connect("r", "not a url"), "Invalid WebSocket URL 'not a url': not a valid absolute URL"},
      {connect("r", "http://socket.example/"),
       "URL scheme 'http' is not allowed. Only ws and wss are permitted."},
      {connect("r", "ws://LOCALHOST./"), "Requests to localhost are not allowed"},
      {connect("r", "ws://127.0.0.1:9/"),
       "Permission denied: Requests to loopback, link-local, or metadata address '127.0.0.1' are "
       "not allowed"},
      {connect("r", "ws://nas.example/echo"),
       "Permission denied: Requests to private address 'nas.example' require network:lan"},
      {connect("r", "ws://unknown.example/"),
       "DNS lookup failed for 'unknown.example': no such name"},
      {connect("r", "ws://empty.example/"), "No IP addresses found for 'empty.example'"},
      {connect("r", "ws://socket.example/a b"),
       "Failed to build WebSocket request: invalid request URI '/a b'"},
      {connect("r", "ws://socket.example/echo", {{"headers", {{"host", "evil.example"}}}}),
       "Failed to build WebSocket request: header 'host' is set by the handshake itself"},
      {connect("r", "ws://socket.example/echo", {{"headers", {{"Sec-WebSocket-Protocol", "x"}}}}),
       "Failed to build WebSocket request: header 'Sec-WebSocket-Protocol' is set by the "
       "handshake itself"},
      {connect("r", "ws://socket.example/echo", {{"headers", {{"X-Bad", "a\r\nb: c"}}}}),
       "Failed to build WebSocket request: invalid value of header 'X-Bad'"},
      {connect("r", "ws://socket.example/not-a-socket"), ""},  // prefix checked below
  };
  // Leaves out the last case, whose message is checked by its beginning only.
  for (std::size_t i = 0; i + 1 < cases.size(); ++i)
    EXPECT_EQ(refusal(cases[i].first), cases[i].second) << i;
  EXPECT_TRUE(refusal(cases.back().first).starts_with("WebSocket connection failed: "));
  // The 404 of a path the peer does not serve is no socket: no event at all.
  const std::lock_guard lock(heard->mutex);
  EXPECT_TRUE(heard->events.empty());
}

TEST_F(WebSocketTest, EachAuthorisedAddressIsTriedInTurnAndIpv6LiteralsNeedNoLookup) {
  ASSERT_TRUE(connect("two", "ws://two.example/echo"));
  // The first address leads to a port where nothing listens, so both appear and the socket opens
  // on the second.
  EXPECT_EQ(connected, (std::vector<std::string>{"8.8.8.8 80", "8.8.4.4 80"}));
  // Cleared so that the next comparison covers the next connect alone.
  connected.clear();
  // The literal is not in the resolver's table, so a lookup would have failed. It is noted without
  // its brackets, and the port comes from the URL.
  ASSERT_TRUE(connect("v6", "ws://[2606:4700::1111]:81/echo"));
  EXPECT_EQ(connected, std::vector<std::string>{"2606:4700::1111 81"});
  // With a single dead address there is nothing left to try, and the failure is reported to the
  // caller.
  resolver->answers["dead.example"] = {"8.8.8.8"};
  EXPECT_TRUE(refusal(connect("dead", "ws://dead.example/"))
                  .starts_with("WebSocket TCP connection failed: "));
}

TEST_F(WebSocketTest, OwnersIdsAndSendsAfterTheEnd) {
  ASSERT_TRUE(connect("dup", "ws://socket.example/echo"));
  // Identifiers are shared by all extensions: "other" cannot open a second "dup" even though it
  // does not own the first.
  EXPECT_EQ(refusal(connect("dup", "ws://socket.example/echo", {{"callerExtensionId", "other"}})),
            "WebSocket socketId 'dup' is already in use");
  EXPECT_EQ(refusal(send("dup", "x", "other")),
            "Extension 'other' is not the owner of socket 'dup'");
  EXPECT_EQ(refusal(app.invoke("main", "ws_close",
                               {{"socketId", "dup"}, {"callerExtensionId", "other"}})),
            "Extension 'other' is not the owner of socket 'dup'");
  // Neither the refused send nor the refused close may have touched the socket.
  ASSERT_TRUE(send("dup", "still mine"));
  // Had the refused "x" gone out, its echo would have come before this one.
  EXPECT_EQ(briefs("dup", 2).back(), "message still mine");
  EXPECT_EQ(refusal(send("nothing", "x")), "WebSocket socketId 'nothing' not found");

  // Without a caller the socket belongs to "system", which needs no permission.
  ASSERT_TRUE(app.invoke(
      "main", "ws_connect",
      {{"request",
        {{"socketId", "sys"}, {"url", "ws://socket.example/echo"}, {"originRole", "worker"}}}}));
  EXPECT_EQ(events_of("sys", 1)[0]["extension_id"], "system");
  // A send without a caller counts as "system" too, and so comes from the owner.
  ASSERT_TRUE(app.invoke("main", "ws_send", {{"socketId", "sys"}, {"message", "m"}}));
  EXPECT_EQ(briefs("sys", 2).back(), "message m");
}

TEST_F(WebSocketTest, AnExtensionHoldsAtMostThirtyTwoSockets) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // Fills the allowance exactly, n0 to n31; the next connect is the thirty-third.
  for (int i = 0; i < 32; ++i)
    ASSERT_TRUE(connect("n" + std::to_string(i), "ws://socket.example/echo")) << i;
#pragma GCC diagnostic pop
  EXPECT_EQ(refusal(connect("n32", "ws://socket.example/echo")),
            "Extension 'ext' already holds 32 WebSockets");
  // The limit is counted per extension, so "other" can still connect.
  ASSERT_TRUE(connect("theirs", "ws://socket.example/echo", {{"callerExtensionId", "other"}}));
  // A close frees its place by the time the command returns, and the identifier refused above can
  // then be used.
  ASSERT_TRUE(close("n0"));
  ASSERT_TRUE(connect("n32", "ws://socket.example/echo"));
}

TEST_F(WebSocketTest, EveryConnectionEndsWithExactlyOneClose) {
  // Each path makes the peer end the connection in its own way. A close frame from the peer passes
  // on its code and reason; the other two endings report an error first and then 1006. Only
  // beginnings are compared, since the error texts vary.
  const std::vector<std::pair<std::string, std::vector<std::string>>> ends = {
      {"/bye", {"open", "close 4001 bye"}},
      {"/drop", {"open", "error", "close 1006"}},
      {"/big", {"open", "error", "close 1006"}},
  };
  for (const auto& [path, expected] : ends) {
    // The path serves as the socket's identifier too, which keeps the events of the three cases
    // apart.
    ASSERT_TRUE(connect(path, "ws://socket.example" + path));
    const auto seen = events_of(path, expected.size());
    // events_of may return more than asked for, so an extra event is caught here.
    ASSERT_EQ(seen.size(), expected.size()) << path;
    for (std::size_t i = 0; i < seen.size(); ++i)
      EXPECT_TRUE(brief(seen[i]).starts_with(expected[i])) << path;
    if (expected.size() == 3) {
      // The error and the close that follows it carry the same explanation.
      EXPECT_EQ(seen[1]["data"], seen[2]["data"]) << path;
    }
    // Once the reader has ended the socket is gone.
    EXPECT_EQ(refusal(send(path, "late")), "WebSocket socketId '" + path + "' not found");
  }
  // Nothing more arrives for any of them.
  ASSERT_TRUE(connect("last", "ws://socket.example/bye"));
  // Waiting for a further connection to run its full course gives a stray event of the earlier
  // ones time to show up. The check below then counts without waiting.
  events_of("last", 2);
  for (const auto& [path, expected] : ends) EXPECT_EQ(events_of(path, 0).size(), expected.size());
}

TEST_F(WebSocketTest, CloseHandshakesAreBoundedAndCodesChecked) {
  ASSERT_TRUE(connect("done", "ws://socket.example/echo"));
  // The caller's own code and reason come back in the close event.
  ASSERT_TRUE(close("done", 4000, "done"));
  EXPECT_EQ(briefs("done", 2), (std::vector<std::string>{"open", "close 4000 done"}));
  ASSERT_TRUE(connect("plain", "ws://socket.example/echo"));
  ASSERT_TRUE(close("plain"));
  EXPECT_EQ(briefs("plain", 2), (std::vector<std::string>{"open", "close 1000 "}));
  // Closing an unknown socket succeeds, whereas sending to one fails, so a caller may close
  // without knowing whether the socket is still there.
  ASSERT_TRUE(close("never-opened"));

  // 70000 does not fit the 16 bits of a close code. Narrowed before the check it would become
  // 70000 - 65536 = 4464, a code applications may use, and slip through.
  for (kelvo::Json code : {999, 1005, 1006, 1015, 2999, 5000, 70000}) {
    ASSERT_TRUE(connect("codes", "ws://socket.example/echo"));
    auto refused = close("codes", code);
    ASSERT_FALSE(refused) << code;
    EXPECT_EQ(refused.error()["kind"], "validation_failure") << code;
    // The refused close has left the socket open. It has to go now, because the next round uses
    // the same identifier.
    ASSERT_TRUE(close("codes"));
  }
  ASSERT_TRUE(connect("long", "ws://socket.example/echo"));
  // A close frame carries at most 125 bytes and the code takes 2, so a reason of 123 bytes still
  // fits and one of 124 does not.
  EXPECT_FALSE(close("long", 1000, std::string(124, 'r')));
  ASSERT_TRUE(close("long", 1000, std::string(123, 'r')));

  // A peer that never answers, even while it keeps sending: the close ends it
  // after about 2 seconds, and nothing it sent meanwhile becomes a message.
  for (const char* path : {"/ignore-close", "/chatty"}) {
    ASSERT_TRUE(connect(path, std::string("ws://socket.example") + path));
    // Waits for "open", so that the close meets a running connection.
    events_of(path, 1);
    // A peer that keeps sending may have delivered messages by now, so the later counts start from
    // here and not from 1.
    const std::size_t before = events_of(path, 0).size();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(close(path));
    // The command returns only after waiting for the peer. The bound lies a little under 2 seconds
    // to allow for imprecise timers.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    // One more event than before is enough, since the close is due in any case.
    const auto seen = events_of(path, before + 1);
    EXPECT_EQ(brief(seen.back()), "close 1006 WebSocket close handshake timed out") << path;
    // Allows the close and up to two messages that arrived between the count and the start of the
    // close.
    EXPECT_LE(seen.size(), before + 3) << path;  // not one per frame sent during the wait
  }
}

TEST_F(WebSocketTest, ExtensionTeardownAndWithdrawnApprovalsCloseTheirSockets) {
  auto sockets = app.app().state().try_get<extension_lifecycle::neighbours::WebSockets>();
  ASSERT_TRUE(sockets);
  // With nothing open the result is zero and not an error.
  EXPECT_EQ(sockets->close_all_for_extension("ext"), 0u);
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(connect(id, "ws://socket.example/echo"));
  ASSERT_TRUE(connect("kept", "ws://socket.example/echo", {{"callerExtensionId", "other"}}));
  // Each "open" has to be in before the teardown, so that the two events expected later are
  // exactly "open" and "close".
  for (const char* id : {"a", "b", "c", "kept"}) events_of(id, 1);
  // On a worker, as the commands that disable and uninstall an extension run
  // it, which may be the worker the sockets' own steps run on.
  std::promise<std::size_t> closed;
  // The references captured by the lambda stay valid because the test waits for the result in the
  // next line.
  app.app().runtime().post([&] { closed.set_value(sockets->close_all_for_extension("ext")); });
  // Counts the sockets of "ext" only; "kept" belongs to the other extension and goes on working
  // below.
  EXPECT_EQ(closed.get_future().get(), 3u);
  for (const char* id : {"a", "b", "c"})
    EXPECT_EQ(briefs(id, 2),
              (std::vector<std::string>{"open", "close 1000 Extension disabled or uninstalled"}));
  ASSERT_TRUE(send("kept", "here", "other"));
  EXPECT_EQ(briefs("kept", 2).back(), "message here");

  // Approved by the user, not declared: withdrawing the approval withdraws the access.
  permissions->register_permissions("lan", {"network", "network:lan"},
                                    {{"network:lan", kelvo::Json::array({"printer.example:631"})}});
  ASSERT_TRUE(app.invoke(
      "main", "lan_hosts_add",
      {{"extensionId", "lan"}, {"host", "nas.example"}, {"port", 80}, {"label", "NAS"}}));
  ASSERT_TRUE(connect("nas", "ws://nas.example/echo", {{"callerExtensionId", "lan"}}));
  // Opened by the same extension to a public address; it must survive the withdrawal.
  ASSERT_TRUE(connect("web", "ws://socket.example/echo", {{"callerExtensionId", "lan"}}));
  events_of("nas", 1);
  ASSERT_TRUE(app.invoke("main", "lan_hosts_remove",
                         {{"extensionId", "lan"}, {"host", "nas.example"}, {"port", 80}}));
  // The open socket is ended, not just future connects refused, with its own code and reason.
  EXPECT_EQ(briefs("nas", 2).back(), "close 1008 LAN access withdrawn");
  ASSERT_TRUE(send("web", "still", "lan"));
  EXPECT_EQ(briefs("web", 2).back(), "message still");
}

TEST(WebSocketTlsTest, WssVerifiesTheServerAgainstTheTrustAnchor) {
  kelvo::testing::TempDir dir;
  // Names socket.example only; other.example reaches the same peer, but the certificate does not
  // cover it.
  const auto identity = kelvo::testing::make_self_signed_identity("DNS:socket.example");
  // The temporary stream closes at the end of the statement, so both files are complete before the
  // peer is started with their paths.
  std::ofstream(dir.path() / "cert.pem") << identity.certificate_pem;
  std::ofstream(dir.path() / "key.pem") << identity.key_pem;
  WsPeer peer({"--tls", (dir.path() / "cert.pem").string(), (dir.path() / "key.pem").string()});
  kelvo::testing::TestApp app;
  // All names lead to the one TLS peer, and its self-signed certificate is the trust anchor.
  app.app().state().try_get<OutboundRoutes>()->replace(
      {std::make_shared<ChosenSocketAnswers>(),
       [&](const std::string&, std::uint16_t) {
         return std::pair<std::string, std::uint16_t>{"127.0.0.1", peer.port()};
       },
       identity.certificate_pem});
  // Names no caller, so the sockets belong to "system" and no permission has to be registered.
  auto open = [&](const std::string& id, const std::string& url) {
    return app.invoke("main", "ws_connect",
                      {{"request", {{"socketId", id}, {"url", url}, {"originRole", "view"}}}});
  };
  auto opened = open("tls", "wss://socket.example/echo");
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(app.invoke("main", "ws_close", {{"socketId", "tls"}}));
  // The certificate is trusted here as well, which leaves the host name as the only difference
  // from the connect that worked.
  auto mismatch = open("wrong", "wss://other.example/echo");
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error()["developerDetail"].get<std::string>().starts_with(
      "WebSocket TLS connection failed: "));
  // The TCP connection succeeds, but the peer expects TLS and the unencrypted handshake fails, so
  // the message differs from the TLS one.
  auto plain = open("plain", "ws://socket.example/echo");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error()["developerDetail"].get<std::string>().starts_with(
      "WebSocket connection failed: "));
}

}  // namespace
}  // namespace kelvo::network
