/*
 * Keeps the set of registered hotkeys and passes their presses and releases to one handler. When
 * there is a grabber, it is asked to grab and release each hotkey, and its events go through
 * `post` to deliver(), which drops those for hotkeys no longer in the set. The set, the refusals
 * and the handler share one mutex, held during calls to the grabber but not while the handler
 * runs. Without a grabber, hotkeys are merely recorded.
 */
#include "kelvo/host/global_shortcut_plugin.h"

namespace kelvo::host {

std::string_view to_string(ShortcutState state) {
  return state == ShortcutState::Pressed ? "Pressed" : "Released";
}

GlobalShortcutPlugin::GlobalShortcutPlugin(ShortcutHandler handler)
    : handler_(std::move(handler)) {}

GlobalShortcutPlugin::GlobalShortcutPlugin(ShortcutHandler handler,
                                           std::shared_ptr<platform::HotkeyGrabber> grabber,
                                           std::function<void(std::function<void()>)> post)
    : handler_(std::move(handler)), grabber_(std::move(grabber)) {
  if (!grabber_) return;
  // A press still queued when the plug-in is gone finds the token expired; both run on the
  // main thread, so the check cannot race the destruction.
  grabber_->set_listener([this, alive = std::weak_ptr<int>(alive_), post = std::move(post)](
                             const GlobalHotkey& hotkey, bool pressed) {
    // The hotkey is copied into the task, since the listener's reference need not last until it
    // runs.
    post([this, alive, hotkey, pressed] {
      if (alive.lock()) deliver(hotkey, pressed ? ShortcutState::Pressed : ShortcutState::Released);
    });
  });
}

void GlobalShortcutPlugin::deliver(const GlobalHotkey& hotkey, ShortcutState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    // An event queued before its hotkey was unregistered ends here.
    if (!hotkeys_.contains(hotkey)) return;
    handler = handler_;
  }
  // Called without the lock: the handler may register or unregister hotkeys.
  if (handler) handler(hotkey, state);
}

void GlobalShortcutPlugin::set_handler(ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

kelvo::Expected<void, std::string> GlobalShortcutPlugin::register_hotkey(
    const GlobalHotkey& hotkey) {
  if (hotkey.code.empty()) return kelvo::Unexpected(std::string("no key given"));
  std::lock_guard lock(mutex_);
  // Looked up first, so a refused hotkey gets its refusal text even if it is already registered.
  if (auto refused = refusals_.find(hotkey); refused != refusals_.end())
    return kelvo::Unexpected(refused->second);
  if (hotkeys_.contains(hotkey))
    return kelvo::Unexpected(std::string("the hotkey is already registered"));
  if (grabber_) {
    // Grabbed before it is recorded: a failed grab leaves the set unchanged, and the caller can
    // try again.
    if (auto grabbed = grabber_->grab(hotkey); !grabbed) return grabbed;
  }
  hotkeys_.insert(hotkey);
  return {};
}

bool GlobalShortcutPlugin::unregister(const GlobalHotkey& hotkey) {
  std::lock_guard lock(mutex_);
  // The grabber hears only of hotkeys that were in the set; a second call for the same one returns
  // false.
  if (hotkeys_.erase(hotkey) == 0) return false;
  if (grabber_) grabber_->release(hotkey);
  return true;
}

void GlobalShortcutPlugin::unregister_all() {
  std::lock_guard lock(mutex_);
  if (grabber_)
    for (const auto& hotkey : hotkeys_) grabber_->release(hotkey);
  hotkeys_.clear();
}

bool GlobalShortcutPlugin::is_registered(const GlobalHotkey& hotkey) const {
  std::lock_guard lock(mutex_);
  return hotkeys_.contains(hotkey);
}

std::vector<GlobalHotkey> GlobalShortcutPlugin::registered() const {
  std::lock_guard lock(mutex_);
  return {hotkeys_.begin(), hotkeys_.end()};
}

void GlobalShortcutPlugin::refuse_for_testing(const GlobalHotkey& hotkey, std::string text) {
  std::lock_guard lock(mutex_);
  if (text.empty())
    refusals_.erase(hotkey);
  else
    refusals_[hotkey] = std::move(text);
}

bool GlobalShortcutPlugin::trigger_for_testing(const GlobalHotkey& hotkey, ShortcutState state) {
  // Bypasses the grabber and `post`: the handler runs on the calling thread, before this returns.
  if (!is_registered(hotkey)) return false;
  deliver(hotkey, state);
  return true;
}

}  // namespace kelvo::host
