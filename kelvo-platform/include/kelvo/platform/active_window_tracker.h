#pragma once
// The process of the display's active window, followed as the window manager
// announces it (_NET_ACTIVE_WINDOW on the root), so that a change is known
// the moment it happens rather than at the next look. A connection and a
// thread of its own; after the server goes away it connects again.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelvo::platform {

class ActiveWindowTracker {
 public:
  // Given the new process, none when no window is active or its process is unknown.
  using Listener = std::function<void(std::optional<std::int32_t> pid)>;

  virtual ~ActiveWindowTracker() = default;
  // None also while the display does not answer.
  virtual std::optional<std::int32_t> active_pid() const = 0;
  // Called on the tracker's thread after each change of the active process;
  // replaces the previous listener.
  virtual void set_listener(Listener listener) = 0;
};

// Follows `display`; with an empty name nothing is ever active.
std::shared_ptr<ActiveWindowTracker> make_x11_active_window_tracker(std::string display);

}  // namespace kelvo::platform
