// System events: the power and lid readings on fixture /sys and /proc
// trees, the pollers on the manual clock, and the subscription commands
// through the application.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "kelvo/base/clock.h"
#include "kelvo/event_bridge/system_event_hub.h"
#include "kelvo/file_index/service.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/sleep_signals.h"
#include "kelvo/system_events/system_events.h"
#include "power_sources.h"
#include "support.h"
#include "temp_directory.h"

namespace kelvo::system_events {
namespace {

using namespace std::chrono_literals;
using event_bridge::SystemEvent;
using event_bridge::SystemEventKind;
using json = kelvo::Json;

// Checks how power and lid state is read from small file trees, turned into events by a watcher,
// and delivered to extensions that subscribed. The reading tests call the snapshot function
// directly; the poller tests change files and move a manual clock, collecting what the hub
// reports; the command tests go through a whole application, subscribing on one window and reading
// the events on another. This helper builds the trees: it creates missing parent folders and
// replaces earlier content, so a second call on the same path acts as a changed reading.
void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// One supply: its folder name and attribute files.
struct Supply {
  std::string name;
  std::map<std::string, std::string> files;
};

TEST(PowerSources, SnapshotsOfFixtureTrees) {
  struct Case {
    const char* name;
    std::vector<Supply> supplies;
    // Left without a value, this would stand for a supply folder that cannot be read, which
    // differs from a snapshot whose percentage is missing.
    std::optional<PowerSnapshot> expected;
  };
  // Each expected snapshot is the percentage, then whether the machine runs on battery. 3 of 8 is
  // 37.5 and rounds to 38; 105 of 100 is held to 100 and -5 of 100 to 0. A full value of 0 cannot
  // be divided by, so the percentage is missing while the battery still counts as present. A
  // battery without a mains supply means on battery; with mains present, its online value decides.
  const std::vector<Case> cases = {
      {"no supplies", {}, PowerSnapshot{std::nullopt, false}},
      {"3 of 8 rounds up",
       {{"BAT0", {{"type", "Battery\n"}, {"energy_now", "3\n"}, {"energy_full", "8\n"}}}},
       PowerSnapshot{38, true}},
      {"105 of 100",
       {{"BAT0", {{"type", "Battery"}, {"charge_now", "105"}, {"charge_full", "100"}}}},
       PowerSnapshot{100, true}},
      {"negative current",
       {{"BAT0", {{"type", "Battery"}, {"energy_now", "-5"}, {"energy_full", "100"}}}},
       PowerSnapshot{0, true}},
      {"maximum 0 gives none",
       {{"BAT0", {{"type", "Battery"}, {"energy_now", "5"}, {"energy_full", "0"}}}},
       PowerSnapshot{std::nullopt, true}},
      {"capacity when no energy",
       {{"BAT0", {{"type", "Battery"}, {"capacity", "57"}}}},
       PowerSnapshot{57, true}},
      {"the later battery wins",
       {{"BAT0", {{"type", "Battery"}, {"capacity", "20"}}},
        {"BAT1", {{"type", "Battery"}, {"capacity", "90"}}}},
       PowerSnapshot{90, true}},
      {"mains online",
       {{"AC", {{"type", "Mains"}, {"online", "1"}}},
        {"BAT0", {{"type", "Battery"}, {"capacity", "40"}}}},
       PowerSnapshot{40, false}},
      {"mains offline",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}},
        {"BAT0", {{"type", "Battery"}, {"capacity", "40"}}}},
       PowerSnapshot{40, true}},
      {"garbage",
       {{"BAT0", {{"type", "Battery"}, {"capacity", "\x01zz"}}}},
       PowerSnapshot{std::nullopt, true}},
      {"mains only",
       {{"AC", {{"type", "Mains"}, {"online", "1"}}}},
       PowerSnapshot{std::nullopt, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    // Made even when the case has no supplies, so that case reads an empty folder and gets a
    // snapshot. The missing folder checked after the loop gives none at all.
    std::filesystem::create_directories(root.path() / "power_supply");
    for (const auto& supply : c.supplies)
      for (const auto& [file, text] : supply.files)
        write(root.path() / "power_supply" / supply.name / file, text);
    EXPECT_EQ(read_power_snapshot(root.path() / "power_supply"), c.expected);
  }
  EXPECT_FALSE(read_power_snapshot("/nonexistent/power_supply"));
}

// Wires a watcher to a hub and a manual timer service over a temporary tree that begins with an
// open lid and no supplies. Observing starts in the constructor, before any watcher exists, so
// events sent during start() are caught too.
class Pollers : public ::testing::Test {
 protected:
  Pollers() {
    hub_->observe([this](const SystemEvent& event) { seen_.push_back(event); });
    write(root_.path() / "lid" / "LID0" / "state", "state:      open\n");
    std::filesystem::create_directories(root_.path() / "power_supply");
  }
  // Kept apart from the constructor so that a test decides when the first readings are taken;
  // whatever the tree holds at this call becomes the baseline for later changes.
  void start() {
    watcher_ = std::make_shared<SystemEventsWatcher>(
        hub_, timers_, WatchedRoots{root_.path() / "lid", root_.path() / "power_supply"});
    watcher_->start();
  }
  std::vector<SystemEventKind> kinds() const {
    std::vector<SystemEventKind> out;
    for (const auto& event : seen_) out.push_back(event.type);
    return out;
  }

  testing::TempDir root_;
  ManualClock clock_;
  // Built from clock_, which must therefore stay declared above it.
  std::shared_ptr<host::ManualTimerService> timers_ =
      std::make_shared<host::ManualTimerService>(clock_);
  std::shared_ptr<event_bridge::SystemEventHub> hub_ =
      std::make_shared<event_bridge::SystemEventHub>();
  std::shared_ptr<SystemEventsWatcher> watcher_;
  std::vector<SystemEvent> seen_;
};

TEST_F(Pollers, TheLidSeedsThenReportsChangesAcrossUnreadableReadings) {
  start();
  // The first lid reading is only remembered, so no lid event appears here; the power source is
  // reported at once, without the clock moving.
  EXPECT_EQ(kinds(), (std::vector<SystemEventKind>{SystemEventKind::PowerSourceChanged}));
  seen_.clear();
  timers_->advance(4s);
  EXPECT_TRUE(seen_.empty());
  // The missing reading must neither raise an event nor erase the remembered open state. If it did
  // erase it, the closed reading below would be taken as a new first reading and LidClose would be
  // lost.
  std::filesystem::remove(root_.path() / "lid" / "LID0" / "state");  // unreadable for a tick
  timers_->advance(2s);
  write(root_.path() / "lid" / "LID0" / "state", "state:      closed\n");
  timers_->advance(2s);
  EXPECT_EQ(kinds(), (std::vector<SystemEventKind>{SystemEventKind::LidClose}));
  write(root_.path() / "lid" / "LID0" / "state", "state:      open\n");
  timers_->advance(2s);
  // seen_ was not cleared after the close, so both events are expected, in the order they
  // happened.
  EXPECT_EQ(kinds(),
            (std::vector<SystemEventKind>{SystemEventKind::LidClose, SystemEventKind::LidOpen}));
}

TEST_F(Pollers, TheBatteryTellsItsFirstReadingAndEachChange) {
  start();  // no supplies: power-source-changed alone
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_FALSE(seen_[0].on_battery);
  seen_.clear();
  write(root_.path() / "power_supply" / "BAT0" / "type", "Battery");
  write(root_.path() / "power_supply" / "BAT0" / "capacity", "80");
  // The battery is looked at far less often than the lid: these tests move the clock 30 seconds
  // for a battery change and 2 seconds for a lid change.
  timers_->advance(30s);
  // A battery appearing changes two things at once, the level from none to 80 and the source from
  // mains to battery, and the level is told first.
  ASSERT_EQ(kinds(), (std::vector<SystemEventKind>{SystemEventKind::BatteryLevelChanged,
                                                   SystemEventKind::PowerSourceChanged}));
  EXPECT_EQ(seen_[0].percent, 80);
  EXPECT_TRUE(seen_[1].on_battery);
  seen_.clear();
  timers_->advance(30s);
  EXPECT_TRUE(seen_.empty());
  write(root_.path() / "power_supply" / "BAT0" / "capacity", "79");
  timers_->advance(30s);
  // Going from 80 to 79 leaves the source as it was, so the level event comes alone.
  ASSERT_EQ(kinds(), (std::vector<SystemEventKind>{SystemEventKind::BatteryLevelChanged}));
  EXPECT_EQ(seen_[0].percent, 79);
}

TEST(SystemEventCommands, SubscriptionsAndTheirRefusals) {
  testing::TestApp app;
  testing::grant(app, "ext.a", {"systemEvents:read"});
  testing::grant(app, "ext.b", {"systemEvents:read"});
  auto& page = app.page("main");
  // Leaves the extensionId key out altogether when no extension is given, which is how the missing
  // caller is tested.
  const auto subscribe = [&](const std::optional<std::string>& extension, json types) {
    json args{{"eventTypes", std::move(types)}};
    if (extension) args["extensionId"] = *extension;
    return page.invoke("system_events_subscribe", args);
  };
  // Event names are case-sensitive: "Sleep" is not "sleep", so nothing valid remains and the
  // answer is the same as for an empty list.
  EXPECT_EQ(testing::detail(subscribe("ext.a", json::array({"Sleep"}))),
            "Validation error: at least one valid event type required");
  EXPECT_EQ(testing::detail(subscribe("ext.a", json::array())),
            "Validation error: at least one valid event type required");
  EXPECT_EQ(testing::detail(subscribe(std::nullopt, json::array({"wake"}))),
            "Validation error: extensionId required for subscribe");
  // One valid name is enough. The two invalid ones are dropped without an error, which leaves a
  // subscription to wake alone.
  const auto wake = subscribe("ext.a", json::array({"Sleep", "wake", "bogus"}));
  ASSERT_TRUE(wake) << wake.error();
  const std::string id = wake->get<std::string>();

  auto& other_window = app.page("settings");
  auto hub = app.app().state().try_get<event_bridge::SystemEventHub>();
  // Nobody is subscribed to sleep, because "Sleep" was dropped above, so just the wake event may
  // arrive.
  hub->dispatch(SystemEvent{SystemEventKind::Sleep});
  hub->dispatch(SystemEvent{SystemEventKind::Wake});
  app.pump();
  const auto events = other_window.events_named("kelvo:system-event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["extensionId"], "ext.a");
  // Compares the whole object, so a wake event must not carry battery keys such as a percentage.
  EXPECT_EQ(events[0].payload["event"], (json{{"type", "wake"}}));

  // ext.b holds the same permission, so it is ownership that refuses it. The refusal must leave
  // the subscription active, or the owner's call below would fail.
  EXPECT_EQ(testing::detail(page.invoke("system_events_unsubscribe",
                                        {{"extensionId", "ext.b"}, {"subscriptionId", id}})),
            "Permission denied: subscription belongs to a different extension");
  EXPECT_TRUE(
      page.invoke("system_events_unsubscribe", {{"extensionId", "ext.a"}, {"subscriptionId", id}}));
  EXPECT_EQ(testing::detail(page.invoke("system_events_unsubscribe",
                                        {{"extensionId", "ext.a"}, {"subscriptionId", id}})),
            "Not found: subscription \"" + id + "\" is not active");
}

TEST(SystemEventCommands, SleepAndWakeOfTheMachineReachSubscribersAndTheFileIndex) {
  testing::TestApp app;
  ASSERT_TRUE(app.sleep_signals().started());  // followed from start-up on
  auto& other_window = app.page("settings");
  testing::grant(app, "ext.a", {"systemEvents:read"});
  ASSERT_TRUE(app.page("main").invoke(
      "system_events_subscribe",
      {{"extensionId", "ext.a"}, {"eventTypes", json::array({"sleep", "wake"})}}));
  testing::TempDir tree;
  std::ofstream(tree.path() / "a.txt") << "a";
  auto index = app.app().state().try_get<file_index::FileIndexState>();
  ASSERT_TRUE(index);
  // A completed scan is the state that the wake is expected to reset, so it has to be in place
  // before any signal is sent.
  index->run_full_scan({tree.path().string()}, {}, 10, 1'700'000'000);
  ASSERT_TRUE(index->last_scan_completed());

  app.sleep_signals().sleep();
  EXPECT_TRUE(index->last_scan_completed());  // only a wake makes the index look again
  app.sleep_signals().wake();
  // Events reach the windows when the application is pumped, so this comes before they are read.
  app.pump();
  const auto events = other_window.events_named("kelvo:system-event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["event"], (json{{"type", "sleep"}}));
  EXPECT_EQ(events[1].payload["event"], (json{{"type", "wake"}}));
  EXPECT_FALSE(index->last_scan_completed());
}

}  // namespace
}  // namespace kelvo::system_events
