/*
 * Builds the event that reports a changed set of applications and gives it its JSON form; install
 * creates the hub that emits it. The wire name is written out in the parser and in both to_json
 * functions, so these and kIndexEventKindNames must change together.
 */
#include "kelvo/index_events/index_events.h"

#include <memory>

#include "kelvo/base/json.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::index_events {

std::optional<IndexEvent> event_for_sync(std::uint32_t added, std::uint32_t removed,
                                         std::uint32_t total) {
  // The total can't decide this: one application added and one removed leave it unchanged, yet the
  // set differs.
  if (added == 0 && removed == 0) return std::nullopt;
  return IndexEvent{added, removed, total};
}

std::optional<IndexEventKind> parse_index_event_kind(std::string_view text) {
  if (text == "applications-changed") return IndexEventKind::ApplicationsChanged;
  return std::nullopt;
}

void to_json(kelvo::Json& out, IndexEventKind) { out = "applications-changed"; }

// Kept by hand: "type" is a constant no member holds.
void to_json(kelvo::Json& out, const IndexEvent& event) {
  out = kelvo::Json{{"type", "applications-changed"},
                    {"added", event.added},
                    {"removed", event.removed},
                    {"total", event.total}};
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  auto hub = std::make_shared<IndexEventHub>();
  // Set before the hub is managed, so whoever takes it from the registry finds the emitter in
  // place.
  hub->set_emitter(
      event_bridge::hub_emitter<IndexEvent>(registry, event_bridge::kApplicationIndexEventName));
  registry.manage(std::move(hub));
}

}  // namespace kelvo::index_events
