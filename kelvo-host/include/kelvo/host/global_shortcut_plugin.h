#pragma once
// The "global-shortcut" plug-in: system-wide hotkeys. With a grabber (X11)
// each registration is a grab and the presses arrive on the main loop;
// without one registrations are kept in memory, a test presses them, or makes
// a hotkey refused as another program's grab would make it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/platform/global_hotkey.h"
#include "kelvo/platform/hotkey_grabber.h"

namespace kelvo::host {

enum class ShortcutState { Pressed, Released };
std::string_view to_string(ShortcutState state);

using platform::GlobalHotkey;

// Called for every event of a registered hotkey.
using ShortcutHandler = std::function<void(const GlobalHotkey& hotkey, ShortcutState state)>;

class GlobalShortcutPlugin {
 public:
  explicit GlobalShortcutPlugin(ShortcutHandler handler = {});
  // `post` runs the handler's calls on the main thread.
  GlobalShortcutPlugin(ShortcutHandler handler, std::shared_ptr<platform::HotkeyGrabber> grabber,
                       std::function<void(std::function<void()>)> post);

  // The application installs its handler once what it reaches exists.
  void set_handler(ShortcutHandler handler);

  // The refusal's display text when the hotkey is already registered or refused.
  kelvo::Expected<void, std::string> register_hotkey(const GlobalHotkey& hotkey);
  bool unregister(const GlobalHotkey& hotkey);
  void unregister_all();
  bool is_registered(const GlobalHotkey& hotkey) const;
  std::vector<GlobalHotkey> registered() const;

  // Later registrations of `hotkey` fail with `text` until cleared by an empty text.
  void refuse_for_testing(const GlobalHotkey& hotkey, std::string text);
  // Delivers a press (or release) of a registered hotkey; false when it is not registered.
  bool trigger_for_testing(const GlobalHotkey& hotkey, ShortcutState state);

 private:
  void deliver(const GlobalHotkey& hotkey, ShortcutState state);

  mutable std::mutex mutex_;
  ShortcutHandler handler_;
  std::shared_ptr<platform::HotkeyGrabber> grabber_;
  std::set<GlobalHotkey> hotkeys_;
  std::map<GlobalHotkey, std::string> refusals_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvo::host
