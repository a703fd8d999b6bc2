#include "kelvo/launcher/window_ops.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/base/log.h"
#include "kelvo/host/window.h"
#include "log_source.h"

namespace kelvo::launcher {
namespace {

constexpr std::array<std::pair<std::string_view, bool>, 3> kWantedFeatures = {{
    {"RequestIdleCallbackEnabled", true},
    {"RequestIdleCallback", true},
    {"PreferPageRenderingUpdatesNear60FPSEnabled", false},
}};

}  // namespace

double window_alpha(const host::Window* window) { return window ? window->panel().alpha : 1.0; }

void set_window_alpha(host::Window* window, double alpha) {
  if (!window) return;
  auto panel = window->panel();
  panel.alpha = alpha;
  window->set_panel(panel);
}

std::optional<host::WindowRect> get_window_frame(const host::Window* window) {
  if (!window) return std::nullopt;
  return window->frame();
}

void set_window_frame(host::Window* window, const host::WindowRect& frame) {
  if (window) window->set_frame(frame);
}

kelvo::Expected<void, AppError> set_window_width(host::Window* window, double width) {
  if (!window) return kelvo::Unexpected(AppError::not_found("launcher window"));
  auto frame = window->frame();
  frame.width = width;
  window->set_frame(frame);
  return {};
}

void set_ignores_mouse_events(host::Window* window, bool ignore) {
  if (!window) return;
  auto panel = window->panel();
  panel.ignores_mouse = ignore;
  window->set_panel(panel);
}

bool is_key_window(const host::Window* window) { return window && window->is_focused(); }

void reseat_first_responder(host::Window* window) {
  if (!window) return;
  bool found = false;
  window->update_native([&](host::NativeWindowState& state) {
    found = host::find_subview(state, false) != nullptr;
    if (found) state.first_responder_is_webview = true;
  });
  if (!found)
    log_warn(kLogSource, "[reseat_first_responder] WKWebView not found in contentView subviews");
}

void apply_spotlight_window_styling(host::Window* window) {
  if (!window) return;
  window->update_native([](host::NativeWindowState& state) {
    state.collection_behavior = kSpotlightCollectionBehavior;
  });
}

void configure_launcher_webkit_features(host::Window* window) {
  if (!window) return;
  const auto state = window->native();
  if (!host::find_subview(state, false)) {
    log_warn(kLogSource, "[webkit-flags] WKWebView not found in contentView subviews");
    return;
  }
  if (!state.webview.has_feature_switch) {
    log_info(kLogSource, "[webkit-flags] _setEnabled:forFeature: SPI absent; skipping");
    return;
  }
  std::vector<std::pair<std::string, bool>> applied;
  for (const auto& list : state.webview.feature_lists) {
    for (const auto& key : list) {
      auto wanted = std::find_if(kWantedFeatures.begin(), kWantedFeatures.end(),
                                 [&](const auto& feature) { return feature.first == key; });
      if (wanted == kWantedFeatures.end()) continue;
      if (std::any_of(applied.begin(), applied.end(),
                      [&](const auto& done) { return done.first == key; }))
        continue;
      applied.emplace_back(key, wanted->second);
    }
  }
  if (applied.empty()) return;
  window->update_native([&](host::NativeWindowState& native) {
    for (const auto& [key, enabled] : applied) native.webview.enabled_features[key] = enabled;
  });
  std::string line;
  for (const auto& [key, enabled] : applied) {
    if (!line.empty()) line += ", ";
    line += key + (enabled ? " on" : " off");
  }
  log_info(kLogSource, "[webkit-flags] set: " + line);
}

}  // namespace kelvo::launcher
