#include "kelvo/hud_window/hud_window.h"

#include <cmath>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher_placement/display_list.h"
#include "kelvo/platform/display_list.h"

namespace kelvo::hud_window {

namespace {

constexpr std::string_view kLogSource = "kelvo::hud";

// Whole numbers without a fraction, as the log lines show them.
std::string format_number(double value) {
  if (value == std::floor(value) && std::abs(value) < 1e15)
    return std::to_string(static_cast<long long>(value));
  return kelvo::Json(value).dump();
}

}  // namespace

KELVO_FIELDS(HudContent, title, spinning, reveal_gen);
KELVO_FIELDS_TO_JSON(HudContent);

void install(host::ManagedState& registry, const host::InstallEnv&) {
  registry.manage(std::make_shared<HudState>(HudDependencies{
      .windows = *host::host_state<host::WindowRegistry>(registry, "window registry"),
      .displays = registry.try_get<platform::DisplayList>(),
      .timers = registry.try_get<host::TimerService>(),
      .main_thread = *host::host_state<host::MainLoop>(registry, "main loop"),
      .events = registry.try_get<host::EventBus>(),
  }));
}

HudState::HudState(HudDependencies deps) : deps_(std::move(deps)) {}

HudState::~HudState() {
  std::lock_guard lock(hide_task_mutex_);
  if (hide_task_) hide_task_->cancel();
}

kelvo::Expected<void, kelvo::AppError> HudState::show(std::string title, std::uint32_t duration_ms,
                                                      bool spinning) {
  kelvo::log_info(kLogSource, "[hud] show(title=" + kelvo::Json(utf8::lossy(title)).dump() +
                                  ", duration_ms=" + std::to_string(duration_ms) +
                                  ", spinning=" + (spinning ? "true" : "false") + ")");
  auto window = deps_.windows.get(std::string(kHudWindow));
  if (!window) return kelvo::Unexpected(kelvo::AppError::not_found("hud window"));
  const std::uint64_t generation = reveal_gen_.fetch_add(1) + 1;
  const HudContent content{title, spinning, generation};
  {
    std::lock_guard lock(content_mutex_);
    content_ = content;
  }
  auto display = deps_.displays ? deps_.displays->under_pointer() : std::nullopt;
  std::optional<launcher_placement::ScreenGeometry> screen;
  if (display) screen = launcher_placement::geometry_of(*display, deps_.displays->displays());
  if (!screen) return kelvo::Unexpected(kelvo::AppError::not_found("active monitor"));

  // The full frame, in the windows' logical positions.
  const double width = screen->frame.width;
  const double height = screen->frame.height;
  const double x = screen->drag_origin.x + (width - kHudWidth) / 2;
  const double y = screen->drag_origin.y + height - kHudHeight - kHudBottomMargin;
  window->set_size({static_cast<std::uint32_t>(kHudWidth), static_cast<std::uint32_t>(kHudHeight)});
  kelvo::log_info(kLogSource, "[hud] positioning at logical (" + format_number(x) + ", " +
                                  format_number(y) + ") on monitor (" + format_number(width) + "x" +
                                  format_number(height) + " @ " +
                                  format_number(screen->drag_origin.x) + "," +
                                  format_number(screen->drag_origin.y) +
                                  ") scale=" + format_number(display->scale_factor));
  window->set_position({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
  if (!window->is_visible()) {
    auto panel = window->panel();
    panel.alpha = 0;
    window->set_panel(panel);
  }
  window->show();
  arm_watchdog(generation);

  // The page cannot read text that is not UTF-8: such a show is not sent,
  // yet it still gets its own timer so the HUD does not stay up.
  if (!utf8::is_valid(title)) {
    arm_auto_hide(generation, duration_ms, spinning);
    return kelvo::Unexpected(
        kelvo::AppError::platform("emit hud:show failed: the title is not UTF-8"));
  }
  deps_.events->emit_to(std::string(kHudWindow), std::string(kHudShowEvent), kelvo::Json(content));
  arm_auto_hide(generation, duration_ms, spinning);
  return {};
}

void HudState::arm_watchdog(std::uint64_t generation) {
  std::weak_ptr<HudState> weak = weak_from_this();
  deps_.timers->schedule_after(kRevealWatchdog, [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    self->deps_.main_thread.post([weak, generation] {
      if (auto self = weak.lock()) self->reveal_if_current(generation, true);
    });
  });
}

void HudState::arm_auto_hide(std::uint64_t generation, std::uint32_t duration_ms, bool spinning) {
  std::lock_guard lock(hide_task_mutex_);
  if (hide_task_) hide_task_->cancel();
  hide_task_.reset();
  if (spinning) return;
  std::weak_ptr<HudState> weak = weak_from_this();
  // Hides only while its show is the latest, so a timer whose cancel raced
  // its firing cannot take down a newer show.
  auto task =
      deps_.timers->schedule_after(std::chrono::milliseconds(duration_ms), [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        self->deps_.main_thread.post([weak, generation] {
          auto self = weak.lock();
          if (self && self->reveal_gen_.load() == generation) self->hide();
        });
      });
  hide_task_ = std::make_unique<host::TimerHandle>(std::move(task));
}

void HudState::reveal_if_current(std::uint64_t generation, bool from_watchdog) {
  // An acknowledgement was compared on its own thread already.
  if (from_watchdog && reveal_gen_.load() != generation) return;
  auto window = deps_.windows.get(std::string(kHudWindow));
  if (!window) return;
  auto panel = window->panel();
  if (panel.alpha >= 1) return;
  if (from_watchdog)
    kelvo::log_warn(kLogSource, "[hud] mark_shown echo missing after " +
                                    std::to_string(kRevealWatchdog.count()) +
                                    "ms; revealing via watchdog");
  panel.alpha = 1;
  window->set_panel(panel);
}

void HudState::mark_shown(std::uint64_t reveal_gen) {
  if (reveal_gen != reveal_gen_.load()) return;
  std::weak_ptr<HudState> weak = weak_from_this();
  deps_.main_thread.post([weak, reveal_gen] {
    if (auto self = weak.lock()) self->reveal_if_current(reveal_gen, false);
  });
}

void HudState::hide() {
  if (auto window = deps_.windows.get(std::string(kHudWindow))) window->hide();
  std::lock_guard lock(hide_task_mutex_);
  if (hide_task_) hide_task_->cancel();
  hide_task_.reset();
}

std::optional<HudContent> HudState::current_state() const {
  std::lock_guard lock(content_mutex_);
  return content_;
}

}  // namespace kelvo::hud_window
