#include <algorithm>
#include <cmath>

#include "kelvo/host/window_registry.h"
#include "kelvo/sticky_window/sticky_window.h"

namespace kelvo::sticky_window {

namespace {

constexpr double kDefaultWidth = 320;
constexpr double kDefaultHeight = 260;
constexpr double kDefaultPlace = 120;
// Beyond any display; keeps positions and sizes inside the window's integers.
constexpr double kMaxExtent = 100'000;

double usable_size(double value, double fallback) {
  return std::isfinite(value) && value > 0 ? std::min(value, kMaxExtent) : fallback;
}

double usable_place(double value) {
  return std::isfinite(value) ? std::clamp(value, -kMaxExtent, kMaxExtent) : kDefaultPlace;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string window_label(std::string_view note_id) { return kLabelPrefix + std::string(note_id); }

std::string page_address(std::string_view note_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string address = "/sticky?id=";
  for (unsigned char c : note_id) {
    if (is_unreserved(c)) {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 0xF];
    }
  }
  return address;
}

storage::sticky_notes::StickyNote placed_on(const storage::sticky_notes::StickyNote& row,
                                            const std::optional<host::Monitor>& monitor) {
  auto placed = row;
  placed.width = usable_size(row.width, kDefaultWidth);
  placed.height = usable_size(row.height, kDefaultHeight);
  placed.x = usable_place(row.x);
  placed.y = usable_place(row.y);
  if (!monitor || !std::isfinite(monitor->scale_factor) || monitor->scale_factor <= 0)
    return placed;
  const double scale = monitor->scale_factor;
  auto clamp_axis = [&](double value, double origin, double extent, double window_extent) {
    const double min = origin / scale;
    const double max = std::max(min, min + extent / scale - window_extent);
    return std::clamp(value, min, max);
  };
  placed.x = clamp_axis(placed.x, monitor->position.x, monitor->size.width, placed.width);
  placed.y = clamp_axis(placed.y, monitor->position.y, monitor->size.height, placed.height);
  return placed;
}

}  // namespace kelvo::sticky_window
