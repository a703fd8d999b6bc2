/*
 * Checks how events reach their listeners. A window subscription gets each event sent to its
 * window or to everyone, whatever the name, while listen() picks one event name and gets it
 * whichever window it was aimed at. Dropping the subscription object ends the delivery.
 */
#include "kelvo/host/event_bus.h"

namespace kelvo::host {
namespace {

using json = kelvo::Json;

// The callback keeps a pointer to its recorder, so the recorder has to outlive the subscription;
// the test declares it first for that reason.
struct Recorder {
  std::vector<std::string> seen;
  EventCallback callback() {
    return [this](const std::string& event, const json& payload) {
      seen.push_back(event + " " + payload.dump());
    };
  }
};

TEST(EventBus, RoutesByTarget) {
  EventBus bus;
  Recorder main, settings, core;
  auto s1 = bus.subscribe_window("main", main.callback());
  auto s2 = bus.subscribe_window("settings", settings.callback());
  auto s3 = bus.listen("kelvo:deep-link", core.callback());

  bus.emit_to("main", "kelvo:deep-link", json{{"url", "kelvo://x"}});
  bus.emit("notes:changed", nullptr);
  bus.emit_to("hud", "kelvo:deep-link", 1);  // nobody listens to that window

  EXPECT_EQ(main.seen, (std::vector<std::string>{R"(kelvo:deep-link {"url":"kelvo://x"})",
                                                 "notes:changed null"}));
  EXPECT_EQ(settings.seen, (std::vector<std::string>{"notes:changed null"}));
  EXPECT_EQ(core.seen, (std::vector<std::string>{R"(kelvo:deep-link {"url":"kelvo://x"})",
                                                 "kelvo:deep-link 1"}));
}

TEST(EventBus, DroppingTheSubscriptionUnsubscribesEvenFromInsideACallback) {
  EventBus bus;
  int calls = 0;
  // Declared ahead of the subscribing call because the callback captures it by reference and drops
  // it while the bus is still delivering to that callback.
  EventSubscription subscription;
  subscription = bus.subscribe_window("main", [&](const std::string&, const json&) {
    ++calls;
    subscription.reset();
  });
  bus.emit("a", nullptr);
  bus.emit("b", nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(EventBus, ConcurrentEmittersAndSubscribersAreSafe) {
  EventBus bus;
  std::atomic<int> received{0};
  auto keep = bus.listen("tick", [&](const std::string&, const json&) { ++received; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto temporary = bus.subscribe_window("main", [](const std::string&, const json&) {});
        bus.emit("tick", i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with 1000 emits each: no tick may be lost or doubled while window subscriptions
  // come and go around them.
  EXPECT_EQ(received, 4000);
}

}  // namespace
}  // namespace kelvo::host
