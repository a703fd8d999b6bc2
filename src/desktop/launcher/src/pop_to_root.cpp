#include "kelvo/launcher/pop_to_root.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "install_parts.h"
#include "kelvo/app_state/app_state.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;

// Two hides this close together are one (a hide command and the focus loss
// it causes).
constexpr auto kRepeatedHide = 250ms;

bool has_passed(std::chrono::nanoseconds elapsed, std::chrono::seconds delay) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= delay;
}

}  // namespace

std::optional<std::chrono::seconds> duration_of(PopToRootDelay delay) {
  switch (delay) {
    case PopToRootDelay::Immediately:
      return 0s;
    case PopToRootDelay::TenSeconds:
      return 10s;
    case PopToRootDelay::OneMinute:
      return 60s;
    case PopToRootDelay::FiveMinutes:
      return 300s;
    case PopToRootDelay::Never:
      return std::nullopt;
  }
  return 60s;
}

PopToRootDelay pop_to_root_delay_from(const kelvo::Json* general) {
  if (general == nullptr || !general->is_object()) return PopToRootDelay::OneMinute;
  if (auto delay = general->find("popToRootDelay"); delay != general->end()) {
    if (!delay->is_string()) return PopToRootDelay::OneMinute;
    const auto& text = delay->get_ref<const std::string&>();
    if (text == "immediately") return PopToRootDelay::Immediately;
    if (text == "10s") return PopToRootDelay::TenSeconds;
    if (text == "5m") return PopToRootDelay::FiveMinutes;
    if (text == "never") return PopToRootDelay::Never;
    return PopToRootDelay::OneMinute;
  }
  auto restore = general->find("restoreLastView");
  if (restore != general->end() && restore->is_boolean() && !restore->get<bool>())
    return PopToRootDelay::Immediately;
  return PopToRootDelay::OneMinute;
}

PopToRootDelay read_pop_to_root_delay(host::StorePlugin& stores) {
  auto store = stores.store(host::kSettingsStoreFile);
  if (!store) return PopToRootDelay::OneMinute;
  auto settings = (*store)->get(host::kSettingsStoreKey);
  if (!settings || !settings->is_object()) return PopToRootDelay::OneMinute;
  auto general = settings->find("general");
  return pop_to_root_delay_from(general == settings->end() ? nullptr : &*general);
}

PopToRoot::PopToRoot(std::shared_ptr<app_state::AppState> state, std::shared_ptr<const Clock> clock,
                     std::shared_ptr<host::TimerService> timers, ReadDelay read_delay, Emit emit)
    : state_(std::move(state)),
      clock_(std::move(clock)),
      timers_(std::move(timers)),
      read_delay_(std::move(read_delay)),
      emit_(std::move(emit)) {}

std::chrono::nanoseconds PopToRoot::elapsed_since(const app_state::HideStamp& stamp) const {
  const auto monotonic = clock_->now() - stamp.at;
  const auto wall_now = clock_->wall_now();
  if (wall_now < stamp.wall_at) return monotonic;
  return std::max<std::chrono::nanoseconds>(monotonic, wall_now - stamp.wall_at);
}

void PopToRoot::on_launcher_hidden() {
  if (state_->focus_lock) return;
  const app_state::HideStamp stamp{clock_->now(), clock_->wall_now()};
  auto previous = state_->last_hide.with(
      [&](std::optional<app_state::HideStamp>& last) { return std::exchange(last, stamp); });
  // A poisoned stamp is skipped: the hide is still announced and armed.
  if (previous && *previous && stamp.at - (*previous)->at < kRepeatedHide) return;
  emit_(kLauncherDidHideEvent);
  arm();
}

void PopToRoot::on_launcher_revealed() {
  ++state_->pop_to_root_generation;
  (void)state_->last_hide.with([](std::optional<app_state::HideStamp>& last) { last.reset(); });
}

void PopToRoot::on_native_summon() {
  ++state_->pop_to_root_generation;
  auto stamp = state_->last_hide.with(
      [](std::optional<app_state::HideStamp>& last) { return std::exchange(last, std::nullopt); });
  const auto delay = duration_of(read_delay_());
  if (!stamp || !*stamp || !delay) return;
  if (has_passed(elapsed_since(**stamp), *delay)) emit_(kPopToRootEvent);
}

void PopToRoot::arm() {
  const auto generation = ++state_->pop_to_root_generation;
  const auto delay = duration_of(read_delay_());
  if (!delay) return;
  auto stamp = state_->last_hide.get();
  if (!stamp || !*stamp) return;
  const auto elapsed = elapsed_since(**stamp);
  if (has_passed(elapsed, *delay)) {
    pop();
    return;
  }
  schedule(*delay - elapsed, generation, *delay);
}

void PopToRoot::pop() {
  (void)state_->last_hide.with([](std::optional<app_state::HideStamp>& last) { last.reset(); });
  emit_(kPopToRootEvent);
}

void PopToRoot::schedule(std::chrono::nanoseconds sleep, std::uint64_t generation,
                         std::chrono::seconds delay) {
  timers_->schedule_after(std::max(sleep, std::chrono::nanoseconds(0)),
                          [weak = weak_from_this(), generation, delay] {
                            if (auto self = weak.lock()) self->wake(generation, delay);
                          });
}

void PopToRoot::wake(std::uint64_t generation, std::chrono::seconds delay) {
  if (state_->pop_to_root_generation != generation || state_->launcher_visible) return;
  auto stamp = state_->last_hide.get();
  if (!stamp || !*stamp) return;
  const auto elapsed = elapsed_since(**stamp);
  // An early wake-up, or a monotonic clock behind the wall clock, sleeps the rest.
  if (!has_passed(elapsed, delay)) {
    schedule(delay - elapsed, generation, delay);
    return;
  }
  pop();
}

std::shared_ptr<PopToRoot> make_pop_to_root(const host::ManagedState& registry,
                                            const host::InstallEnv& env) {
  auto state = registry.try_get<app_state::AppState>();
  if (!state) throw std::logic_error("pop to root needs AppState");
  auto stores = host::host_state<host::StorePlugin>(registry, "StorePlugin");
  // The registry outlives every timer that emits.
  return std::make_shared<PopToRoot>(
      std::move(state), env.clock, host::host_state<host::TimerService>(registry, "TimerService"),
      [stores] { return read_pop_to_root_delay(*stores); },
      [&registry](const std::string& event) {
        event_bridge::bridge_emit(registry, event, nullptr);
      });
}

}  // namespace kelvo::launcher
