#pragma once
// Keeps the index's applications in step with the disk: the default and
// extra application folders are watched recursively (inotify); a burst of
// changes settles for 500 ms, then one sync runs and, when applications came
// or went, an IndexEvent goes to the subscribed extensions.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/index_events/index_events.h"
#include "kelvo/platform/fs_event_stream.h"

namespace kelvo::search_engine {
class SearchState;
}
namespace kelvo::aliases {
class AliasState;
}

namespace kelvo::applications {

class ApplicationService;

class IndexWatcher : public std::enable_shared_from_this<IndexWatcher> {
 public:
  struct Parts {
    std::shared_ptr<ApplicationService> service;
    std::shared_ptr<search_engine::SearchState> search;
    std::shared_ptr<aliases::AliasState> aliases;  // may be null
    std::shared_ptr<index_events::IndexEventHub> hub;
    std::shared_ptr<const Clock> clock;
    platform::FsEventStreamFactory streams;
    // Runs the resync after a change of extra folders; a detached thread
    // by default, inline in tests.
    std::function<void(std::function<void()>)> run_resync;
  };

  static constexpr std::chrono::milliseconds kDebounce{500};

  // Watches the default folders and `extra`; fails when no stream opens.
  static Expected<std::shared_ptr<IndexWatcher>, AppError> start(
      Parts parts, std::vector<std::filesystem::path> extra);
  ~IndexWatcher();

  // Replaces the extra folders; when their canonical set changed, the
  // watched folders follow and one resync runs.
  Expected<void, AppError> set_extra_paths(std::vector<std::filesystem::path> extra);

  // Runs the pending batch once it has been quiet for the debounce time.
  // The ticker thread calls it every 500 ms; tests call it on a manual clock.
  void tick();
  // Starts the thread that ticks every 500 ms until the watcher goes.
  void start_ticker();

  // Whether events wait for the next due tick.
  bool has_pending() const;
  // The folders watched now, canonical, defaults first.
  std::vector<std::filesystem::path> watched() const;

  // One sync with `extra`; dispatches the IndexEvent when something changed.
  void on_debounced_batch(const std::vector<std::filesystem::path>& extra);

 private:
  explicit IndexWatcher(Parts parts) : parts_(std::move(parts)) {}
  Expected<void, AppError> watch(const std::vector<std::filesystem::path>& folders);
  void on_event(const platform::FsEvent& event);

  Parts parts_;
  // Lock order: extra_mutex_, then stream_mutex_, then pending_mutex_.
  std::mutex extra_mutex_;
  std::vector<std::filesystem::path> extra_;
  mutable std::mutex stream_mutex_;
  std::unique_ptr<platform::FsEventStream> stream_;
  std::vector<std::filesystem::path> watched_;
  mutable std::mutex pending_mutex_;
  bool pending_ = false;
  Clock::Monotonic last_event_{};
  std::mutex stop_mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::thread ticker_;
};

// The watch set: each folder's canonical form (the path itself when it does
// not resolve), only existing ones, first appearance kept.
std::vector<std::filesystem::path> compute_watch_set(
    const std::vector<std::filesystem::path>& defaults,
    const std::vector<std::filesystem::path>& extra);

}  // namespace kelvo::applications
