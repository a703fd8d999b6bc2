/*
 * Translates system events to their wire names and JSON, and connects the managed SystemEventHub
 * to the page events at start-up. Without a hub in the registry, the start does nothing.
 */
#include "kelvo/event_bridge/system_event_hub.h"

#include <array>
#include <memory>

#include "kelvo/base/json.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::event_bridge {

namespace {

// The order must follow the values of SystemEventKind, because to_string uses the kind as an index
// and parsing casts the index back. LauncherRevealed is handled apart, so its text parses to
// nullopt.
constexpr std::array<std::string_view, 6> kNames = {
    "sleep", "wake", "lid-open", "lid-close", "battery-level-changed", "power-source-changed"};

}  // namespace

std::string_view to_string(SystemEventKind kind) {
  if (kind == SystemEventKind::LauncherRevealed) return "launcher-revealed";
  return kNames[static_cast<std::size_t>(kind)];
}

std::optional<SystemEventKind> parse_system_event_kind(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == text) return static_cast<SystemEventKind>(i);
  return std::nullopt;
}

// Kept by hand: "percent" and "onBattery" are written only for the kinds that carry them.
void to_json(kelvo::Json& out, const SystemEvent& event) {
  out = kelvo::Json{{"type", to_string(event.type)}};
  if (event.type == SystemEventKind::BatteryLevelChanged) out["percent"] = event.percent;
  if (event.type == SystemEventKind::PowerSourceChanged) out["onBattery"] = event.on_battery;
}

void start_system_event_hub(host::ManagedState& registry, std::function<void()> on_wake) {
  auto hub = registry.try_get<SystemEventHub>();
  if (!hub) return;
  // Calling an empty std::function throws, so the observer is added only when there is something
  // to call.
  if (on_wake)
    hub->observe([on_wake = std::move(on_wake)](const SystemEvent& event) {
      if (event.type == SystemEventKind::Wake) on_wake();
    });
  hub->set_emitter(hub_emitter<SystemEvent>(registry, kSystemEventName));
}

}  // namespace kelvo::event_bridge
