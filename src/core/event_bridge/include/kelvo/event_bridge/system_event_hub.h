#pragma once
// The system family of extension events: sleep, wake, the lid and the
// battery. Its sources (lid and battery pollers, the power callback) belong
// to the system services for extensions and dispatch into this hub. The
// launcher's reveal passes through it too, for the in-process observers only.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvo/base/json_fwd.h"
#include "kelvo/event_bridge/event_hub.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::event_bridge {

// Discriminant used on the wire (kebab-case) and as registry keys.
enum class SystemEventKind {
  Sleep,
  Wake,
  LidOpen,
  LidClose,
  BatteryLevelChanged,
  PowerSourceChanged,
  // The launcher was shown. It has no wire name, so no extension subscribes
  // to it and it never leaves the process.
  LauncherRevealed
};

std::string_view to_string(SystemEventKind kind);
std::optional<SystemEventKind> parse_system_event_kind(std::string_view text);

struct SystemEvent {
  SystemEventKind type = SystemEventKind::Wake;
  std::uint8_t percent = 0;  // battery-level-changed only
  bool on_battery = false;   // power-source-changed only
};

inline SystemEventKind kind_of(const SystemEvent& event) { return event.type; }
void to_json(kelvo::Json& out, const SystemEvent& event);

// The application manages the empty hub before any area installs: every area may publish to it.
using SystemEventHub = EventHub<SystemEvent, SystemEventKind>;

// Adds `on_wake` as the hub's observer of "wake", then the emitter
// ("kelvo:system-event").
void start_system_event_hub(host::ManagedState& registry, std::function<void()> on_wake);

}  // namespace kelvo::event_bridge
