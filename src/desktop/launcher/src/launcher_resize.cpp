#include "kelvo/launcher/launcher_resize.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "install_parts.h"
#include "kelvo/base/log.h"
#include "kelvo/host/commit_loop.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/platform/launcher_resize.h"
#include "log_source.h"

namespace kelvo::launcher {
namespace {

std::string number_text(double value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// The crop model's window operations on the panel's window: the frame keeps
// its top edge, and the web view and vibrancy view, laid out at the maximum
// height, move so that their top edges stay at the window's top.
class PanelWindowBackend final : public platform::WindowBackend {
 public:
  PanelWindowBackend(host::Window& window, double max_height)
      : window_(window), max_height_(max_height) {}

  double frame_height() const override { return window_.frame().height; }

  void set_frame_height(double height) override {
    const auto frame = window_.frame();
    window_.set_frame({frame.x, frame.y + frame.height - height, frame.width, height});
    const double offset = height - max_height_;
    window_.update_native([&](host::NativeWindowState& state) {
      for (auto& view : state.subviews) {
        if (!view.is_webview && view.tag != host::kVibrancyViewTag) continue;
        view.frame = {0, offset, view.frame.width, view.frame.height};
      }
    });
  }

  void set_crop(const std::optional<platform::CropSpec>& crop) override {
    const double width = window_.frame().width;
    window_.update_native([&](host::NativeWindowState& state) {
      if (!state.layer_backed) return;
      if (!crop) {
        state.crop_mask.reset();
        return;
      }
      state.crop_mask = host::WindowRect{0, crop->frame_height - crop->visible_height, width,
                                         crop->visible_height};
    });
  }

 private:
  host::Window& window_;
  double max_height_;
};

}  // namespace

struct LauncherResize::Sentinel {
  std::function<void()> on_commit;
  std::uint64_t generation = 0;
  std::weak_ptr<host::Window> webview_window;
  std::uint64_t fingerprint = 0;
  std::uint32_t rounds = 0;
};

ResizeTiming resize_timing(bool defer_until_next_commit, bool after_next_presentation_update) {
  if (after_next_presentation_update) return ResizeTiming::AfterPaint;
  if (defer_until_next_commit) return ResizeTiming::NextCommit;
  return ResizeTiming::Immediate;
}

LauncherResize::LauncherResize(host::CommitLoop& commits,
                               std::function<void(std::function<void()>)> post,
                               std::shared_ptr<host::TimerService> timers, bool drive_commits)
    : commits_(commits),
      post_(std::move(post)),
      timers_(std::move(timers)),
      drive_commits_(drive_commits) {}

void LauncherResize::set_active_max_height(double height) {
  max_height_bits_.store(std::bit_cast<std::uint64_t>(height));
}

double LauncherResize::active_max_height() const {
  const auto bits = max_height_bits_.load();
  return bits == 0 ? kDefaultMaxHeight : std::bit_cast<double>(bits);
}

template <class Work>
void LauncherResize::with_crop(host::Window& window, Work work) {
  PanelWindowBackend backend(window, active_max_height());
  platform::CroppedWindow cropped(crop_height_, backend);
  work(cropped);
  crop_height_ = cropped.crop();
}

std::optional<std::uint64_t> LauncherResize::request(const std::shared_ptr<host::Window>& window,
                                                     ResizeTiming timing, double height) {
  if (!window) return std::nullopt;
  const std::uint64_t generation = next_generation();
  if (timing == ResizeTiming::Immediate || window->panel().alpha < 1.0) {
    if (current(generation)) {
      with_crop(*window, [&](auto& cropped) { cropped.apply_now(height); });
    } else {
      log_info(kLogSource, "[launcher-resize] gen " + std::to_string(generation) +
                               " superseded by " + std::to_string(resize_gen_.load()) +
                               "; dropping resize to " + number_text(height));
    }
    return std::nullopt;
  }
  with_crop(*window, [&](auto& cropped) { cropped.prepare(height); });
  auto present_it = [self = weak_from_this(), weak = std::weak_ptr(window), height, generation] {
    if (auto resize = self.lock()) resize->present(weak, height, generation);
  };
  if (timing == ResizeTiming::AfterPaint) {
    if (confirmed_gen_.load() >= generation) {
      log_info(kLogSource, "[launcher-resize] gen " + std::to_string(generation) +
                               " confirmed before dispatch; committing via CA pre-commit");
    } else if (!host::find_subview(window->native(), false)) {
      log_info(kLogSource, "[launcher-resize] webview absent; falling back to CA pre-commit");
    } else {
      sentinel_ = std::make_shared<Sentinel>(
          Sentinel{present_it, generation, window, window->native().webview.layer_tree_identity});
      return generation;
    }
  }
  schedule_on_next_pre_commit(present_it);
  return std::nullopt;
}

void LauncherResize::set_launcher_window_height(const std::shared_ptr<host::Window>& window,
                                                ResizeTiming timing, double height) {
  auto pending = request(window, timing, height);
  if (!pending || !timers_) return;
  timers_->schedule_after(kResizeSafetyNet, [self = weak_from_this(), weak = std::weak_ptr(window),
                                             generation = *pending, height] {
    auto resize = self.lock();
    if (!resize) return;
    resize->post_([self, weak, generation, height] {
      if (auto resize = self.lock())
        resize->force_apply_resize_if_generation_matches(weak.lock(), generation, height);
    });
  });
}

void LauncherResize::present(const std::weak_ptr<host::Window>& weak, double height,
                             std::uint64_t generation) {
  auto window = weak.lock();
  if (!window || !current(generation)) return;
  bool shrinking = false;
  with_crop(*window, [&](auto& cropped) {
    cropped.show(height);
    shrinking = cropped.frame_height() > height;
  });
  if (!shrinking) return;
  post_([self = weak_from_this(), weak, generation] {
    auto resize = self.lock();
    auto window = weak.lock();
    if (!resize || !window || !resize->current(generation)) return;
    resize->with_crop(*window, [](auto& cropped) { cropped.settle(); });
  });
}

void LauncherResize::schedule_on_next_pre_commit(std::function<void()> work) {
  // Once only: a second run of the handler finds the cell empty.
  auto cell = std::make_shared<std::function<void()>>(std::move(work));
  auto run_once = [cell] {
    auto taken = std::exchange(*cell, nullptr);
    if (taken) taken();
  };
  if (!try_register_pre_commit(run_once)) run_once();
}

bool LauncherResize::try_register_pre_commit(std::function<void()> work) {
  if (!commits_.add_pre_commit(std::move(work))) return false;
  if (drive_commits_) post_([&commits = commits_] { commits.commit(); });
  return true;
}

void LauncherResize::confirm_launcher_paint(bool on_main_thread) {
  confirmed_gen_.store(resize_gen_.load());
  if (on_main_thread && sentinel_ && current(sentinel_->generation)) {
    if (auto window = sentinel_->webview_window.lock())
      sentinel_->fingerprint = window->native().webview.layer_tree_identity;
  }
  sentinel_chain_next_turn();
}

void LauncherResize::sentinel_chain_next_turn() {
  post_([self = weak_from_this()] {
    if (auto resize = self.lock()) resize->sentinel_tick();
  });
}

void LauncherResize::sentinel_tick() {
  auto sentinel = sentinel_;
  if (!sentinel) return;
  if (!current(sentinel->generation)) {
    sentinel_.reset();
    return;
  }
  if (sentinel->rounds >= kSentinelRounds) {
    log_warn(kLogSource, "[launcher-resize] sentinel gave up after " +
                             std::to_string(sentinel->rounds) + " rounds (gen " +
                             std::to_string(sentinel->generation) + ")");
    sentinel_.reset();
    return;
  }
  ++sentinel->rounds;
  const bool registered = try_register_pre_commit([self = weak_from_this(), sentinel] {
    if (auto resize = self.lock()) resize->sentinel_check(sentinel);
  });
  if (!registered) sentinel_chain_next_turn();
}

void LauncherResize::sentinel_check(const std::shared_ptr<Sentinel>& sentinel) {
  if (!current(sentinel->generation)) {
    if (sentinel_ == sentinel) sentinel_.reset();
    return;
  }
  auto window = sentinel->webview_window.lock();
  const std::uint64_t fingerprint = window ? window->native().webview.layer_tree_identity : 0;
  if (fingerprint == sentinel->fingerprint) {
    sentinel_chain_next_turn();
    return;
  }
  log_info(kLogSource, "[launcher-resize] sentinel matched commit at round " +
                           std::to_string(sentinel->rounds) + " (gen " +
                           std::to_string(sentinel->generation) + "); resizing in-transaction");
  auto on_commit = std::exchange(sentinel->on_commit, nullptr);
  if (on_commit) on_commit();
  if (sentinel_ == sentinel) sentinel_.reset();
}

void LauncherResize::force_apply_resize_if_generation_matches(
    const std::shared_ptr<host::Window>& window, std::uint64_t generation, double height) {
  if (!window || !current(generation)) return;
  with_crop(*window, [&](auto& cropped) {
    constexpr double kTolerance = 0.5;
    if (std::abs(cropped.frame_height() - height) <= kTolerance &&
        std::abs(cropped.visible_height() - height) <= kTolerance)
      return;
    log_warn(kLogSource, "[launcher-resize] gen " + std::to_string(generation) +
                             " never presented; watchdog applying -> " + number_text(height));
    cropped.apply_now(height);
    next_generation();
  });
}

void LauncherResize::cancel(const std::shared_ptr<host::Window>& window) {
  next_generation();
  sentinel_.reset();
  if (window && crop_height_) with_crop(*window, [](auto& cropped) { cropped.settle(); });
}

void LauncherResize::pin_launcher_webview(host::Window& window) const {
  const double width = window.frame().width;
  const double max_height = active_max_height();
  bool found_webview = false;
  window.update_native([&](host::NativeWindowState& state) {
    state.layer_backed = true;
    state.corner_radius = 20.0;
    state.masks_to_bounds = true;
    for (bool tagged : {false, true}) {
      auto* view = host::find_subview(state, tagged);
      if (!view) continue;
      if (!tagged) found_webview = true;
      view->autoresizing_mask = host::kWidthSizable;
      view->frame = {0, 0, width, max_height};
    }
  });
  if (!found_webview)
    log_warn(kLogSource, "[launcher-resize] WKWebView not found in contentView subviews");
}

std::shared_ptr<LauncherResize> make_resize(const host::ManagedState& registry,
                                            const host::InstallEnv& env) {
  auto windows = host::host_state<host::WindowRegistry>(registry, "WindowRegistry");
  auto loop = host::host_state<host::MainLoop>(registry, "MainLoop");
  return std::make_shared<LauncherResize>(
      windows->commits(), [loop](std::function<void()> work) { loop->post(std::move(work)); },
      host::host_state<host::TimerService>(registry, "TimerService"),
      env.variable("KELVO_DRIVE_COMMITS", "1") == "1");
}

}  // namespace kelvo::launcher
