#pragma once
// What a native window carries beyond the framework's view of it, as
// observable state: the levels, masks and behaviours a panel is given, the
// first responder and appearance, and the content view with its vibrancy
// view and web view. Geometry is in points; a content view's subview frames
// have y upwards from its bottom edge.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::host {

struct WindowRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowRect&) const = default;
};

// The tag that marks the vibrancy view among the content view's subviews.
inline constexpr std::int64_t kVibrancyViewTag = 91376254;
// Width follows the content view, height fixed.
inline constexpr unsigned kWidthSizable = 2;

struct ContentSubview {
  std::int64_t tag = 0;
  bool is_webview = false;
  WindowRect frame{};
  unsigned autoresizing_mask = 0;
  std::optional<int> material{};  // vibrancy views
  bool operator==(const ContentSubview&) const = default;
};

struct WebViewState {
  double zoom = 1.0;
  // Changes whenever the page paints.
  std::uint64_t layer_tree_identity = 1;
  // Whether WebKit offers a hook that runs after the next presented frame.
  bool has_presentation_hook = true;
  // Whether the preferences offer turning features on and off by key.
  bool has_feature_switch = true;
  // The feature keys of WebKit's three feature lists (general, experimental,
  // internal debug), in their order.
  std::vector<std::vector<std::string>> feature_lists;
  std::map<std::string, bool> enabled_features;
  bool operator==(const WebViewState&) const = default;
};

struct NativeWindowState {
  // A parked panel stays ordered in while the framework counts it hidden.
  bool ordered_in = false;
  int level = 0;
  std::uint64_t style_mask = 0;
  std::uint64_t collection_behavior = 0;
  bool becomes_key_only_if_needed = false;
  // Why the window server refuses to make this window a panel; none: it accepts.
  std::optional<std::string> panel_refusal;
  bool first_responder_is_webview = false;
  // "NSAppearanceNameAqua", "NSAppearanceNameDarkAqua", or none: follows the system.
  std::optional<std::string> appearance;
  bool layer_backed = false;
  double corner_radius = 0;
  bool masks_to_bounds = false;
  // The content layer's mask: only the part of the content view it covers shows.
  std::optional<WindowRect> crop_mask;
  std::vector<ContentSubview> subviews;
  WebViewState webview;
  std::vector<std::string> evaluated_scripts;
  bool operator==(const NativeWindowState&) const = default;
};

// The first subview with the vibrancy tag (tagged) or without it.
const ContentSubview* find_subview(const NativeWindowState& state, bool tagged);
ContentSubview* find_subview(NativeWindowState& state, bool tagged);

}  // namespace kelvo::host
