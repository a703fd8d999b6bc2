#pragma once
// The windows the configuration declares, as plain records the host creates its windows from.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::app_config {

enum class TitleBarStyle { Visible, Transparent, Overlay };

std::string_view to_string(TitleBarStyle style);
// Case-insensitive; any text that names no style means visible.
TitleBarStyle title_bar_style_from(std::string_view text);

struct WindowDefinition {
  std::string label = "main";
  std::string url = "index.html";  // a path inside the embedded front end
  std::string title = "Kelvo";
  double width = 800;
  double height = 600;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  bool create = true;  // created by the host at start-up
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;      // takes keyboard focus when created
  bool focusable = true;  // can take focus at all
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool fullscreen = false;
  bool maximized = false;
  bool accept_first_mouse = false;
  bool shadow = true;
  bool hidden_title = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool drag_drop_enabled = true;
  std::optional<std::string> theme;
  std::optional<std::string> background_color;
  std::optional<std::string> traffic_light_position;
};

}  // namespace kelvo::app_config
