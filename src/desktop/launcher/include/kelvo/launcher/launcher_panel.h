#pragma once
// The launcher panel as the commands, the coordinator and the hotkey use
// it: shown (alpha 1, taking the mouse, key) or parked (alpha 0,
// click-through, not key). Every operation looks the launcher window up
// afresh by its label and tells pop to root of each show and hide. Window
// work runs on the main thread; calls from elsewhere post it.

#include <functional>
#include <memory>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/launcher/launcher_coordinator.h"
#include "kelvo/launcher/launcher_resize.h"

namespace kelvo::host {
class MainLoop;
class ManagedState;
class Window;
class WindowRegistry;
}  // namespace kelvo::host
namespace kelvo::launcher {

enum class PanelAppearance;

inline constexpr double kLauncherWidth = 750;
inline constexpr double kLauncherMaxHeight = 480;
inline constexpr double kCompactLauncherHeight = 96;

// The nearest of 1, 1.1 and 1.2, a tie going to the smaller; 1 for a value
// that is not a number.
double snap_ui_scale(double scale);

class LauncherPanel final : public LauncherBackend {
 public:
  // Finds AppState, PopToRoot and the placement in `registry` when it acts:
  // the launcher's install makes the panel before PopToRoot, and the
  // placement installs with the windows.
  // `compact_view` answers whether the launch view setting is "compact".
  LauncherPanel(host::MainLoop& loop, host::WindowRegistry& windows,
                const host::ManagedState& registry, std::function<bool()> compact_view);

  // The coordinator's backend: the hotkey's toggle and show.
  kelvo::Expected<void, std::string> run_on_main_thread(std::function<void()> task) override;
  void perform(LauncherAction action) override;

  // The hotkey's forms: a summon may pop to root and places the panel.
  void toggle_launcher();
  void show_spotlight_launcher();

  // The page's forms: "show", "hide", and the two-phase show.
  void show();
  void hide();
  kelvo::Expected<void, AppError> prepare_show();
  kelvo::Expected<void, AppError> commit_show();

  // Onboarding's way in: a reveal without an interaction mark.
  kelvo::Expected<void, AppError> show_launcher();

  // Snaps to 1, 1.1 or 1.2, then resizes, zooms and re-places the panel for it.
  void set_ui_scale(double scale);
  // `height` in points before the UI scale, 50 to 2000.
  kelvo::Expected<void, AppError> set_launcher_height(double height, ResizeTiming timing);
  // At `height` points (already scaled), through the resize protocol.
  void set_window_height(ResizeTiming timing, double height);
  // Makes every waiting resize stale, and brings a grown, cropped frame down
  // to what it shows, so that no invisible strip takes clicks.
  void cancel_launcher_resize();
  void confirm_launcher_paint();
  // Posted to the main loop even from it, after the caller stored the preference.
  void apply_appearance_later(PanelAppearance preference);

 private:
  std::shared_ptr<host::Window> launcher_window() const;
  void on_main_thread(std::function<void()> work);
  kelvo::Expected<void, AppError> place() const;

  host::MainLoop& loop_;
  host::WindowRegistry& windows_;
  const host::ManagedState& registry_;
  std::function<bool()> compact_view_;
};

}  // namespace kelvo::launcher
