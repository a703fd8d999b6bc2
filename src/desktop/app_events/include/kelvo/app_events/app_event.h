#pragma once
// What extensions hear about other applications: launches, terminations and
// changes of the frontmost application. On the wire "type" is the kebab-case
// kind and the other fields camelCase; absent optional fields are left out.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/exported_rules.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/event_bridge/event_hub.h"

namespace kelvo::app_events {

// Discriminant used on the wire (kebab-case) and as registry keys.
enum class AppEventKind { Launched, Terminated, FrontmostChanged };
inline constexpr std::array<std::string_view, 3> kAppEventKindNames = {"launched", "terminated",
                                                                       "frontmost-changed"};
KELVO_ENUM_NAMES(AppEventKind, kAppEventKindNames);
KELVO_EXPORTED_NAME(AppEventKind, "AppEventKind");

std::string_view to_string(AppEventKind kind);
// Exactly "launched", "terminated" or "frontmost-changed"; nothing otherwise.
std::optional<AppEventKind> parse_app_event_kind(std::string_view text);
// The kinds named in `types`; unknown names are ignored.
std::unordered_set<AppEventKind> parse_app_event_kinds(const std::vector<std::string>& types);

struct AppEvent {
  AppEventKind type = AppEventKind::Launched;
  std::uint32_t pid = 0;
  std::optional<std::string> bundle_id;
  std::string name;
  std::optional<std::string> path;  // written for launches only

  // `name` absent gives "pid-<pid>".
  static AppEvent make(AppEventKind type, std::uint32_t pid, std::optional<std::string> bundle_id,
                       std::optional<std::string> name, std::optional<std::string> path = {});
};

inline AppEventKind kind_of(const AppEvent& event) { return event.type; }
void to_json(kelvo::Json& out, const AppEvent& event);
void to_json(kelvo::Json& out, AppEventKind kind);

using AppEventHub = event_bridge::EventHub<AppEvent, AppEventKind>;

}  // namespace kelvo::app_events
