/*
 * Runs a real IpcSocketServer on a Unix socket in a temporary directory and drives it through
 * IpcSocketClient connections, with FakeApp as the application behind it. A request line travels
 * from client to server to FakeApp::invoke, and its reply returns through the sink, either at once
 * or when the test calls answer_held. Events go the other way, from emit through the subscribed
 * callbacks to the follower's connection. Other threads work on FakeApp while the test reads it,
 * so one mutex covers its state, and tests wait with eventually before relying on a change.
 */
#include "kelvo/host/ipc_socket_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "kelvo/base/json_raw.h"
#include "kelvo/base/json_text.h"
#include "kelvo/host/ipc_channel.h"
#include "kelvo/host/ipc_socket_client.h"

namespace kelvo::host {
namespace {

using json = kelvo::Json;
using namespace std::chrono_literals;

// Windows "main" and "hud" of a fake application: "echo" answers its
// arguments, "later" keeps its sink for the test to answer, "stream" keeps
// its sink and its caller's channels too, "throw" breaks; "echo_text" answers as
// "echo" does, with its reply already written as JSON text.
class FakeApp {
 public:
  // Throws before the sink is used or the lock taken, so the caller is left with an unanswered
  // request and an exception. The held commands return without replying, which keeps the call
  // pending until answer_held.
  void invoke(IpcRequest request, IpcReplySink sink) {
    if (request.command == "throw") throw std::runtime_error("handler broke");
    if (request.command == "later" || request.command == "stream") {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(sink));
      // Pushed under the same lock as the sink, so a test that has seen held_count() reach 1 can
      // already use channels_ index 0.
      if (request.command == "stream") channels_.push_back(request.channels);
      return;
    }
    json echoed = {
        {"window", request.window_label}, {"url", request.page_url}, {"args", *request.args}};
    // Swaps the tree for its own serialised text, so the server has to splice ready-made JSON into
    // the reply instead of walking a tree.
    if (request.command == "echo_text") echoed = raw_json(to_json_text(echoed));
    sink(IpcReply{true, std::make_shared<const json>(std::move(echoed))});
  }

  // The returned subscription carries no pointer, only a deleter that erases this key, so dropping
  // it is what unsubscribes. The deleter captures `this`, so the FakeApp must outlive the
  // subscriptions it hands out.
  WindowEventSubscription subscribe(const std::string& label, WindowEventCallback callback) {
    std::lock_guard lock(mutex_);
    int key = next_key_++;
    subscribers_[label][key] = std::move(callback);
    return WindowEventSubscription(nullptr, [this, label, key](void*) {
      std::lock_guard lock(mutex_);
      subscribers_[label].erase(key);
    });
  }

  // Copies the callbacks under the lock and calls them after releasing it. A callback that blocks,
  // or that leads to an unsubscribe, therefore cannot deadlock on mutex_; in return, a callback
  // may still run just after its subscription was erased.
  void emit(const std::string& label, const std::string& event, const json& payload) {
    std::vector<WindowEventCallback> callbacks;
    {
      std::lock_guard lock(mutex_);
      for (auto& [key, callback] : subscribers_[label]) callbacks.push_back(callback);
    }
    for (auto& callback : callbacks) callback(event, payload);
  }

  std::size_t subscriber_count(const std::string& label) {
    std::lock_guard lock(mutex_);
    return subscribers_[label].size();
  }

  std::size_t held_count() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

  // Sends on the channel `channel` of the call that "stream" holds at `index`.
  bool send_on(std::size_t index, const std::string& channel, const json& message) {
    std::shared_ptr<IpcChannelSink> sink;
    {
      std::lock_guard lock(mutex_);
      // `at` throws when no "stream" call has reached this index, so wait for held_count() first.
      // The shared_ptr copy keeps the sink alive once the lock is gone.
      sink = channels_.at(index);
    }
    return sink != nullptr && sink->send(channel, message.dump());
  }

  // Answers the calls held at this moment with the same value and leaves held_ empty, so
  // held_count() starts again from zero. channels_ is left alone, which lets send_on still use a
  // call's channels after its reply.
  void answer_held(const json& value) {
    std::vector<IpcReplySink> sinks;
    {
      std::lock_guard lock(mutex_);
      // Swapping takes the whole batch in one step; the sinks then run without the lock, so calls
      // that arrive meanwhile can be held for the next batch.
      sinks.swap(held_);
    }
    for (auto& sink : sinks) sink(IpcReply{true, std::make_shared<const json>(value)});
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::map<int, WindowEventCallback>> subscribers_;
  std::vector<IpcReplySink> held_;
  std::vector<std::shared_ptr<IpcChannelSink>> channels_;
  int next_key_ = 0;
};

// Waits for something another thread does; the bound only keeps a broken
// build from hanging.
template <class F>
bool eventually(F condition) {
  // 2000 rounds of 5 ms give the condition at least 10 seconds, and the final check covers a
  // change during the last sleep.
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// The holds a server takes through `hold_back`, counted.
struct Holds {
  // Goes up when a hold is made and down when its last owner lets go. It is atomic because the
  // test polls it while other threads take and drop holds.
  std::atomic<int> live{0};
  std::function<std::shared_ptr<void>()> maker() {
    return [this] {
      ++live;
      // A shared_ptr built from nullptr with a deleter still runs that deleter, so no object is
      // needed to count the release. Both lambdas point at this Holds, which must outlive them.
      return std::shared_ptr<void>(nullptr, [this](void*) { --live; });
    };
  }
};

class IpcSocketServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into the buffer, so this has to be a writable array. The
    // short path also leaves room for the socket path, whose length sockaddr_un limits.
    char pattern[] = "/tmp/kelvo-ipc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The server goes first, while its directory and FakeApp still exist: stopping it removes the
    // socket file and ends its subscriptions.
    server_.reset();
    std::filesystem::remove_all(root_);
  }

  // SetUp does not create "run", so in most tests the server has to make the directory itself.
  std::filesystem::path socket_path() const { return root_ / "run" / "ipc.sock"; }

  // Builds a fresh set for each call, so a test can change one option before start(). The lambdas
  // reach app_ through the fixture, which therefore has to outlive the server.
  IpcSocketOptions options() {
    IpcSocketOptions o;
    o.socket_path = socket_path();
    o.invoke = [this](IpcRequest r, IpcReplySink s) { app_->invoke(std::move(r), std::move(s)); };
    o.subscribe = [this](const std::string& l, WindowEventCallback c) {
      return app_->subscribe(l, std::move(c));
    };
    o.window_exists = [](const std::string& l) { return l == "main" || l == "hud"; };
    return o;
  }

  void start(IpcSocketOptions o) {
    auto started = IpcSocketServer::start(std::move(o));
    // A fatal assertion only leaves this helper, not the test that called it.
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(started).value();
  }

  IpcSocketClient client() {
    auto c = IpcSocketClient::connect(socket_path());
    EXPECT_TRUE(c) << c.error();
    return std::move(c).value();
  }

  // Takes whichever line comes next, be it a reply, an event or a channel message, so its callers
  // also check order. A failed read is recorded and gives a null value.
  json next_json(IpcSocketClient& c) {
    auto line = c.read_line(10s);
    EXPECT_TRUE(line) << line.error();
    return line ? json::parse(*line) : json();
  }

  // Emits to "main", as a child's reader does, until the server holds the
  // producers back (within a loose bound: the socket's own buffer takes
  // some first); answers how many events went out.
  std::size_t emit_until_held(const Holds& holds) {
    const std::string text(1000, 'x');
    // The cap allows for the server's backlog plus 16777216 bytes that the socket may absorb,
    // which is 16777 more events at 1000 bytes each. Without it, a server that takes no hold would
    // keep this loop running for ever.
    const std::size_t most = (IpcSocketServer::kBacklogBytes + (16 << 20)) / text.size();
    std::size_t sent = 0;
    while (holds.live == 0 && sent < most) app_->emit("main", "e", {{"n", sent++}, {"text", text}});
    return sent;
  }

  std::filesystem::path root_;
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  // Declared after app_, so it is destroyed first even if TearDown did not reset it.
  std::unique_ptr<IpcSocketServer> server_;
};

TEST_F(IpcSocketServerTest, CallReachesTheInvokeHandlerAsThatWindowsPage) {
  start(options());
  auto c = client();
  auto reply = c.call("hud", "echo", {{"x", 1}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(
      *reply,
      json({{"id", 1},
            {"ok", true},
            {"result", {{"window", "hud"}, {"url", kIpcSocketPageUrl}, {"args", {{"x", 1}}}}}}));

  // An unknown window is an ordinary reply with ok false, so the call itself succeeds. The client
  // numbers its calls from 1, which makes this one id 2.
  auto unknown = c.call("nowhere", "echo", json::object());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, json({{"id", 2}, {"ok", false}, {"error", "window not found: nowhere"}}));
}

// The client's request is the text of one tree of the whole call, bytes that
// are not UTF-8 repaired as everywhere else.
TEST_F(IpcSocketServerTest, ACallsArgumentsArriveAsTheClientHeldThem) {
  start(options());
  auto c = client();
  // The lone \xff is not valid UTF-8, while \xc3\xa9 is. The check below expects the first to
  // become U+FFFD, bytes ef bf bd, and the second to pass unchanged.
  const json args = {{"query", std::string("caf\xc3\xa9 \xff")},
                     {"rows", {{{"objectId", "a\"b"}, {"score", 0.5}}, json::array()}},
                     {"empty", json::object()},
                     {"n", -3}};
  auto reply = c.call("main", "echo", args);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["result"]["args"], json::parse(dump_lossy(args)));
  EXPECT_EQ((*reply)["result"]["args"]["query"], "caf\xc3\xa9 \xef\xbf\xbd");
  auto subscribed = c.subscribe("main");
  ASSERT_TRUE(subscribed) << subscribed.error();
  // Subscribing draws on the same id counter as calls, hence id 2 after the one call above.
  EXPECT_EQ(*subscribed, json({{"id", 2}, {"ok", true}, {"result", nullptr}}));
}

// A reply written as text reaches the client as the same bytes as the tree
// it was written from: escapes, repaired bytes, numbers and key order.
TEST_F(IpcSocketServerTest, AReplyAlreadyWrittenAsTextLeavesAsTheTreeWould) {
  start(options());
  auto c = client();
  const std::string args =
      R"({"z":1,"a":[0.1,-0.0,3.0,1e21,-7],"s":"q\"\\\u0001\n\u00e9\ud83d\ude00","e":{}})";
  // Writes the request by hand so that the client does not reformat the arguments. The echoed tree
  // leaves out the command name, so the replies to "echo" and "echo_text" can be compared as whole
  // lines.
  auto line_of = [&](const std::string& command) {
    EXPECT_TRUE(c.send_line(R"({"id":["x",1],"window":"hud","command":")" + command +
                            R"(","args":)" + args + "}"));
    auto line = c.read_line(10s);
    EXPECT_TRUE(line) << line.error();
    return line ? *line : std::string();
  };
  const std::string tree = line_of("echo");
  EXPECT_EQ(line_of("echo_text"), tree);
  // Comparing the two replies alone would miss a change made to both, so one is also checked
  // against what was sent.
  EXPECT_EQ(json::parse(tree)["result"]["args"], json::parse(args));
}

TEST_F(IpcSocketServerTest, MalformedLinesGetAnErrorAndTheConnectionStaysUsable) {
  start(options());
  auto c = client();
  // Three ways to fail: text that is not JSON, JSON that is not an object, and an object without a
  // command. Each is answered on the same connection, which then still serves a good call.
  for (std::string bad : {"{oops", "42", R"({"id":9,"window":"main"})"}) {
    ASSERT_TRUE(c.send_line(bad));
    auto reply = next_json(c);
    EXPECT_FALSE(reply["ok"].get<bool>()) << bad;
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("invalid request: ")) << bad;
  }
  auto good = c.call("main", "echo", json::object());
  ASSERT_TRUE(good);
  EXPECT_EQ((*good)["ok"], true);
}

// A call followed by a NUL and more bytes is a line that is not JSON: it is
// refused as one, and the call in it never runs.
TEST_F(IpcSocketServerTest, ALineHoldingANulIsRefusedAndRunsNothing) {
  using namespace std::string_literals;
  start(options());
  auto c = client();
  const std::string held = R"({"id":1,"window":"main","command":"later"})";
  // The s suffix makes std::string literals that keep the NUL; a plain literal would end at it.
  // The NUL stands after a full call, between two calls, before one and inside the arguments, so a
  // parser that stops at it would accept some of these lines.
  for (const std::string& line :
       {held + "\0"s, held + "\0any bytes"s, held + "\0"s + held, "\0"s + held,
        R"({"id":1,"window":"main","command":"later","args":{"a":[1)" + "\0"s + "]}}"}) {
    ASSERT_TRUE(c.send_line(line));
    auto reply = c.read_line(10s);
    ASSERT_TRUE(reply) << reply.error();
    // The id is null although most of these lines hold a readable id of 1, since nothing is taken
    // from a line that fails as a whole.
    EXPECT_EQ(*reply, R"({"id":null,"ok":false,"error":"invalid request: the line is not JSON"})")
        << ::testing::PrintToString(line);
  }
  auto good = c.call("main", "echo", json::object());
  ASSERT_TRUE(good);
  EXPECT_EQ((*good)["ok"], true);
  // "later" would have left its sink in held_, so zero shows that no refused line reached invoke.
  EXPECT_EQ(app_->held_count(), 0u);
}

TEST_F(IpcSocketServerTest, LinesSpanningReadsAndLinesSharingOneAreEachAnswered) {
  start(options());
  auto c = client();
  // 300 * 1024 is 307200 bytes in a single argument, meant to be too much for one read, so the
  // server has to join the pieces before parsing.
  const std::string big(300 * 1024, 'b');
  auto reply = c.call("main", "echo", {{"big", big}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result"]["args"]["big"], big);

  // The newline between the literals puts two requests into one send, and the replies are expected
  // in the order of the requests.
  ASSERT_TRUE(c.send_line(R"({"id":"x","window":"main","command":"echo"})"
                          "\n"
                          R"({"id":"y","window":"main","command":"echo"})"));
  EXPECT_EQ(next_json(c)["id"], "x");
  EXPECT_EQ(next_json(c)["id"], "y");
}

TEST_F(IpcSocketServerTest, BlankLinesAreSkippedAndCarriageReturnsIgnored) {
  start(options());
  auto c = client();
  // Spaces and a carriage return count as blank and get no reply. An error reply here would be
  // read first below and fail the check for id "a".
  ASSERT_TRUE(c.send_line("   \r"));
  ASSERT_TRUE(c.send_line(R"({"id":"a","window":"main","command":"echo"})"
                          "\r"));
  auto reply = next_json(c);
  EXPECT_EQ(reply["id"], "a");
  EXPECT_TRUE(reply["ok"].get<bool>());
}

TEST_F(IpcSocketServerTest, SubscribedConnectionReceivesThatWindowsEventsOnly) {
  start(options());
  auto follower = client();
  auto subscribed = follower.subscribe("main");
  ASSERT_TRUE(subscribed);
  EXPECT_EQ((*subscribed)["ok"], true);
  // Sent before the "main" event on purpose: if it leaked through, it would be the first line the
  // follower reads.
  app_->emit("hud", "not-for-us", 1);
  app_->emit("main", "kelvo:deep-link", "kelvo://x");
  EXPECT_EQ(next_json(follower),
            json({{"event", "kelvo:deep-link"}, {"window", "main"}, {"payload", "kelvo://x"}}));

  auto refused = follower.subscribe("nowhere");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["ok"], false);
}

TEST_F(IpcSocketServerTest, DisconnectingFollowerUnsubscribes) {
  start(options());
  {
    auto follower = client();
    ASSERT_TRUE(follower.subscribe("main"));
    EXPECT_EQ(app_->subscriber_count("main"), 1u);
  }
  // The follower's socket closes at the end of the scope above, but the server notices in its own
  // time, so both counts are polled.
  EXPECT_TRUE(eventually([&] { return app_->subscriber_count("main") == 0; }));
  EXPECT_TRUE(eventually([&] { return server_->connection_count() == 0; }));
}

TEST_F(IpcSocketServerTest, ChannelMessagesReachTheCallingConnectionInOrderBeforeTheReply) {
  start(options());
  auto follower = client();
  ASSERT_TRUE(follower.send_line(R"({"id":"f","subscribe":"main"})"));
  EXPECT_EQ(next_json(follower)["ok"], true);

  auto caller = client();
  // Sent as a raw line because call() would wait for a reply that "stream" withholds until
  // answer_held.
  ASSERT_TRUE(caller.send_line(
      R"({"id":7,"window":"main","command":"stream","args":{"onEvent":"run-1"}})"));
  ASSERT_TRUE(eventually([&] { return app_->held_count() == 1; }));
  const std::vector<json> messages = {{{"type", "text_delta"}, {"delta", "Hel"}},
                                      {{"type", "text_delta"}, {"delta", "lo"}},
                                      json::array({1, nullptr, "two"}),
                                      {{"type", "completed"}}};
  for (const auto& message : messages) EXPECT_TRUE(app_->send_on(0, "run-1", message));
  app_->answer_held(nullptr);

  // The messages were sent before the reply was given, so they must be read in that order, with
  // the reply last.
  for (const auto& message : messages)
    EXPECT_EQ(next_json(caller), json({{"channel", "run-1"}, {"message", message}}));
  EXPECT_EQ(next_json(caller), json({{"id", 7}, {"ok", true}, {"result", nullptr}}));
  // A message sent after the reply still comes; the client's calls step over it.
  EXPECT_TRUE(app_->send_on(0, "run-1", "late"));
  auto after = caller.call("main", "echo", json::object());
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["ok"], true) << after->dump();

  // The follower of the window sees none of them: a channel is its caller's own.
  auto echo = follower.call("main", "echo", json::object());
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ((*echo)["ok"], true);
}

TEST_F(IpcSocketServerTest, SendingOnAChannelFailsOnceItsConnectionIsGone) {
  start(options());
  {
    auto caller = client();
    ASSERT_TRUE(caller.send_line(R"({"id":1,"window":"main","command":"stream","args":{}})"));
    ASSERT_TRUE(eventually([&] { return app_->held_count() == 1; }));
    EXPECT_TRUE(app_->send_on(0, "c", "first"));
    EXPECT_EQ(next_json(caller), json({{"channel", "c"}, {"message", "first"}}));
  }
  // Sends may still succeed until the server has seen the disconnect, so this repeats until one is
  // refused.
  EXPECT_TRUE(eventually([&] { return !app_->send_on(0, "c", "lost"); }));
  server_.reset();
  // FakeApp still owns the channel sink after the server is destroyed, so the sink must report
  // failure without reaching for the server.
  EXPECT_FALSE(app_->send_on(0, "c", "after the server"));
}

TEST_F(IpcSocketServerTest, LateReplyToAClientThatLeftIsDropped) {
  start(options());
  {
    auto c = client();
    ASSERT_TRUE(c.send_line(R"({"id":1,"window":"main","command":"later"})"));
    ASSERT_TRUE(eventually([&] { return app_->held_count() == 1; }));
  }
  // Waits until the connection is really gone; otherwise the answer could still be written to it
  // and the test would not cover a late reply.
  ASSERT_TRUE(eventually([&] { return server_->connection_count() == 0; }));
  app_->answer_held("too late");

  auto next = client();
  auto reply = next.call("main", "echo", json::object());
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true);
}

TEST_F(IpcSocketServerTest, ClientThatStopsSendingStillGetsItsReplies) {
  start(options());
  auto c = client();
  ASSERT_TRUE(c.send_line(R"({"id":1,"window":"main","command":"later"})"));
  // Closes only the sending half while the call is unanswered. The server reads end of input but
  // must keep the connection until the pending reply has gone out.
  c.shutdown_sending();
  ASSERT_TRUE(eventually([&] { return app_->held_count() == 1; }));
  app_->answer_held("done");
  EXPECT_EQ(next_json(c), json({{"id", 1}, {"ok", true}, {"result", "done"}}));
  EXPECT_FALSE(c.read_line(10s));  // then the server closes
}

TEST_F(IpcSocketServerTest, HandlerThatThrowsStillAnswers) {
  start(options());
  auto c = client();
  auto reply = c.call("main", "throw", json::object());
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], false);
  // The sink was never called, so this reply comes from the server, which puts the exception's
  // text after its own prefix.
  EXPECT_EQ((*reply)["error"], "the call failed: handler broke");
}

TEST_F(IpcSocketServerTest, ACallerWithTooManyCallsUnansweredIsReadNoFurther) {
  start(options());
  auto c = client();
  const std::size_t limit = IpcSocketServer::kMaxPendingCalls;
  std::string lines;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // Queues ten calls more than the limit in a single send. The newline goes before each line
  // except the first, so no blank line is added.
  for (std::size_t id = 0; id < limit + 10; ++id)
    lines += (id ? "\n" : "") + json({{"id", id}, {"window", "main"}, {"command", "later"}}).dump();
#pragma GCC diagnostic pop
  ASSERT_TRUE(c.send_line(lines));
  ASSERT_TRUE(eventually([&] { return app_->held_count() == limit; }));
  // Gives an eleventh-hour call time to slip through, so that the unchanged count below means
  // reading has stopped and is not just slow.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(app_->held_count(), limit);
  app_->answer_held("first");
  // Answering the first batch frees the pending slots, so the server reads on and the remaining
  // ten calls arrive.
  ASSERT_TRUE(eventually([&] { return app_->held_count() == 10; }));
  app_->answer_held("second");
  // Reads limit + 10 replies and needs as many different ids, so a lost or repeated reply shows up
  // whatever the order.
  std::set<std::size_t> answered;
  for (std::size_t n = 0; n < limit + 10; ++n)
    answered.insert(next_json(c)["id"].get<std::size_t>());
  EXPECT_EQ(answered.size(), limit + 10);
}

// The producer (a child's reader) waits while the follower is behind; the
// follower still gets every event, in order.
TEST_F(IpcSocketServerTest, AFollowerThatFallsBehindHoldsProducersBackUntilItCatchesUp) {
  Holds holds;
  auto o = options();
  o.hold_back = holds.maker();
  start(std::move(o));
  auto follower = client();
  ASSERT_TRUE(follower.subscribe("main"));
  auto caller = client();  // not subscribed: its replies hold nothing back
  // This reply is larger than the backlog limit by itself, yet must take no hold, because holds
  // are for event followers.
  ASSERT_TRUE(caller.call("main", "echo",
                          {{"big", std::string(IpcSocketServer::kBacklogBytes + 1024, 'b')}}));
  EXPECT_EQ(holds.live, 0);

  const std::size_t sent = emit_until_held(holds);
  ASSERT_EQ(holds.live, 1);
  // Dividing by 1100, a little more than a line's size, gives a count that stays under the backlog
  // limit. Passing it shows that the hold did not come too early.
  EXPECT_GT(sent, IpcSocketServer::kBacklogBytes / 1100);  // event lines of some 1040 bytes
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(holds.live, 1);
  // Reading every n from 0 to sent - 1 proves that nothing was dropped or reordered during the
  // hold, and it also drains the backlog so that the hold can end.
  for (std::size_t n = 0; n < sent; ++n) ASSERT_EQ(next_json(follower)["payload"]["n"], n);
  EXPECT_TRUE(eventually([&] { return holds.live == 0; }));
  EXPECT_EQ(server_->connection_count(), 2u);
}

TEST_F(IpcSocketServerTest, AFollowerThatStopsReadingForGoodIsDroppedAfterTheStallLimit) {
  Holds holds;
  auto o = options();
  o.hold_back = holds.maker();
  start(std::move(o));
  auto stalled = client();
  ASSERT_TRUE(stalled.subscribe("main"));
  emit_until_held(holds);
  ASSERT_EQ(holds.live, 1);
  const auto held_at = std::chrono::steady_clock::now();
  // Waits for the server to give up by itself; the extra 10 seconds only bound the test if it
  // never does.
  while (holds.live > 0 &&
         std::chrono::steady_clock::now() - held_at < IpcSocketServer::kStallLimit + 10s)
    std::this_thread::sleep_for(10ms);
  const auto waited = std::chrono::steady_clock::now() - held_at;
  EXPECT_EQ(holds.live, 0);
  // Its stall counts from the last byte it took, just before the hold.
  EXPECT_GT(waited, IpcSocketServer::kStallLimit - 1s);
  // The client is still open here, so a count of zero means that the server ended the connection
  // and, with it, the subscription.
  EXPECT_TRUE(eventually([&] { return server_->connection_count() == 0; }));
  EXPECT_TRUE(eventually([&] { return app_->subscriber_count("main") == 0; }));
}

TEST_F(IpcSocketServerTest, OverlongLineIsRefusedAndEndsTheConnection) {
  start(options());
  auto c = client();
  std::string huge(IpcSocketServer::kMaxLineBytes + 1024, 'x');
  // The server may close while the tail is still being sent.
  (void)c.send_line(huge);
  auto reply = next_json(c);
  EXPECT_EQ(reply["error"], "invalid request: the line is longer than the limit");
  EXPECT_FALSE(c.read_line(10s));
}

TEST_F(IpcSocketServerTest, RefusedPeerIsToldAndDisconnected) {
  auto o = options();
  std::atomic<uid_t> seen{12345};
  o.peer_allowed = [&](uid_t uid) {
    seen = uid;
    return false;
  };
  start(std::move(o));
  auto c = client();
  // The client has sent nothing, so the refusal comes on connecting and carries a null id.
  EXPECT_EQ(next_json(c),
            json({{"id", nullptr}, {"ok", false}, {"error", "invalid request: peer refused"}}));
  EXPECT_FALSE(c.read_line(10s));
  // Client and server run in the same process, so the peer's uid must be this process's effective
  // uid.
  EXPECT_EQ(seen.load(), ::geteuid());
  EXPECT_EQ(app_->held_count(), 0u);
}

TEST_F(IpcSocketServerTest, DirectoryAndSocketArePrivate) {
  // Makes the directory beforehand with looser permissions, so the test shows that the server
  // tightens an existing directory to 0700 and does not only create new ones that way.
  std::filesystem::create_directories(socket_path().parent_path());
  ::chmod(socket_path().parent_path().c_str(), 0755);
  start(options());
  struct stat dir {
  }, sock{};
  ASSERT_EQ(::stat(socket_path().parent_path().c_str(), &dir), 0);
  ASSERT_EQ(::stat(socket_path().c_str(), &sock), 0);
  // The mask drops the file type bits from st_mode and keeps the permission, setuid, setgid and
  // sticky bits.
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  EXPECT_TRUE(S_ISSOCK(sock.st_mode));
  EXPECT_EQ(sock.st_mode & 07777, 0600u);

  server_.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
}

TEST_F(IpcSocketServerTest, StaleSocketIsReplacedButALiveOneOrAFileIsNot) {
  // A socket left behind by a crashed process: bound, never listened on.
  std::filesystem::create_directories(socket_path().parent_path());
  // Binding creates the socket file, and closing the descriptor does not remove it, so the path
  // exists with nobody listening.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);

  start(options());
  // The first server now listens on the path, so this start must fail with InUse and leave that
  // server in place.
  auto second = IpcSocketServer::start(options());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().variant(), HostError::Variant::InUse);
  EXPECT_NE(second.error().message().find("another server"), std::string::npos)
      << second.error().message();

  auto o = options();
  // A regular file at the socket path must make the start fail and must still be there afterwards.
  o.socket_path = root_ / "run" / "plain-file";
  std::ofstream(o.socket_path) << "keep me";
  auto on_file = IpcSocketServer::start(std::move(o));
  ASSERT_FALSE(on_file);
  EXPECT_TRUE(std::filesystem::exists(root_ / "run" / "plain-file"));
}

// Producers on other threads racing the server's stop: none of them may hold
// a connection past the io_context it belongs to.
TEST_F(IpcSocketServerTest, EventsAndRepliesRacingTheServersStopAreSafe) {
  // Each round needs held_ to be empty at its start, since it waits for exactly 8 calls. The
  // producer's answer_held empties it, and the join makes sure this has happened before the next
  // round.
  for (int round = 0; round < 200; ++round) {
    start(options());
    auto c = client();
    ASSERT_TRUE(c.subscribe("main"));
    for (int id = 0; id < 8; ++id)
      ASSERT_TRUE(
          c.send_line(R"({"id":)" + std::to_string(id) + R"(,"window":"main","command":"later"})"));
    ASSERT_TRUE(eventually([&] { return app_->held_count() == 8; }));
    std::atomic<bool> done{false};
    std::thread producer([&] {
      app_->answer_held("racing");
      while (!done) app_->emit("main", "e", round);
    });
    server_.reset();
    // Set only after the stop has finished, so the producer keeps emitting before, during and
    // after it.
    done = true;
    producer.join();
  }
}

TEST_F(IpcSocketServerTest, ReplyAfterTheServerStoppedIsSafe) {
  start(options());
  auto c = client();
  ASSERT_TRUE(c.send_line(R"({"id":1,"window":"main","command":"later"})"));
  ASSERT_TRUE(eventually([&] { return app_->held_count() == 1; }));
  server_.reset();
  // The sink outlives the server inside FakeApp, so calling it now must do nothing, and the client
  // just finds its connection closed.
  app_->answer_held("nobody listens");
  EXPECT_FALSE(c.read_line(10s));
}

}  // namespace
}  // namespace kelvo::host
