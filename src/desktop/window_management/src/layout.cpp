/*
 * Turns a preset id, the window's frame and the monitors into one action for WindowControl to
 * carry out; nothing here touches a window. calculate_preset_action settles "maximize" and the two
 * display moves first, then looks the id up in preset_frame for the monitor the window is on.
 * Monitors are sorted before one is picked, and an index from current_monitor is valid only in
 * that sorted list. The frames follow whatever rectangles the caller passes, be they full frames
 * or work areas.
 */
#include "layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo::window_management {

namespace {

constexpr WindowBounds kDefaultMonitor{0, 0, 1920, 1080};

// Strictly less, with NaN never less: such coordinates tie.
bool before(double a, double b) { return a < b; }

// Picks the monitor sharing the largest area with the window, or, if none overlaps it, the one
// whose centre is nearest. A window at x 1800, 400 wide, has 120 on a monitor ending at 1920 and
// 280 on the next, so the next wins. An empty list yields 0, so callers must rule that out before
// indexing.
std::size_t current_monitor(const WindowBounds& f, const std::vector<WindowBounds>& sorted) {
  double best_area = -1;
  std::size_t best = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const WindowBounds& m = sorted[i];
    const double across =
        std::max(0.0, std::min(f.x + f.width, m.x + m.width) - std::max(f.x, m.x));
    const double down =
        std::max(0.0, std::min(f.y + f.height, m.y + m.height) - std::max(f.y, m.y));
    const double area = across * down;
    // Strictly greater, so that equal overlaps go to the monitor earlier in sorted order.
    if (area > best_area) {
      best_area = area;
      best = i;
    }
  }
  // An area of 0 covers windows that are off screen, merely touch an edge or have no size; the
  // distance decides for them.
  if (best_area > 0) return best;
  const double cx = f.x + f.width * 0.5;
  const double cy = f.y + f.height * 0.5;
  double best_distance = std::numeric_limits<double>::infinity();
  best = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const WindowBounds& m = sorted[i];
    const double dx = m.x + m.width * 0.5 - cx;
    const double dy = m.y + m.height * 0.5 - cy;
    const double distance = std::sqrt(dx * dx + dy * dy);
    // A NaN distance is never less than the best so far, so if every distance is NaN the first
    // monitor stands.
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

SetBounds frame(double x, double y, double width, double height) {
  return SetBounds{WindowBoundsUpdate{x, y, width, height}};
}

// Sizes are fractions of the monitor and positions are offset by its origin, which need not be 0.
// On a 1920 by 1080 monitor at 0, 0, "right-third" starts at 1280 and is 640 wide, and "center" is
// 1536 by 864 at 192, 108. An id not found here gives nothing, which the caller turns into an
// error.
std::optional<SetBounds> preset_frame(std::string_view id, const WindowBounds& m) {
  const double mx = m.x, my = m.y, mw = m.width, mh = m.height;
  const double t = mw / 3;
  const double q = mw * 0.25;
  const double half_w = mw * 0.5;
  const double half_h = mh * 0.5;
  if (id == "left-half") return frame(mx, my, half_w, mh);
  if (id == "right-half") return frame(mx + half_w, my, half_w, mh);
  if (id == "top-half") return frame(mx, my, mw, half_h);
  if (id == "bottom-half") return frame(mx, my + half_h, mw, half_h);
  if (id == "top-left-quarter") return frame(mx, my, half_w, half_h);
  if (id == "top-right-quarter") return frame(mx + half_w, my, half_w, half_h);
  if (id == "bottom-left-quarter") return frame(mx, my + half_h, half_w, half_h);
  if (id == "bottom-right-quarter") return frame(mx + half_w, my + half_h, half_w, half_h);
  if (id == "left-third") return frame(mx, my, t, mh);
  if (id == "center-third") return frame(mx + t, my, t, mh);
  if (id == "right-third") return frame(mx + (t + t), my, t, mh);
  if (id == "left-two-thirds") return frame(mx, my, t + t, mh);
  if (id == "right-two-thirds") return frame(mx + t, my, t + t, mh);
  if (id == "first-fourth") return frame(mx, my, q, mh);
  if (id == "second-fourth") return frame(mx + q, my, q, mh);
  if (id == "third-fourth") return frame(mx + (q + q), my, q, mh);
  if (id == "last-fourth") return frame(mx + 3 * q, my, q, mh);
  if (id == "center") return frame(mx + mw * 0.1, my + mh * 0.1, mw * 0.8, mh * 0.8);
  if (id == "almost-maximize") return frame(mx + mw * 0.05, my + mh * 0.05, mw * 0.9, mh * 0.9);
  return std::nullopt;
}

}  // namespace

std::vector<WindowBounds> sort_monitors(const std::vector<WindowBounds>& monitors) {
  // An insertion sort: stable, and sound when NaN makes the order no strict weak one.
  std::vector<WindowBounds> sorted = monitors;
  const auto less = [](const WindowBounds& a, const WindowBounds& b) {
    // Both directions are tested before y is consulted, so y decides whenever neither x is less,
    // NaN included.
    if (before(a.x, b.x)) return true;
    if (before(b.x, a.x)) return false;
    return before(a.y, b.y);
  };
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    for (std::size_t j = i; j > 0 && less(sorted[j], sorted[j - 1]); --j)
      std::swap(sorted[j], sorted[j - 1]);
  }
  return sorted;
}

// The window keeps its share of the monitor. From 0, 0 with 1920 by 1080 to a neighbour at 1920, 0
// with 2560 by 1440, a window at 480, 270 sized 960 by 540 lands at 2560, 360 sized 1280 by 720.
std::optional<WindowBoundsUpdate> calculate_target_display_bounds(
    const WindowBounds& f, const std::vector<WindowBounds>& monitors, bool previous) {
  if (monitors.size() < 2) return std::nullopt;
  const auto sorted = sort_monitors(monitors);
  const std::size_t n = sorted.size();
  const std::size_t c = current_monitor(f, sorted);
  const WindowBounds& current = sorted[c];
  // The step wraps round at both ends. Adding n before taking 1 away keeps the unsigned index from
  // running below zero: with c 0 and n 3, the previous one is 2.
  const WindowBounds& target = sorted[previous ? (c + n - 1) % n : (c + 1) % n];
  // A monitor without a size would be a division by zero below.
  const double dw = current.width > 0 ? current.width : 1920;
  const double dh = current.height > 0 ? current.height : 1080;
  const double rw = std::clamp(f.width / dw, 0.0, 1.0);
  const double rh = std::clamp(f.height / dh, 0.0, 1.0);
  // At most the target's size and at least 50, the lower limit winning if the two conflict.
  const double width = std::max(std::min(rw * target.width, target.width), 50.0);
  const double height = std::max(std::min(rh * target.height, target.height), 50.0);
  const double px = (f.x - current.x) / dw;
  const double py = (f.y - current.y) / dh;
  const double cx = target.x + px * target.width;
  const double cy = target.y + py * target.height;
  // std::clamp needs its upper bound not below its lower one. The inner max ensures that when the
  // window is wider than the target, which then pins it to the left edge.
  const double x = std::clamp(cx, target.x, std::max(target.x + target.width - width, target.x));
  const double y = std::clamp(cy, target.y, std::max(target.y + target.height - height, target.y));
  return WindowBoundsUpdate{x, y, width, height};
}

Expected<PresetAction, AppError> calculate_preset_action(
    std::string_view preset_id, const WindowBounds& window,
    const std::vector<WindowBounds>& monitors) {
  // Maximizing is answered as full screen, so it needs no monitor at all.
  if (preset_id == "maximize") return PresetAction(Fullscreen{true});
  if (preset_id == "next-display" || preset_id == "previous-display") {
    auto update =
        calculate_target_display_bounds(window, monitors, preset_id == "previous-display");
    // With a single monitor there is nowhere to move to, which is success without a change, not an
    // error.
    if (!update) return PresetAction(NoOp{});
    return PresetAction(SetBounds{*update});
  }
  const auto sorted = sort_monitors(monitors);
  const WindowBounds monitor =
      sorted.empty() ? kDefaultMonitor : sorted[current_monitor(window, sorted)];
  if (auto bounds = preset_frame(preset_id, monitor)) return PresetAction(*bounds);
  return Unexpected(AppError::validation("Unknown preset ID: " + std::string(preset_id)));
}

}  // namespace kelvo::window_management
