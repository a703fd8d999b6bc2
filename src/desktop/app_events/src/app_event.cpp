#include "kelvo/app_events/app_event.h"

#include "kelvo/base/json.h"

namespace kelvo::app_events {

std::string_view to_string(AppEventKind kind) {
  return kAppEventKindNames[static_cast<std::size_t>(kind)];
}

std::optional<AppEventKind> parse_app_event_kind(std::string_view text) {
  for (auto kind :
       {AppEventKind::Launched, AppEventKind::Terminated, AppEventKind::FrontmostChanged})
    if (text == to_string(kind)) return kind;
  return std::nullopt;
}

std::unordered_set<AppEventKind> parse_app_event_kinds(const std::vector<std::string>& types) {
  std::unordered_set<AppEventKind> kinds;
  for (const auto& type : types)
    if (auto kind = parse_app_event_kind(type)) kinds.insert(*kind);
  return kinds;
}

AppEvent AppEvent::make(AppEventKind type, std::uint32_t pid, std::optional<std::string> bundle_id,
                        std::optional<std::string> name, std::optional<std::string> path) {
  AppEvent event;
  event.type = type;
  event.pid = pid;
  event.bundle_id = std::move(bundle_id);
  event.name = name ? std::move(*name) : "pid-" + std::to_string(pid);
  if (type == AppEventKind::Launched) event.path = std::move(path);
  return event;
}

void to_json(kelvo::Json& out, AppEventKind kind) { out = std::string(to_string(kind)); }

// The path is written for launches only, a rule no description states.
void to_json(kelvo::Json& out, const AppEvent& event) {
  out = kelvo::Json{{"type", to_string(event.type)}, {"pid", event.pid}, {"name", event.name}};
  if (event.bundle_id) out["bundleId"] = *event.bundle_id;
  if (event.type == AppEventKind::Launched && event.path) out["path"] = *event.path;
}

}  // namespace kelvo::app_events
