/*
 * Tests the hubs that pass application and system events on to extensions. An extension subscribes
 * to a set of kinds and gets an id; a dispatched event goes to the emitter once for each extension
 * with a matching subscription, while observers see it regardless of subscriptions. The early
 * tests use an emitter that just records, and the later ones send through the event bridge and
 * compare the exact JSON that reaches the bus.
 */
#include "kelvo/event_bridge/event_hub.h"

#include <gtest/gtest.h>

#include <regex>

#include "event_recorder.h"
#include "kelvo/app_events/app_event.h"
#include "kelvo/event_bridge/system_event_hub.h"

namespace kelvo::app_events {
namespace {

// The pid is the one thing that varies, so tests use it to recognise which event arrived.
AppEvent launched(std::uint32_t pid) {
  return AppEvent::make(AppEventKind::Launched, pid, "org.example.App.desktop", "App");
}

struct HubTest : ::testing::Test {
  HubTest() {
    // Keeps the extension and the pid, in order of delivery, so one comparison checks who was told
    // and how often.
    hub.set_emitter([this](const std::string& extension, AppEvent event) {
      received.emplace_back(extension, event.pid);
    });
  }
  AppEventHub hub;
  std::vector<std::pair<std::string, std::uint32_t>> received;
};

// Extension "a" has two subscriptions that match a launch but must get the event once. Subscribing
// with no kinds succeeds and yields a proper id, yet "b" receives nothing.
TEST_F(HubTest, EachMatchingExtensionGetsOneCopyAndEmptyKindSetsNeverMatch) {
  auto first = hub.subscribe("a", {AppEventKind::Launched});
  auto second = hub.subscribe("a", {AppEventKind::Launched, AppEventKind::Terminated});
  auto empty = hub.subscribe("b", {});
  ASSERT_TRUE(first && second && empty);
  EXPECT_NE(*first, *second);
  // The shape of a random UUID: the third group starts with the version digit 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      *empty, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  hub.dispatch(launched(7));
  EXPECT_EQ(received, (std::vector<std::pair<std::string, std::uint32_t>>{{"a", 7}}));
}

// An unknown id and another extension's id are separate errors, not_found and permission_denied.
// Neither refusal may disturb the real subscription, which the dispatch after them proves.
TEST_F(HubTest, UnsubscribeRefusesUnknownIdsAndOtherExtensions) {
  auto id = hub.subscribe("a", {AppEventKind::Launched});
  auto unknown = hub.unsubscribe("a", "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), "not_found");
  EXPECT_EQ(unknown.error().message(), "Not found: subscription \"nope\" is not active");
  auto foreign = hub.unsubscribe("b", *id);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind(), "permission_denied");
  EXPECT_NE(foreign.error().message().find("subscription belongs to a different extension"),
            std::string::npos);
  hub.dispatch(launched(1));
  EXPECT_EQ(received.size(), 1u);  // "a" still subscribed
  EXPECT_TRUE(hub.unsubscribe("a", *id));
  hub.dispatch(launched(2));
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(HubTest, RemoveAllForExtensionCountsAndSparesOthers) {
  // Having nothing to remove is a success with a count of zero, not an error.
  EXPECT_EQ(hub.remove_all_for_extension("a").value(), 0u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(hub.subscribe("a", {AppEventKind::Launched}));
  ASSERT_TRUE(hub.subscribe("b", {AppEventKind::Launched}));
  EXPECT_EQ(hub.remove_all_for_extension("a").value(), 3u);
  hub.dispatch(launched(3));
  EXPECT_EQ(received, (std::vector<std::pair<std::string, std::uint32_t>>{{"b", 3}}));
}

TEST(EventHub, ObserversSeeEverythingEvenWithoutEmitter) {
  AppEventHub hub;
  std::vector<std::uint32_t> observed;
  hub.observe([&](const AppEvent& e) { observed.push_back(e.pid); });
  ASSERT_TRUE(hub.subscribe("a", {AppEventKind::Launched}));
  hub.dispatch(launched(1));  // no emitter: nothing forwarded, nothing reported
  // Nobody subscribed to this kind, and the observer still sees it.
  hub.dispatch(AppEvent::make(AppEventKind::Terminated, 2, {}, {}));
  EXPECT_EQ(observed, (std::vector<std::uint32_t>{1, 2}));
}

TEST(HubEmitter, SendsEventAndExtensionIdThroughTheBridge) {
  testing::RecordedEvents recorded;
  AppEventHub hub;
  hub.set_emitter(event_bridge::hub_emitter<AppEvent>(recorded.state, event_bridge::kAppEventName));
  ASSERT_TRUE(hub.subscribe("ext.one", {AppEventKind::Terminated}));
  // With the identifier and name left empty, the payload's name is made from the pid, "pid-812",
  // and it has no field for the missing identifier.
  hub.dispatch(AppEvent::make(AppEventKind::Terminated, 812, {}, {}));
  auto events = recorded.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "kelvo:app-event");
  EXPECT_EQ(
      events[0].second.dump(),
      R"({"event":{"name":"pid-812","pid":812,"type":"terminated"},"extensionId":"ext.one"})");
}

TEST(FsWatchEmitter, PathsWithBadBytesArriveWithReplacementCharacters) {
  testing::RecordedEvents recorded;
  // The first path is split into two literals because a hex escape takes in as many hex digits as
  // follow, and the b would become part of it. The byte FF is never valid in UTF-8, so it arrives
  // as U+FFFD, EF BF BD, while the second path is unchanged.
  event_bridge::emit_fs_watch(recorded.state, "ext", "h1",
                              {"/tmp/a\xff"
                               "b",
                               "/tmp/ok"});
  auto events = recorded.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "kelvo:fs-watch");
  EXPECT_EQ(events[0].second.dump(),
            "{\"event\":{\"change\":{\"paths\":[\"/tmp/a\xEF\xBF\xBD"
            "b\",\"/tmp/ok\"],"
            "\"type\":\"change\"},\"handleId\":\"h1\"},\"extensionId\":\"ext\"}");
}

}  // namespace
}  // namespace kelvo::app_events

namespace kelvo::event_bridge {
namespace {

TEST(SystemEventHub, WakeReachesTheObserverWithoutSubscribersAndSubscribersGetItsPayload) {
  testing::RecordedEvents recorded;
  // The hub has to be managed before the start call, which is handed just the state and reaches
  // the hub through it.
  recorded.state.manage(std::make_shared<SystemEventHub>());
  int wakes = 0;
  start_system_event_hub(recorded.state, [&] { ++wakes; });
  auto hub = recorded.state.try_get<SystemEventHub>();
  hub->dispatch({SystemEventKind::Wake});
  EXPECT_EQ(wakes, 1);
  // The wake callback runs without a subscriber, but nothing is sent on the bus. Taking the events
  // also empties the recorder, so the next check sees new ones alone.
  EXPECT_TRUE(recorded.taken().empty());

  ASSERT_TRUE(hub->subscribe("ext", {SystemEventKind::Wake, SystemEventKind::BatteryLevelChanged}));
  hub->dispatch({SystemEventKind::Wake});
  // Sleep is not among the subscribed kinds, so three dispatches lead to two events.
  hub->dispatch({SystemEventKind::Sleep});
  hub->dispatch({.type = SystemEventKind::BatteryLevelChanged, .percent = 42});
  auto events = recorded.taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "kelvo:system-event");
  EXPECT_EQ(events[0].second.dump(), R"({"event":{"type":"wake"},"extensionId":"ext"})");
  // The percentage appears in the battery event, while the wake payload above consists of its type
  // alone.
  EXPECT_EQ(events[1].second["event"].dump(), R"({"percent":42,"type":"battery-level-changed"})");
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(parse_system_event_kind("power-source-changed"), SystemEventKind::PowerSourceChanged);
  // Kind names are matched with their letter case, and "Wake" is not one.
  EXPECT_FALSE(parse_system_event_kind("Wake"));
}

}  // namespace
}  // namespace kelvo::event_bridge
