#pragma once
// One publish-subscribe hub per family of host events extensions may follow
// (applications, the application index, system power and lid, browsers).
// Extensions subscribe to kinds; in-process observers see every event; each
// event reaches every subscribed extension once, through the emitter start-up
// installs. Three locks, never held two at a time: observers, then
// subscriptions, then the emitter; events are copied only after the
// subscriptions lock is released.
//
// `Event` needs `Kind kind_of(const Event&)` (found by argument lookup) and a
// JSON serializer; `Kind` must be hashable.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::event_bridge {

// A random (version 4) UUID in hyphenated lower case.
std::string new_subscription_id();

template <class Event, class Kind>
class EventHub {
 public:
  using Emitter = std::function<void(const std::string& extension_id, Event event)>;
  using Observer = std::function<void(const Event& event)>;

  struct Subscription {
    std::string extension_id;
    std::unordered_set<Kind> kinds;  // empty: never matches
  };

  // Any number per extension, duplicates included; nothing is merged.
  kelvo::Expected<std::string, kelvo::AppError> subscribe(std::string extension_id,
                                                          std::unordered_set<Kind> kinds) {
    std::string id = new_subscription_id();
    std::lock_guard lock(subscriptions_mutex_);
    subscriptions_.emplace(id, Subscription{std::move(extension_id), std::move(kinds)});
    return id;
  }

  // Only the extension that subscribed may end a subscription.
  kelvo::Expected<void, kelvo::AppError> unsubscribe(const std::string& extension_id,
                                                     const std::string& subscription_id) {
    std::lock_guard lock(subscriptions_mutex_);
    auto it = subscriptions_.find(subscription_id);
    if (it == subscriptions_.end())
      return kelvo::Unexpected(
          kelvo::AppError::not_found("subscription \"" + subscription_id + "\" is not active"));
    if (it->second.extension_id != extension_id)
      return kelvo::Unexpected(
          kelvo::AppError::permission("subscription belongs to a different extension"));
    subscriptions_.erase(it);
    return {};
  }

  kelvo::Expected<std::size_t, kelvo::AppError> remove_all_for_extension(
      const std::string& extension_id) {
    std::lock_guard lock(subscriptions_mutex_);
    return static_cast<std::size_t>(std::erase_if(subscriptions_, [&](const auto& entry) {
      return entry.second.extension_id == extension_id;
    }));
  }

  void dispatch(Event event) {
    {
      std::lock_guard lock(observers_mutex_);
      for (const auto& observer : observers_) observer(event);
    }
    const Kind kind = kind_of(event);
    std::unordered_set<std::string> targets;
    {
      std::lock_guard lock(subscriptions_mutex_);
      for (const auto& [id, subscription] : subscriptions_)
        if (subscription.kinds.contains(kind)) targets.insert(subscription.extension_id);
    }
    if (targets.empty()) return;
    std::lock_guard lock(emitter_mutex_);
    if (!emitter_) return;
    for (const auto& extension_id : targets) emitter_(extension_id, event);
  }

  // Replaces the earlier emitter. An emitter must not call set_emitter.
  void set_emitter(Emitter emitter) {
    std::lock_guard lock(emitter_mutex_);
    emitter_ = std::move(emitter);
  }

  // Observers run in the order added; one must not call observe.
  void observe(Observer observer) {
    std::lock_guard lock(observers_mutex_);
    observers_.push_back(std::move(observer));
  }

 private:
  std::mutex subscriptions_mutex_;
  std::unordered_map<std::string, Subscription> subscriptions_;
  std::mutex emitter_mutex_;
  Emitter emitter_;
  std::mutex observers_mutex_;
  std::vector<Observer> observers_;
};

// The front-end events of the hubs and of the file-watch registry.
inline constexpr std::string_view kAppEventName = "kelvo:app-event";
inline constexpr std::string_view kApplicationIndexEventName = "kelvo:application-index";
inline constexpr std::string_view kSystemEventName = "kelvo:system-event";
inline constexpr std::string_view kBrowserEventName = "kelvo:browser-event";
inline constexpr std::string_view kFsWatchEventName = "kelvo:fs-watch";

// {"event": <event>, "extensionId": <id>}
kelvo::Json hub_payload(const std::string& extension_id, kelvo::Json event);

// Sends one hub event for one extension through the bridge. The worker
// mailbox step belongs here too once the extension runtime exists; while it
// is not registered the front end's relay is the only delivery.
void emit_hub_event(const host::ManagedState& app, std::string_view event_name,
                    const std::string& extension_id, kelvo::Json event);

// The emitter a hub gets at start-up. `app` outlives the hub's emitter.
template <class Event>
std::function<void(const std::string&, Event)> hub_emitter(const host::ManagedState& app,
                                                           std::string_view event_name) {
  return [&app, name = std::string(event_name)](const std::string& extension_id, Event event) {
    kelvo::Json value;
    try {
      value = event;
    } catch (const std::exception&) {
      return;  // a serializer that throws has nothing to send
    }
    emit_hub_event(app, name, extension_id, std::move(value));
  };
}

// "kelvo:fs-watch" for one change of one watch handle, paths written lossily
// as text; no worker mailbox.
void emit_fs_watch(const host::ManagedState& app, const std::string& extension_id,
                   const std::string& handle_id, const std::vector<std::string>& changed_paths);

}  // namespace kelvo::event_bridge
