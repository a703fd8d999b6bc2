/*
 * Puts an event in an envelope with its extension's id and passes it to bridge_emit; emit_fs_watch
 * first builds the event from a list of changed paths.
 */
#include "kelvo/event_bridge/event_hub.h"

#include "kelvo/base/utf8.h"
#include "kelvo/base/uuid.h"
#include "kelvo/event_bridge/event_bridge.h"

namespace kelvo::event_bridge {

std::string new_subscription_id() { return new_uuid_v4(); }

kelvo::Json hub_payload(const std::string& extension_id, kelvo::Json event) {
  return kelvo::Json{{"event", std::move(event)}, {"extensionId", extension_id}};
}

void emit_hub_event(const host::ManagedState& app, std::string_view event_name,
                    const std::string& extension_id, kelvo::Json event) {
  bridge_emit(app, event_name, hub_payload(extension_id, std::move(event)));
}

void emit_fs_watch(const host::ManagedState& app, const std::string& extension_id,
                   const std::string& handle_id, const std::vector<std::string>& changed_paths) {
  kelvo::Json paths = kelvo::Json::array();
  // A path may hold bytes that are not UTF-8, and bridge_emit drops a whole payload for one
  // invalid string. Converting each text first keeps the notification, though a converted path may
  // differ from the name on disk.
  for (const auto& path : changed_paths) paths.push_back(utf8::lossy(path));
  kelvo::Json change{{"paths", std::move(paths)}, {"type", "change"}};
  kelvo::Json event{{"change", std::move(change)}, {"handleId", utf8::lossy(handle_id)}};
  bridge_emit(app, kFsWatchEventName, hub_payload(utf8::lossy(extension_id), std::move(event)));
}

}  // namespace kelvo::event_bridge
