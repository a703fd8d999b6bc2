#pragma once
// The set of indexed applications changed. The counts mirror the application
// index's sync result, so front-end code can read either without adapting.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvo/base/described.h"
#include "kelvo/base/exported_rules.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/event_bridge/event_hub.h"

namespace kelvo::host {
struct InstallEnv;
class ManagedState;
}  // namespace kelvo::host

namespace kelvo::index_events {

// Discriminant used on the wire (kebab-case) and as registry keys.
enum class IndexEventKind {
  ApplicationsChanged,
};
inline constexpr std::array<std::string_view, 1> kIndexEventKindNames = {"applications-changed"};
inline constexpr std::array<std::string_view, 1> kIndexEventKindDocs = {
    "The set of indexed applications changed (added, removed, or both)."};
KELVO_ENUM_NAMES(IndexEventKind, kIndexEventKindNames);
KELVO_ENUM_DOCS(IndexEventKind, kIndexEventKindDocs);
KELVO_EXPORTED_NAME(IndexEventKind, "IndexEventKind");

struct IndexEvent {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::uint32_t total = 0;  // applications known after the sync
};

// The event a sync produces; none when it added and removed nothing.
std::optional<IndexEvent> event_for_sync(std::uint32_t added, std::uint32_t removed,
                                         std::uint32_t total);

std::optional<IndexEventKind> parse_index_event_kind(std::string_view text);
inline IndexEventKind kind_of(const IndexEvent&) { return IndexEventKind::ApplicationsChanged; }
void to_json(kelvo::Json& out, const IndexEvent& event);
void to_json(kelvo::Json& out, IndexEventKind kind);

using IndexEventHub = event_bridge::EventHub<IndexEvent, IndexEventKind>;

// Registers the IndexEventHub, which emits "kelvo:application-index" to its subscribers.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::index_events
