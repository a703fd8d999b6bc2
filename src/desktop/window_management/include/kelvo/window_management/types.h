#pragma once
// The window records the commands exchange: a window of another program in
// the switcher's list, the focused window's bounds and a change of them, and
// the window ids callers hold ("macos:{pid}:{window}", the X window id as
// the number: the front end knows ids of that shape only).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"

namespace kelvo::window_management {

struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowBounds&) const = default;
};
KELVO_FIELDS(WindowBounds, x, y, width, height);
void to_json(kelvo::Json& out, const WindowBounds& bounds);

// An absent field keeps the window's current value.
struct WindowBoundsUpdate {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> width;
  std::optional<double> height;
  bool operator==(const WindowBoundsUpdate&) const = default;
};

struct AppWindowInfo {
  std::string id;
  std::int32_t pid = 0;
  std::string app_name;
  std::optional<std::string> app_bundle_id;
  std::string title;
  bool is_minimized = false;
  bool is_focused = false;
  std::optional<std::string> app_icon;
};
KELVO_FIELDS(AppWindowInfo, id, pid, app_name, app_bundle_id, title, is_minimized, is_focused,
             app_icon);
void to_json(kelvo::Json& out, const AppWindowInfo& info);

struct WindowId {
  std::int32_t pid = 0;
  std::uint32_t window = 0;
  bool operator==(const WindowId&) const = default;
};
std::string format_window_id(WindowId id);
// Parts after the third are ignored; every refusal holds the whole id.
Expected<WindowId, AppError> parse_window_id(std::string_view id);

// At least one field; a width and a height finite and positive.
Expected<void, AppError> validate_bounds_update(const WindowBoundsUpdate& update);

}  // namespace kelvo::window_management
