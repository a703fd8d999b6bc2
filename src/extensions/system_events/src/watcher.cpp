/*
 * Feeds sleep, wake, lid and power changes into the system-event hub, and lets the extension
 * lifecycle clear an extension's subscriptions. Sleep and wake arrive through callbacks; the lid
 * and the batteries are polled, each poll comparing its reading with the last one and then
 * arranging the next. The hub has to be managed before install and start run, as both do nothing
 * without it.
 */
#include "kelvo/system_events/system_events.h"

#include "kelvo/base/log.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/sleep_signals.h"
#include "power_sources.h"

namespace kelvo::system_events {

using event_bridge::SystemEvent;
using event_bridge::SystemEventKind;

SystemEventsWatcher::SystemEventsWatcher(std::shared_ptr<event_bridge::SystemEventHub> hub,
                                         std::shared_ptr<host::TimerService> timers,
                                         WatchedRoots roots,
                                         std::shared_ptr<platform::SleepSignals> sleep)
    : hub_(std::move(hub)),
      timers_(std::move(timers)),
      roots_(std::move(roots)),
      sleep_(std::move(sleep)) {}

// The watcher must already be owned by a shared_ptr: otherwise weak_from_this is empty and neither
// poller gets past its first reading.
void SystemEventsWatcher::start() {
  if (sleep_) {
    // The signals hold the hub for as long as they tell it.
    auto followed =
        sleep_->start({[hub = hub_] { hub->dispatch(SystemEvent{SystemEventKind::Sleep}); },
                       [hub = hub_] { hub->dispatch(SystemEvent{SystemEventKind::Wake}); }});
    // A failure here is logged and the polling starts all the same.
    if (!followed)
      log_warn("kelvo::system_events",
               "[system_events/linux] sleep and wake are not told: " + followed.error().message());
  }
  poll_lid();
  poll_battery();
  log_info("kelvo::system_events", "[system_events/linux] watcher started");
}

void SystemEventsWatcher::poll_lid() {
  if (auto closed = read_lid_closed(roots_.lid)) {
    // A failed reading leaves lid_closed_ untouched, so open, unreadable, closed still tells one
    // LidClose.
    if (lid_closed_ && *lid_closed_ != *closed)
      hub_->dispatch(SystemEvent{*closed ? SystemEventKind::LidClose : SystemEventKind::LidOpen});
    lid_closed_ = closed;
  }
  // Arranged after failed readings too, so a lid that cannot be read now is tried again.
  timers_->schedule_after(kLidPeriod, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->poll_lid();
  });
}

void SystemEventsWatcher::poll_battery() {
  if (auto snapshot = read_power_snapshot(roots_.power_supply)) {
    // An empty last_percent_ differs from any value, which is why the first percent is told. A
    // snapshot without a percent tells nothing and keeps the old one for the next comparison.
    if (snapshot->percent && snapshot->percent != last_percent_) {
      hub_->dispatch(SystemEvent{SystemEventKind::BatteryLevelChanged, *snapshot->percent});
      last_percent_ = snapshot->percent;
    }
    // Compared apart from the percent, so one poll can tell both changes, the level first.
    if (snapshot->on_battery != last_on_battery_) {
      // The 0 only fills the percent's place ahead of the on-battery flag.
      hub_->dispatch(SystemEvent{SystemEventKind::PowerSourceChanged, 0, snapshot->on_battery});
      last_on_battery_ = snapshot->on_battery;
    }
  }
  timers_->schedule_after(kBatteryPeriod, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->poll_battery();
  });
}

namespace {

// Adapts the event hub to the lifecycle's interface of the same name, passing on the count of what
// was removed.
class SubscriptionsNeighbour final : public extension_lifecycle::neighbours::SystemEventHub {
 public:
  explicit SubscriptionsNeighbour(std::shared_ptr<event_bridge::SystemEventHub> hub)
      : hub_(std::move(hub)) {}
  extension_lifecycle::neighbours::Count clear_for_extension(
      const std::string& extension_id) override {
    return hub_->remove_all_for_extension(extension_id);
  }

 private:
  std::shared_ptr<event_bridge::SystemEventHub> hub_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv&) {
  if (auto hub = registry.try_get<event_bridge::SystemEventHub>())
    registry.manage(std::shared_ptr<extension_lifecycle::neighbours::SystemEventHub>(
        std::make_shared<SubscriptionsNeighbour>(hub)));
}

void start(host::ManagedState& registry, const host::InstallEnv&) {
  auto hub = registry.try_get<event_bridge::SystemEventHub>();
  auto timers = registry.try_get<host::TimerService>();
  // The hub and the timer service are required; the sleep signals may be null, which leaves out
  // sleep and wake.
  if (!hub || !timers) return;
  auto watcher =
      std::make_shared<SystemEventsWatcher>(hub, timers, WatchedRoots{kLidRoot, kPowerSupplyRoot},
                                            registry.try_get<platform::SleepSignals>());
  watcher->start();
  // The polling timers hold the watcher weakly, so this hand-over is what keeps it alive after the
  // function returns.
  registry.manage(watcher);
}

}  // namespace kelvo::system_events
