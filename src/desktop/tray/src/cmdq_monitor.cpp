#include "kelvo/tray/cmdq_monitor.h"

#include <string_view>

#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/tray/tray.h"

namespace kelvo::tray {

namespace {

constexpr std::string_view kStickyPrefix = "sticky-";

bool visible_and_focused(const host::Window& window) {
  return window.is_visible() && window.is_focused();
}

}  // namespace

std::shared_ptr<void> KeyDownMonitors::add(Monitor monitor) {
  auto held = std::make_shared<Monitor>(std::move(monitor));
  std::lock_guard lock(mutex_);
  monitors_.push_back(held);
  return held;
}

bool KeyDownMonitors::deliver(const KeyDown& event) {
  std::vector<std::shared_ptr<Monitor>> live;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(monitors_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : monitors_)
      if (auto monitor = weak.lock()) live.push_back(std::move(monitor));
  }
  for (const auto& monitor : live)
    if ((*monitor)(event)) return true;
  return false;
}

void KeyDownMonitors::listen_to(host::WindowRegistry& windows) {
  window_hook_ = windows.on_key_down([this](const KeyDown& event) { return deliver(event); });
}

bool handle_cmd_q(const KeyDown& event, const CmdQTargets& targets) {
  if (event.key_code != kKeyCodeQ || (event.modifier_flags & kCommandModifier) == 0) return false;
  if (auto settings = targets.windows.get("settings"); settings && visible_and_focused(*settings)) {
    settings->hide();
    targets.tray.apply_activation_policy(targets.read_show_dock_icon &&
                                         targets.read_show_dock_icon());
    return true;
  }
  for (const auto& window : targets.windows.windows()) {
    const std::string& label = window->label();
    if (!label.starts_with(kStickyPrefix) || !visible_and_focused(*window)) continue;
    if (targets.close_sticky_note) targets.close_sticky_note(label.substr(kStickyPrefix.size()));
    return true;
  }
  return false;
}

std::shared_ptr<void> register_cmdq_monitor(KeyDownMonitors& monitors, CmdQTargets targets) {
  return monitors.add([targets = std::move(targets)](const KeyDown& event) {
    return handle_cmd_q(event, targets);
  });
}

void hide_sticky_window(host::WindowRegistry& windows, const std::string& note_id) {
  if (auto window = windows.get(std::string(kStickyPrefix) + note_id)) window->hide();
}

}  // namespace kelvo::tray
