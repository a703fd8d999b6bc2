#pragma once
// Dragging a window from its page: the page reports the pointer's total
// displacement since the button went down and the core moves the window
// from where it stood when the drag started. A window may have a move
// adjuster (the launcher snaps) and a drop handler (the launcher stores its
// new anchor). Positions are the windows' logical positions (drag space:
// origin at the primary display's top-left, y downwards). Thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kelvo/launcher_placement/resolve.h"

namespace kelvo::host {
class WindowRegistry;
}

namespace kelvo::launcher_placement {

class WindowDrag {
 public:
  using MoveAdjuster = std::function<PlacementPoint(PlacementPoint proposed)>;
  using DropHandler = std::function<void()>;

  explicit WindowDrag(host::WindowRegistry& windows) : windows_(windows) {}

  // Replaces an earlier callable of the label.
  void register_move_adjuster(const std::string& label, MoveAdjuster adjuster);
  void register_drop_handler(const std::string& label, DropHandler handler);

  // Each step ends silently when the window, its drag or a finite position
  // is missing. A second start restarts from the current position.
  void start(const std::string& label);
  void move(const std::string& label, double dx, double dy);
  void end(const std::string& label);

 private:
  host::WindowRegistry& windows_;
  // Never held together; callables run after their table's lock is released.
  std::mutex anchors_mutex_;
  std::unordered_map<std::string, PlacementPoint> drag_anchors_;
  std::mutex adjusters_mutex_;
  std::unordered_map<std::string, std::shared_ptr<const MoveAdjuster>> move_adjusters_;
  std::mutex handlers_mutex_;
  std::unordered_map<std::string, std::shared_ptr<const DropHandler>> drop_handlers_;
};

}  // namespace kelvo::launcher_placement
