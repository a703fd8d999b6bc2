/*
 * Tests how the supervisor connects, restarts, calls and reports status, with fake servers and
 * manual time, so that minutes of backoff pass at once. One `FakeServers` object holds the
 * switches and counters that the factory and its transports share, and a test steers the
 * connections through it. A fake transport queues its answer on `send` and hands it out on `recv`;
 * with nothing queued, the read parks until it is cancelled or the test ends the output. The loop
 * must be run until idle, by `settle` or `advance`, before results and events are looked at.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>

#include "kelvo/host/await_callback.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/mcp/supervisor.h"

namespace kelvo::mcp {
namespace {

using namespace std::chrono_literals;
using Received = Expected<std::optional<std::string>, McpClientError>;

// What the fake servers do; shared by every connection the factory opens.
struct FakeServers {
  bool refuse = false;  // connect fails at once
  bool silent_handshake = false;
  bool hang_calls = false;   // tools/call is never answered
  bool break_calls = false;  // tools/call fails as a dead transport does
  int connects = 0;
  std::function<void()> end_current;  // the open connection's end, as a child exiting
  // A read parked in a fake is owned by its own cancel step, which its task
  // holds: when the servers go, each parked read is dropped, ending its task.
  std::vector<std::weak_ptr<host::Completion<Received>>> parked_reads;
  // A count and not a flag: a transport remembers the count at its creation, so an end closes the
  // transports that exist and leaves later ones open.
  int output_ends = 0;
  // What a child's exit does to reading its output, now and later: nothing more comes.
  void end_output() {
    // Counted first, so that a read begun later ends too. Each parked completion is taken out of
    // its slot before being called, so that a later cancel finds the slot empty and can't complete
    // it twice.
    ++output_ends;
    for (const auto& weak : parked_reads)
      if (auto read = weak.lock(); read && *read) std::exchange(*read, nullptr)(std::nullopt);
  }
  ~FakeServers() {
    for (const auto& weak : parked_reads)
      if (auto read = weak.lock()) *read = nullptr;
  }
};

class FakeTransport final : public Transport {
 public:
  explicit FakeTransport(FakeServers& servers)
      : servers_(servers), output_ends_(servers.output_ends) {}

  boost::asio::awaitable<Expected<void, McpClientError>> send(std::string message) override {
    const auto request = kelvo::Json::parse(message);
    if (!request.contains("id")) co_return Expected<void, McpClientError>{};
    const auto method = request["method"].get<std::string>();
    if (method == "tools/call" && servers_.break_calls)
      co_return Unexpected(McpClientError::io("Broken pipe"));
    // The request counts as sent, but no reply is queued, so the following read parks.
    if ((method == "tools/call" && servers_.hang_calls) ||
        (method == "initialize" && servers_.silent_handshake))
      co_return Expected<void, McpClientError>{};
    kelvo::Json result = kelvo::Json::object();
    if (method == "tools/list")
      result = kelvo::Json::parse(
          R"({"tools":[{"name":"a","inputSchema":{}},{"name":"b","inputSchema":{}}]})");
    // The arguments come back as the content, which lets a test check that they arrived.
    if (method == "tools/call") result = {{"content", request["params"]["arguments"]}};
    replies_.push_back(kelvo::Json{{"id", request["id"]}, {"result", result}}.dump());
    co_return Expected<void, McpClientError>{};
  }

  boost::asio::awaitable<Received> recv() override {
    // Checked before the queue, so a reply not yet read is lost with the child.
    if (servers_.output_ends > output_ends_) co_return Received(std::nullopt);
    if (!replies_.empty()) {
      auto next = std::move(replies_.front());
      replies_.pop_front();
      co_return Received(std::optional<std::string>(std::move(next)));
    }
    // The slot lives as long as this read and its callbacks; `FakeServers` keeps only a weak
    // pointer, so finished reads are skipped.
    auto parked = std::make_shared<host::Completion<Received>>();
    servers_.parked_reads.push_back(parked);
    auto waiting = host::await_callback<Received>(
        [parked](host::Completion<Received> done) { *parked = std::move(done); },
        [parked] {
          if (*parked) (*parked)(Unexpected(McpClientError::transport("cancelled")));
        });
    auto got = co_await std::move(waiting);
    co_return got;
  }

  boost::asio::awaitable<Expected<void, McpClientError>> close() override {
    co_return Expected<void, McpClientError>{};
  }
  // Each new connection replaces the callback in `end_current`; a test that wants the old one must
  // copy it before the reconnection.
  void notify_on_end(std::function<void()> on_end) override { servers_.end_current = on_end; }

 private:
  FakeServers& servers_;
  const int output_ends_;
  std::deque<std::string> replies_;
};

class FakeFactory final : public TransportFactory {
 public:
  explicit FakeFactory(FakeServers& servers) : servers_(servers) {}
  boost::asio::awaitable<Expected<std::unique_ptr<Transport>, McpClientError>> connect(
      McpTransportSpec) override {
    ++servers_.connects;
    if (servers_.refuse) co_return Unexpected(McpClientError::transport("connection refused"));
    co_return std::unique_ptr<Transport>(std::make_unique<FakeTransport>(servers_));
  }

 private:
  FakeServers& servers_;
};

class IoSpawner final : public host::CoroutineSpawner {
 public:
  explicit IoSpawner(boost::asio::io_context& io) : io_(io) {}
  void spawn(boost::asio::awaitable<void> task) override {
    boost::asio::co_spawn(io_, std::move(task), boost::asio::detached);
  }

 private:
  boost::asio::io_context& io_;
};

// Everything runs on the test's thread: the io_context is run until idle
// after each step, and time moves only when the test advances it.
class SupervisorTest : public ::testing::Test {
 protected:
  // An io_context that has run out of work stays stopped until it is restarted, and a handler may
  // post more, so this polls until a whole pass runs nothing.
  void settle() {
    io.restart();
    while (io.poll() > 0) io.restart();
  }
  void advance(std::chrono::nanoseconds by) {
    // Step through, so that timers set by what a due timer wakes fire in time.
    for (auto left = by; left > 0ns;) {
      // An advance of 120 ms goes in steps of 50, 50 and 20. A timer set by a woken task therefore
      // starts at most one step late.
      const auto step = std::min<std::chrono::nanoseconds>(left, 50ms);
      timers.advance(step);
      settle();
      left -= step;
    }
  }
  // The events received since the last call, "status:count" each.
  std::vector<std::string> drain_events() {
    settle();
    return std::exchange(events, {});
  }
  // One receiver for the whole test, as the status forwarder has.
  void listen() {
    // The lambda is passed without being called: `co_spawn` then keeps it, and the `this` it
    // captured, alive for as long as the coroutine runs.
    boost::asio::co_spawn(
        io,
        [this]() -> boost::asio::awaitable<void> {
          for (;;) {
            auto receiving = receiver.recv();
            auto next = co_await std::move(receiving);
            if (const auto* event = std::get_if<StatusEvent>(&next))
              events.push_back(std::string(to_string(event->status)) + ":" +
                               std::to_string(event->tools_count));
            else
              events.push_back("lagged");
          }
        },
        boost::asio::detached);
  }
  void SetUp() override { listen(); }
  // Each server stopped while the loop still runs, so every task ends at its
  // wait instead of being left parked in a fake when the loop goes.
  void TearDown() override {
    for (const auto& status : supervisor.statuses()) supervisor.disable(status.server_id);
    advance(1s);
  }

  template <class T>
  std::optional<T> start(boost::asio::awaitable<T> work, std::optional<T>& out) {
    // The result goes to `out`, captured by reference, so the caller's optional must live until
    // the work has ended; the return value is always empty. Work that waits for no timer or parked
    // read is done when this returns, and an `out` still empty means the work is waiting.
    boost::asio::co_spawn(
        io,
        [&, work = std::move(work)]() mutable -> boost::asio::awaitable<void> {
          auto value = co_await std::move(work);
          out.emplace(std::move(value));
        },
        boost::asio::detached);
    settle();
    return std::nullopt;
  }

  McpServerConfig config(std::string id = "srv") {
    return {std::move(id), "Server", StdioSpec{"fake", {}, {}, {}}};
  }

  boost::asio::io_context io;
  ManualClock clock;
  host::ManualTimerService timers{clock};
  IoSpawner spawner{io};
  // Must be declared before the supervisor, whose factory and transports refer to it, and after
  // the loop, whose tasks its destructor may end.
  FakeServers servers;
  McpSupervisor supervisor{std::make_shared<FakeFactory>(servers), RestartPolicy{}, timers,
                           spawner};
  // Subscribed before any server is enabled, so the first "starting" is seen.
  host::Broadcast<StatusEvent>::Receiver receiver = supervisor.subscribe_status();
  std::vector<std::string> events;
};

TEST_F(SupervisorTest, AServerThatCannotBeReachedIsGivenUpAfterThreeQuickAttempts) {
  servers.refuse = true;
  supervisor.enable(config());
  settle();
  EXPECT_EQ(drain_events(), (std::vector<std::string>{"starting:0"}));
  // The second attempt is due 500 ms after the first, the third 1 s after the second; its failure
  // is the third ending and the last.
  advance(499ms);
  EXPECT_EQ(drain_events(), std::vector<std::string>{});
  advance(1ms);
  EXPECT_EQ(drain_events(), (std::vector<std::string>{"starting:0"}));
  advance(1s);
  EXPECT_EQ(drain_events(), (std::vector<std::string>{"starting:0", "failed:0"}));
  EXPECT_EQ(servers.connects, 3);
  advance(60s);
  EXPECT_EQ(servers.connects, 3);  // nothing restarts a failed server
  EXPECT_EQ(supervisor.status("srv"), McpServerStatus::Failed);
}

TEST_F(SupervisorTest, OnlyEndingsInsideTheWindowCount) {
  struct Case {
    std::chrono::seconds apart;
    bool fails;
  };
  for (const auto& c : {Case{31s, false}, Case{29s, true}}) {
    supervisor.enable(config());
    settle();
    ASSERT_EQ(supervisor.status("srv"), McpServerStatus::Connected);
    for (int ending = 0; ending < 6 && supervisor.status("srv") != McpServerStatus::Failed;
         ++ending) {
      // The delays after the first two endings are 0.5 s and 1 s, so the third comes 2 * 29 + 1.5
      // = 59.5 s after the first, or 2 * 31 + 1.5 = 63.5 s; the window has to end between the two.
      advance(c.apart);
      servers.end_current();
      settle();
      // Waits out the backoff, so that the next round starts on a live connection whose end
      // callback is the new one.
      advance(restart_delay(RestartPolicy{}, ending));
    }
    EXPECT_EQ(supervisor.status("srv") == McpServerStatus::Failed, c.fails) << c.apart.count();
    supervisor.disable("srv");
    settle();
  }
}

TEST(RestartDelayTest, DoublesFromHalfASecondUpToThirtySeconds) {
  const RestartPolicy policy;
  std::vector<std::chrono::nanoseconds> delays;
  for (std::uint32_t attempt = 0; attempt < 9; ++attempt)
    delays.push_back(restart_delay(policy, attempt));
  // Attempt 5 gives 500 ms * 32 = 16 s; attempt 6 would give 32 s and is held at 30 s.
  EXPECT_EQ(delays,
            (std::vector<std::chrono::nanoseconds>{500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));
  // Doubling this start even twice passes the range of 64-bit nanoseconds, so the cap has to apply
  // before an overflow can spoil the delay.
  EXPECT_EQ(
      restart_delay(RestartPolicy{.initial_backoff = std::chrono::nanoseconds::max() / 2}, 12),
      RestartPolicy{}.max_backoff);
}

TEST_F(SupervisorTest, CallsReachTheConnectedServerAndDisableCutsThemOff) {
  std::optional<Expected<McpCallResult, McpClientError>> call;
  start(supervisor.call_tool("srv", "a", nullptr), call);
  EXPECT_EQ(call->error().display(), "transport error: server srv not connected");
  EXPECT_EQ(supervisor.list_tools("nope").error().display(),
            "transport error: unknown server: nope");
  // Disabling an unknown server must not create an entry for it.
  supervisor.disable("nope");
  EXPECT_EQ(supervisor.status("nope"), std::nullopt);

  supervisor.enable(config());
  settle();
  EXPECT_EQ(drain_events(), (std::vector<std::string>{"starting:0", "connected:2"}));
  call.reset();
  start(supervisor.call_tool("srv", "a", kelvo::Json{{"x", 1}}), call);
  ASSERT_TRUE(call && *call);
  EXPECT_EQ((*call)->content.dump(), R"({"x":1})");

  supervisor.disable("srv");
  EXPECT_EQ(supervisor.status("srv"), McpServerStatus::Disabled);
  call.reset();
  start(supervisor.call_tool("srv", "a", nullptr), call);
  EXPECT_EQ(call->error().display(), "transport error: server srv not connected");
  settle();
  EXPECT_EQ(drain_events(), (std::vector<std::string>{"disabled:2"}));
  EXPECT_EQ(supervisor.list_tools("srv").value().size(), 2u);  // the last listing stays
}

TEST_F(SupervisorTest, AHungCallTimesOutAndFreesTheServerForTheNext) {
  supervisor.enable(config());
  settle();
  servers.hang_calls = true;
  std::optional<Expected<McpCallResult, McpClientError>> hung, queued;
  start(supervisor.call_tool("srv", "a", nullptr), hung);
  start(supervisor.call_tool("srv", "a", nullptr), queued);
  advance(119s);
  EXPECT_FALSE(hung);
  // Switched off just before the limit of 120 s: the hung call was already sent and stays
  // unanswered, while the queued one is sent after it and gets its reply.
  servers.hang_calls = false;
  advance(1s);
  ASSERT_TRUE(hung);
  // Ids 1 and 2 went to initialize and tools/list.
  EXPECT_EQ(hung->error().display(), "timeout waiting for response to id=3");
  ASSERT_TRUE(queued);
  EXPECT_TRUE(*queued);
  EXPECT_EQ(supervisor.status("srv"), McpServerStatus::Connected);  // a time-out breaks nothing
}

TEST_F(SupervisorTest, ABrokenCallOrAnExitedServerReconnects) {
  supervisor.enable(config());
  settle();
  servers.break_calls = true;
  std::optional<Expected<McpCallResult, McpClientError>> call;
  start(supervisor.call_tool("srv", "a", nullptr), call);
  EXPECT_EQ(call->error().kind(), McpClientError::Kind::Io);
  servers.break_calls = false;
  advance(500ms);
  EXPECT_EQ(servers.connects, 2);
  servers.end_current();  // the child exits while nobody calls it
  settle();
  // The second ending doubles the delay, hence 1 s here against 500 ms above.
  advance(1s);
  EXPECT_EQ(servers.connects, 3);
  // "starting:2" shows that the last known tool count is kept while a server restarts.
  EXPECT_EQ(drain_events(), (std::vector<std::string>{"starting:0", "connected:2", "starting:2",
                                                      "connected:2", "starting:2", "connected:2"}));
}

// A child that dies during a call is seen by the call waiting on its output,
// by the call queued behind it and by the transport's end, in either order,
// the end even once the next connection is up. It is one ending all the
// same: one reconnection, after which calls reach the new server and its
// connection stays up.
TEST_F(SupervisorTest, ADeathDuringACallIsOneReconnection) {
  struct Case {
    const char* label;
    std::function<void()> die;
  };
  const Case cases[] = {
      {"the call hears it, then the end",
       [&] {
         servers.end_output();
         settle();
         servers.end_current();
       }},
      {"the end, then the call hears it",
       [&] {
         servers.end_current();
         settle();
         servers.end_output();
       }},
      {"both at once",
       [&] {
         servers.end_output();
         servers.end_current();
       }},
      {"the end once the next connection is up",
       [&] {
         // The callback is copied because the reconnection replaces `end_current`; calling the
         // copy afterwards delivers the end of a connection that is already gone.
         const auto old_end = servers.end_current;
         servers.end_output();
         advance(500ms);
         old_end();
       }},
  };
  int server = 0;
  for (const auto& c : cases) {
    // A new id for each case, so that endings of earlier cases don't count towards this server's
    // limit.
    const auto id = "srv" + std::to_string(++server);
    const int connects_before = servers.connects;
    supervisor.enable(config(id));
    settle();
    servers.hang_calls = true;
    std::optional<Expected<McpCallResult, McpClientError>> dying, queued, after;
    start(supervisor.call_tool(id, "a", nullptr), dying);
    start(supervisor.call_tool(id, "a", nullptr), queued);
    c.die();
    settle();
    ASSERT_TRUE(dying && queued) << c.label;
    EXPECT_EQ(dying->error().kind(), McpClientError::Kind::ServerExited) << c.label;
    EXPECT_EQ(queued->error().kind(), McpClientError::Kind::ServerExited) << c.label;
    servers.hang_calls = false;
    advance(500ms);
    EXPECT_EQ(supervisor.status(id), McpServerStatus::Connected) << c.label;
    start(supervisor.call_tool(id, "a", kelvo::Json{{"n", 2}}), after);
    ASSERT_TRUE(after) << c.label;
    EXPECT_TRUE(*after) << c.label << ": " << after->error().display();
    // Gives a second reconnection, or a wrong loss of the new connection, time to show: the
    // difference of 2 is the first connection and the one after the death.
    advance(60s);
    EXPECT_EQ(servers.connects - connects_before, 2) << c.label;
    EXPECT_EQ(drain_events(),
              (std::vector<std::string>{"starting:0", "connected:2", "starting:2", "connected:2"}))
        << c.label;
    supervisor.disable(id);
    settle();
    // Throws away the "disabled" event, which would otherwise open the next case's list.
    drain_events();
  }
}

// A call that finds the server reconnecting is refused, and leaves the next
// connection alone: only a death counts as an ending.
TEST_F(SupervisorTest, ACallWhileTheServerReconnectsLeavesTheNextConnectionUp) {
  supervisor.enable(config());
  settle();
  // From here until the 500 ms backoff has passed the server has no connection, which is where the
  // early call falls.
  servers.end_current();
  settle();
  std::optional<Expected<McpCallResult, McpClientError>> early, after;
  start(supervisor.call_tool("srv", "a", nullptr), early);
  EXPECT_EQ(early->error().display(), "transport error: server srv not connected");
  advance(500ms);
  advance(60s);
  EXPECT_EQ(servers.connects, 2);
  EXPECT_EQ(drain_events(),
            (std::vector<std::string>{"starting:0", "connected:2", "starting:2", "connected:2"}));
  start(supervisor.call_tool("srv", "a", nullptr), after);
  EXPECT_TRUE(after && *after);
}

TEST_F(SupervisorTest, WaitingForToolsEndsConnectedFailedOrAtTheLimit) {
  std::optional<Expected<std::vector<McpToolDescriptor>, McpClientError>> tools;
  start(supervisor.enable_and_wait_for_tools(config(), 10s), tools);
  advance(50ms);
  ASSERT_TRUE(tools && *tools);
  EXPECT_EQ((*tools)->size(), 2u);

  servers.silent_handshake = true;
  tools.reset();
  start(supervisor.enable_and_wait_for_tools(config("quiet"), 10s), tools);
  advance(10s);
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->error().display(), "transport error: server 'quiet' did not connect within 10s");
  // The handshake limit ends the attempt; the server keeps being retried.
  advance(20s);
  EXPECT_EQ(supervisor.status("quiet"), McpServerStatus::Starting);

  servers.silent_handshake = false;
  servers.refuse = true;
  tools.reset();
  start(supervisor.enable_and_wait_for_tools(config("down"), 10s), tools);
  // Three refused attempts take 0.5 + 1 = 1.5 s, so the failure is reported well before the 10 s
  // limit.
  advance(2s);
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->error().display(), "transport error: server 'down' failed to connect");
}

TEST_F(SupervisorTest, AReceiverThatFallsBehindLearnsHowManyItMissed) {
  auto slow = supervisor.subscribe_status();
  servers.refuse = true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // Each enable publishes one "starting"; time stands still, so no retry adds another. The first
  // event still held is that of "s6", so of the 70 events 64 were kept and those of s0 to s5 were
  // lost.
  for (int i = 0; i < 70; ++i) supervisor.enable(config("s" + std::to_string(i)));
#pragma GCC diagnostic pop
  settle();
  std::vector<std::string> seen;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          auto receiving = slow.recv();
          auto next = co_await std::move(receiving);
          const auto* lagged = std::get_if<host::BroadcastLagged>(&next);
          seen.push_back(lagged ? "missed " + std::to_string(lagged->missed)
                                : std::get<StatusEvent>(next).server_id);
        }
      },
      boost::asio::detached);
  settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"missed 6", "s6", "s7"}));
}

}  // namespace
}  // namespace kelvo::mcp
