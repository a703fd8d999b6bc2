#include "kelvo/event_bridge/event_bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inline_executor.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/log.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::event_bridge {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

struct Received {
  std::string window;
  std::string event;
  json payload;
};

// What one poll was answered, once it was.
struct PollResult {
  std::optional<json> events;
};

class EventBridgeTest : public ::testing::Test {
 protected:
  EventBridgeTest() {
    previous_sink_ = set_log_sink([this](const LogRecord& record) { logs.push_back(record); });
    state.manage(bus);
    for (const auto* label : {"main", "settings", "hud"}) {
      subscriptions.push_back(bus->subscribe_window(
          label, [this, label = std::string(label)](const std::string& event, const json& payload) {
            received.push_back({label, event, payload});
          }));
    }
  }
  ~EventBridgeTest() override { set_log_sink(previous_sink_); }

  void register_bridge() {
    bridge = std::make_shared<EventBridge>(
        bus, [this] { return labels; }, "main", timers, workers);
    state.manage(bridge);
  }

  std::shared_ptr<PollResult> poll() {
    auto result = std::make_shared<PollResult>();
    bridge->poll([result](std::vector<BridgeEvent> events) {
      ASSERT_FALSE(result->events) << "a poll was answered twice";
      result->events = json(std::move(events));
    });
    return result;
  }

  // The first poll switches the bridge to queue mode; it is then answered by
  // its time-out so later polls start from an empty queue.
  void connect_poller() {
    register_bridge();
    auto first = poll();
    timers->advance(kPollWait);
    ASSERT_EQ(first->events, json::array());
  }

  std::vector<std::string> windows_that_got(const std::string& event) const {
    std::vector<std::string> out;
    for (const auto& r : received)
      if (r.event == event) out.push_back(r.window);
    return out;
  }

  std::vector<std::string> messages(LogLevel level, const std::string& containing) const {
    std::vector<std::string> out;
    for (const auto& record : logs)
      if (record.level == level && record.message.find(containing) != std::string::npos)
        out.push_back(record.message);
    return out;
  }

  ManualClock clock;
  std::shared_ptr<host::ManualTimerService> timers =
      std::make_shared<host::ManualTimerService>(clock);
  testing::QueuedExecutor workers;
  std::shared_ptr<host::EventBus> bus = std::make_shared<host::EventBus>();
  std::vector<std::string> labels = {"hud", "main", "settings"};
  host::ManagedState state;
  std::shared_ptr<EventBridge> bridge;
  std::vector<host::EventSubscription> subscriptions;
  std::vector<Received> received;
  std::vector<LogRecord> logs;

 private:
  LogSink previous_sink_;
};

TEST_F(EventBridgeTest, BroadcastsToEveryWindowUntilTheFirstPoll) {
  // Without a bridge and with one that was never polled alike.
  const auto before = fallback_count();
  bridge_emit(state, "early", json(1));
  register_bridge();
  bridge_emit(state, "later", json(2));

  EXPECT_EQ(windows_that_got("early"), (std::vector<std::string>{"main", "settings", "hud"}));
  EXPECT_EQ(windows_that_got("later"), (std::vector<std::string>{"main", "settings", "hud"}));
  EXPECT_EQ(bridge->queued(), 0u) << "broadcast events are not queued as well";
  EXPECT_EQ(fallback_count(), before + 2);
}

TEST_F(EventBridgeTest, BroadcastWarningIsThrottledToTheFirstAndEveryHundredth) {
  const auto before = fallback_count();
  for (int i = 0; i < 250; ++i) bridge_emit(state, "tick", json());

  std::vector<std::string> expected;
  for (auto n = before + 1; n <= before + 250; ++n)
    if (n == 1 || n % 100 == 0)
      expected.push_back("[event_bridge] emit fallback in use (" + std::to_string(n) +
                         " events so far); latest: tick");
  EXPECT_EQ(messages(LogLevel::Warn, "emit fallback"), expected);
}

TEST_F(EventBridgeTest, AfterTheFirstPollOtherWindowsGetEventsDirectlyAndMainOnlyByPoll) {
  connect_poller();
  auto waiting = poll();
  bridge_emit(state, "kelvo:theme-changed", json{{"theme", "dark"}, {"at", 3}});

  EXPECT_EQ(windows_that_got("kelvo:theme-changed"), (std::vector<std::string>{"hud", "settings"}));
  EXPECT_FALSE(waiting->events) << "the woken poll answers on a worker";
  workers.run_all();
  ASSERT_TRUE(waiting->events);
  // Keys sorted inside the payload; "event" before "payload".
  EXPECT_EQ(waiting->events->dump(),
            R"([{"event":"kelvo:theme-changed","payload":{"at":3,"theme":"dark"}}])");
  EXPECT_EQ(bridge->queued(), 0u);
}

// Whatever order a payload's writer gave its keys, every window and the poll
// read them ascending by bytes, at every depth; the writer's value keeps its own.
TEST_F(EventBridgeTest, PayloadKeysGoOutAscendingAtEveryDepth) {
  json many = json::object();
  std::string many_sorted;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 20; i-- > 0;) many["k" + std::to_string(100 + i)] = i;
  for (int i = 0; i < 20; ++i)
    many_sorted += (i ? "," : "") + ("\"k" + std::to_string(100 + i) + "\":" + std::to_string(i));
#pragma GCC diagnostic pop
  const struct {
    const char* name;
    json payload;
    std::string sent;
  } cases[] = {
      {"an extension deep link",
       json{{"extensionId", "e"},
            {"commandId", "c"},
            {"args", {{"query", "q"}, {"arguments", json::object()}}}},
       R"({"args":{"arguments":{},"query":"q"},"commandId":"c","extensionId":"e"})"},
      {"nested objects", json{{"b", {{"d", {{"f", 1}, {"e", 2}}}, {"c", 3}}}, {"a", 0}},
       R"({"a":0,"b":{"c":3,"d":{"e":2,"f":1}}})"},
      {"arrays of objects",
       json{{"type", "tabs"},
            {"browser", "x"},
            {"tabs", {{{"url", "u"}, {"id", 1}}, {{"title", "t"}, {"active", true}}}}},
       R"({"browser":"x","tabs":[{"id":1,"url":"u"},{"active":true,"title":"t"}],"type":"tabs"})"},
      {"an array at the top",
       json::array({json{{"y", 1}, {"x", 2}}, json::array({json{{"n", 1}, {"m", 2}}})}),
       R"([{"x":2,"y":1},[{"m":2,"n":1}]])"},
      {"already ascending", json{{"a", {{"b", 1}, {"c", 2}}}, {"d", json::array({json{{"e", 1}}})}},
       R"({"a":{"b":1,"c":2},"d":[{"e":1}]})"},
      {"byte order, capitals first and non-ASCII last",
       json{{"\u00e9", 1}, {"a", 2}, {"B", 3}, {"z", 4}}, "{\"B\":3,\"a\":2,\"z\":4,\"\u00e9\":1}"},
      {"an object with a lookup index", many, "{" + many_sorted + "}"},
      {"no object at all", json("text"), R"("text")"},
  };
  const auto sent_text = [](const Received& r) { return r.payload.dump(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json written = c.payload;
    received.clear();
    bridge_emit(state, "broadcast", written);
    ASSERT_EQ(received.size(), 3u);
    for (const auto& r : received) EXPECT_EQ(sent_text(r), c.sent) << r.window;
    EXPECT_EQ(written.dump(), c.payload.dump()) << "the writer's value keeps its order";
  }

  connect_poller();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    received.clear();
    bridge_emit(state, "queued", c.payload);
    ASSERT_EQ(received.size(), 2u);
    for (const auto& r : received) EXPECT_EQ(sent_text(r), c.sent) << r.window;
    auto reply = poll();
    ASSERT_TRUE(reply->events);
    const auto& queued = reply->events->at(0)["payload"];
    EXPECT_EQ(queued.dump(), c.sent);
    if (queued.is_object() && queued.contains("k105")) {
      EXPECT_EQ(queued["k105"], 5) << "found by name";
    }
  }
}

TEST_F(EventBridgeTest, APollTakesEverythingQueuedInOrder) {
  connect_poller();
  bridge_emit(state, "one", json());
  bridge_emit(state, "two", json(true));
  bridge_emit(state, "three", json("x"));

  auto reply = poll();
  ASSERT_TRUE(reply->events) << "answered at once";
  EXPECT_EQ(*reply->events, json::parse(R"([{"event":"one","payload":null},
      {"event":"two","payload":true},{"event":"three","payload":"x"}])"));
  EXPECT_EQ(bridge->queued(), 0u);
}

TEST_F(EventBridgeTest, AFullQueueDropsTheOldestEvent) {
  connect_poller();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (std::size_t i = 0; i <= kQueueLimit; ++i)
    bridge_emit(state, "e" + std::to_string(i), json(i));
#pragma GCC diagnostic pop

  EXPECT_EQ(bridge->queued(), kQueueLimit);
  EXPECT_EQ(messages(LogLevel::Warn, "queue full"),
            (std::vector<std::string>{"[event_bridge] queue full (1024); dropping oldest e0"}));
  auto reply = poll();
  ASSERT_TRUE(reply->events);
  ASSERT_EQ(reply->events->size(), kQueueLimit);
  EXPECT_EQ(reply->events->front()["event"], "e1");
  EXPECT_EQ(reply->events->back()["event"], "e1024");
}

TEST_F(EventBridgeTest, AnEmptyPollAnswersNothingAfterItsWait) {
  register_bridge();
  auto reply = poll();
  timers->advance(kPollWait - 1ms);
  EXPECT_FALSE(reply->events);
  timers->advance(1ms);
  EXPECT_EQ(reply->events, json::array());
}

TEST_F(EventBridgeTest, EachEventGoesToExactlyOneOfManyWaitingPolls) {
  connect_poller();
  std::vector<std::shared_ptr<PollResult>> polls;
  for (int i = 0; i < 100; ++i) polls.push_back(poll());

  timers->advance(10s);
  bridge_emit(state, "only", json());
  workers.run_all();
  int with_event = 0;
  for (const auto& p : polls)
    if (p->events) {
      ++with_event;
      EXPECT_EQ(p->events->at(0)["event"], "only");
    }
  EXPECT_EQ(with_event, 1);

  // The others started a fresh wait when they found the queue empty.
  timers->advance(kPollWait - 10s);
  for (const auto& p : polls) EXPECT_TRUE(!p->events || p->events->size() == 1);
  timers->advance(10s);
  for (const auto& p : polls) ASSERT_TRUE(p->events);
  EXPECT_EQ(timers->pending_count(), 0u);
}

TEST_F(EventBridgeTest, UnserializablePayloadsGoNowhere) {
  struct Case {
    const char* name;
    std::function<void()> emit;
  };
  register_bridge();
  const std::vector<Case> cases = {
      {"invalid UTF-8 value",
       [&] {
         bridge_emit(state, "bad", json{{"text", "\xff"}});
       }},
      {"invalid UTF-8 key",
       [&] {
         bridge_emit(state, "bad", json{{"\xc3", 1}});
       }},
      {"invalid UTF-8 in an array",
       [&] {
         bridge_emit(state, "bad", json::array({"ok", "\xe2\x82"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = fallback_count();
    logs.clear();
    c.emit();
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(fallback_count(), before);
    EXPECT_EQ(messages(LogLevel::Warn, "failed to serialize payload for bad").size(), 1u);
  }
}

struct Exploding {};
void to_json(json&, const Exploding&) { throw std::runtime_error("no JSON form"); }

TEST_F(EventBridgeTest, ATypedPayloadWhoseSerializerFailsIsOnlyLogged) {
  const auto before = fallback_count();
  bridge_emit(state, "typed", Exploding{});
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(fallback_count(), before);
  EXPECT_EQ(messages(LogLevel::Warn, "failed to serialize"),
            (std::vector<std::string>{
                "[event_bridge] failed to serialize payload for typed: no JSON form"}));
}

TEST_F(EventBridgeTest, AFailingWindowDoesNotStopTheOthersOrTheQueue) {
  connect_poller();
  auto failing = bus->subscribe_window(
      "hud", [](const std::string&, const json&) { throw std::runtime_error("page gone"); });
  bridge_emit(state, "x", json());

  // The hud's first subscriber got it before the second threw; settings comes after.
  EXPECT_EQ(windows_that_got("x"), (std::vector<std::string>{"hud", "settings"}));
  EXPECT_EQ(bridge->queued(), 1u);
  EXPECT_EQ(messages(LogLevel::Warn, "emit_to"),
            (std::vector<std::string>{"[event_bridge] emit_to hud x failed: page gone"}));
}

TEST_F(EventBridgeTest, ThePollerLineIsWrittenOnce) {
  register_bridge();
  for (int i = 0; i < 3; ++i) poll();
  EXPECT_EQ(
      messages(LogLevel::Info, "[event_bridge] poller connected; eval transport retired").size(),
      1u);
}

TEST_F(EventBridgeTest, ABridgeGoingAwayReleasesItsWaitingPolls) {
  auto local = std::make_shared<EventBridge>(
      bus, [this] { return labels; }, "main", timers, workers);
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  local->poll([alive = std::move(alive)](std::vector<BridgeEvent>) {});
  alive.reset();
  local.reset();
  EXPECT_TRUE(watch.expired());
  timers->advance(kPollWait);  // its timer finds nothing left to answer
}

}  // namespace
}  // namespace kelvo::event_bridge
