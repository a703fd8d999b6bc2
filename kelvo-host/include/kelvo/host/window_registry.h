#pragma once
// The application's windows by label. A destroyed window leaves the registry.
// Thread-safe.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/host/commit_loop.h"
#include "kelvo/host/host_error.h"
#include "kelvo/host/listener_list.h"
#include "kelvo/host/window.h"

namespace kelvo::host {

// A display in physical pixels, with its scale factor (pixels per point).
struct Monitor {
  WindowPosition position;
  WindowSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

class WindowRegistry {
 public:
  // The primary display windows are placed on; none until one is set.
  std::optional<Monitor> primary_monitor() const;
  void set_primary_monitor(std::optional<Monitor> monitor);

  // Fails (InvalidInput) when the label is empty, or (InUse) already taken.
  kelvo::Expected<std::shared_ptr<Window>, HostError> create(WindowConfig config);
  std::shared_ptr<Window> get(const std::string& label) const;
  bool contains(const std::string& label) const;
  // The labels of the live windows, sorted.
  std::vector<std::string> labels() const;
  std::vector<std::shared_ptr<Window>> windows() const;

  // Called with each window created from now on.
  using CreatedListener = std::function<void(const std::shared_ptr<Window>&)>;
  ListenerHandle on_created(CreatedListener listener);

  // Sees the key-downs of every window of the registry before the window's
  // own hooks do, and may consume them (the application's local monitors).
  ListenerHandle on_key_down(KeyDownHook hook);

  // The compositor every window of the registry paints into.
  CommitLoop& commits() { return *commits_; }

 private:
  struct Entry {
    std::shared_ptr<Window> window;
    ListenerHandle destroyed_listener;
    ListenerHandle key_hook;
  };
  void forget(const std::string& label, const Window* window);
  bool deliver_key_down(const KeyDown& event) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> windows_;
  ListenerList<CreatedListener> created_listeners_;
  ListenerList<KeyDownHook> key_hooks_;
  std::shared_ptr<CommitLoop> commits_ = std::make_shared<CommitLoop>();
  std::optional<Monitor> primary_monitor_;
};

}  // namespace kelvo::host
