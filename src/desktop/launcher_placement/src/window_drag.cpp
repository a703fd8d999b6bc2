/*
 * Moves a window by label while it is dragged. start records the window's position, each move
 * places the window relative to that record, and end removes it and runs the label's drop handler.
 * A registered adjuster may change a proposed position before it is applied. The anchors,
 * adjusters and handlers each have their own mutex, and callbacks run with none of them held.
 */
#include "kelvo/launcher_placement/window_drag.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "kelvo/host/window_registry.h"

namespace kelvo::launcher_placement {
namespace {

// A logical coordinate as the window layer's whole points; none when it
// does not fit (a displacement of 1e308 moves nothing).
std::optional<std::int32_t> whole_points(double value) {
  const double rounded = std::round(value);
  if (!std::isfinite(rounded) || rounded < std::numeric_limits<std::int32_t>::min() ||
      rounded > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(rounded);
}

// Hands back a shared pointer taken under the lock, so the caller can run the callback after
// unlocking, and a registration that replaces it meanwhile does not destroy the one in use.
template <class Table>
auto find_shared(std::mutex& mutex, const Table& table, const std::string& label) {
  std::lock_guard lock(mutex);
  auto it = table.find(label);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace

void WindowDrag::register_move_adjuster(const std::string& label, MoveAdjuster adjuster) {
  auto shared = std::make_shared<const MoveAdjuster>(std::move(adjuster));
  std::lock_guard lock(adjusters_mutex_);
  move_adjusters_[label] = std::move(shared);
}

void WindowDrag::register_drop_handler(const std::string& label, DropHandler handler) {
  auto shared = std::make_shared<const DropHandler>(std::move(handler));
  std::lock_guard lock(handlers_mutex_);
  drop_handlers_[label] = std::move(shared);
}

// A second start for the same label overwrites the recorded position. For an unknown window
// nothing is recorded, so moves and the end that follow do nothing unless an earlier record
// remains.
void WindowDrag::start(const std::string& label) {
  auto window = windows_.get(label);
  if (!window) return;
  const auto position = window->position();
  std::lock_guard lock(anchors_mutex_);
  drag_anchors_[label] = PlacementPoint{double(position.x), double(position.y)};
}

void WindowDrag::move(const std::string& label, double dx, double dy) {
  std::optional<PlacementPoint> start;
  {
    std::lock_guard lock(anchors_mutex_);
    if (auto it = drag_anchors_.find(label); it != drag_anchors_.end()) start = it->second;
  }
  if (!start) return;
  // dx and dy count from where the drag started, not from the last move. Start 100 with moves of 5
  // and then 8 gives 105 and then 108, so a lost move leaves no lasting error.
  PlacementPoint proposed{start->x + dx, start->y + dy};
  if (!std::isfinite(proposed.x) || !std::isfinite(proposed.y)) return;
  if (auto adjuster = find_shared(adjusters_mutex_, move_adjusters_, label))
    proposed = (*adjuster)(proposed);
  auto x = whole_points(proposed.x);
  auto y = whole_points(proposed.y);
  auto window = windows_.get(label);
  if (!x || !y || !window) return;
  window->set_position({*x, *y});
}

void WindowDrag::end(const std::string& label) {
  {
    std::lock_guard lock(anchors_mutex_);
    // The erase doubles as the test for a running drag: an end without a start, or a repeated one,
    // does not reach the handler.
    if (drag_anchors_.erase(label) == 0) return;
  }
  if (auto handler = find_shared(handlers_mutex_, drop_handlers_, label)) (*handler)();
}

}  // namespace kelvo::launcher_placement
