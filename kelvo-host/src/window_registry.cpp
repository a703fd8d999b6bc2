/*
 * Keeps the host's windows by label and passes on two kinds of news about them: creations, to
 * created_listeners_, and key presses, to key_hooks_. create() ties a window to the registry
 * before storing it, and its Destroyed event takes it out again through forget(). mutex_ guards
 * the map and the primary monitor; listeners and hooks are called without it.
 */
#include "kelvo/host/window_registry.h"

#include <algorithm>

namespace kelvo::host {

kelvo::Expected<std::shared_ptr<Window>, HostError> WindowRegistry::create(WindowConfig config) {
  if (config.label.empty())
    return kelvo::Unexpected(HostError::invalid_input("a window needs a label"));
  // Copied first, because the config is moved into the window on the next line.
  auto label = config.label;
  auto window = std::make_shared<Window>(std::move(config));
  window->set_commit_loop(commits_);
  {
    std::lock_guard lock(mutex_);
    // The check and the insertion share one lock, so two calls with the same label cannot both
    // succeed.
    if (windows_.contains(label)) {
      return kelvo::Unexpected(
          HostError::in_use("a window with the label \"" + label + "\" already exists"));
    }
    // Only an identity for forget() to compare; a captured shared_ptr would let the listener keep
    // its own window alive.
    auto* raw = window.get();
    auto handle = window->on_event([this, label, raw](const WindowEvent& event) {
      if (event.kind == WindowEventKind::Destroyed) forget(label, raw);
    });
    auto keys = window->on_key_down([this](const KeyDown& key) { return deliver_key_down(key); });
    windows_.emplace(label, Entry{window, std::move(handle), std::move(keys)});
  }
  // Called after the lock is released, as a listener may use get() or labels(), which take it.
  created_listeners_.call(window);
  return window;
}

void WindowRegistry::forget(const std::string& label, const Window* window) {
  Entry removed;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // A label can be reused: a late Destroyed from an old window must not remove the new one under
  // that label.
  if (it == windows_.end() || it->second.window.get() != window) return;
  removed = std::move(it->second);  // released after the lock, with `removed`
  windows_.erase(it);
}

std::shared_ptr<Window> WindowRegistry::get(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

bool WindowRegistry::contains(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::vector<std::string> WindowRegistry::labels() const {
  std::vector<std::string> result;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, entry] : windows_) result.push_back(label);
  }
  std::sort(result.begin(), result.end());
  return result;
}

std::vector<std::shared_ptr<Window>> WindowRegistry::windows() const {
  std::vector<std::shared_ptr<Window>> result;
  // The lock is taken anew for each label, so a window removed since the snapshot is skipped. The
  // order is that of the sorted labels.
  for (const auto& label : labels()) {
    if (auto window = get(label)) result.push_back(std::move(window));
  }
  return result;
}

ListenerHandle WindowRegistry::on_created(CreatedListener listener) {
  return created_listeners_.add(std::move(listener));
}

ListenerHandle WindowRegistry::on_key_down(KeyDownHook hook) {
  return key_hooks_.add(std::move(hook));
}

bool WindowRegistry::deliver_key_down(const KeyDown& event) const {
  for (const auto& hook : key_hooks_.live())
    if ((*hook)(event)) return true;
  return false;
}

std::optional<Monitor> WindowRegistry::primary_monitor() const {
  std::lock_guard lock(mutex_);
  return primary_monitor_;
}

void WindowRegistry::set_primary_monitor(std::optional<Monitor> monitor) {
  std::lock_guard lock(mutex_);
  primary_monitor_ = monitor;
}

}  // namespace kelvo::host
