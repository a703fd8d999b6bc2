#pragma once
// The launcher panel's resize protocol over its window: each request takes
// a generation, and work scheduled for an older one does nothing, so only
// the newest height reaches the window. A request is shown at once, at the
// next compositor commit, or in the first commit after the page has
// confirmed its paint and its layer tree has changed; a safety net 250 ms
// later applies a height that was never shown. The generation, the paint
// confirmation and the maximum height may be touched from any thread;
// everything else runs on the main thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelvo::host {
class CommitLoop;
class TimerService;
class Window;
}  // namespace kelvo::host

namespace kelvo::launcher {

enum class ResizeTiming : std::uint8_t { Immediate = 0, NextCommit = 1, AfterPaint = 2 };
ResizeTiming resize_timing(bool defer_until_next_commit, bool after_next_presentation_update);

inline constexpr std::chrono::milliseconds kResizeSafetyNet{250};
inline constexpr double kDefaultMaxHeight = 480;
// The sentinel gives up when a tick finds this many rounds done.
inline constexpr std::uint32_t kSentinelRounds = 241;

class LauncherResize : public std::enable_shared_from_this<LauncherResize> {
 public:
  // `post` runs work at a later turn of the main thread. With
  // `drive_commits`, every registration with the compositor also posts a
  // commit (the program itself has no compositor; tests commit by hand).
  LauncherResize(host::CommitLoop& commits, std::function<void(std::function<void()>)> post,
                 std::shared_ptr<host::TimerService> timers, bool drive_commits);

  // The request and, when it waits for the page's paint, its safety net.
  void set_launcher_window_height(const std::shared_ptr<host::Window>& window, ResizeTiming timing,
                                  double height);
  // The request alone: the generation when it now waits for the page's paint.
  std::optional<std::uint64_t> request(const std::shared_ptr<host::Window>& window,
                                       ResizeTiming timing, double height);
  void confirm_launcher_paint(bool on_main_thread);
  void force_apply_resize_if_generation_matches(const std::shared_ptr<host::Window>& window,
                                                std::uint64_t generation, double height);
  // Makes every waiting request stale, and settles a grown, cropped frame of
  // `window` to its visible height so that its invisible strip takes no clicks.
  void cancel(const std::shared_ptr<host::Window>& window);

  // The launcher page's full height; 480 until set.
  void set_active_max_height(double height);
  double active_max_height() const;
  // Lays the web view and the vibrancy view out at the maximum height.
  void pin_launcher_webview(host::Window& window) const;

  std::uint64_t generation() const { return resize_gen_.load(); }
  std::optional<double> crop_height() const { return crop_height_; }
  bool sentinel_armed() const { return sentinel_ != nullptr; }

 private:
  struct Sentinel;

  std::uint64_t next_generation() { return resize_gen_.fetch_add(1) + 1; }
  bool current(std::uint64_t generation) const { return resize_gen_.load() == generation; }
  template <class Work>
  void with_crop(host::Window& window, Work work);
  void present(const std::weak_ptr<host::Window>& window, double height, std::uint64_t generation);
  void schedule_on_next_pre_commit(std::function<void()> work);
  bool try_register_pre_commit(std::function<void()> work);
  void sentinel_chain_next_turn();
  void sentinel_tick();
  void sentinel_check(const std::shared_ptr<Sentinel>& sentinel);

  host::CommitLoop& commits_;
  std::function<void(std::function<void()>)> post_;
  std::shared_ptr<host::TimerService> timers_;
  bool drive_commits_;
  std::atomic<std::uint64_t> resize_gen_{0};
  std::atomic<std::uint64_t> confirmed_gen_{0};
  std::atomic<std::uint64_t> max_height_bits_{0};
  // Main-thread state.
  std::optional<double> crop_height_;
  std::shared_ptr<Sentinel> sentinel_;
};

}  // namespace kelvo::launcher
