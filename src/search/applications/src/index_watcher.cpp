/*
 * Watches the application folders and syncs the index once changes have settled. The stream's
 * handler just notes that something happened and when; the ticker thread finds the quiet period
 * over, runs the sync and dispatches an event if the result calls for one. set_extra_paths swaps
 * the stream when the folders differ and hands a sync to run_resync. start opens the stream, but
 * batches run only after start_ticker. Where both are held, extra_mutex_ is taken before
 * stream_mutex_.
 */
#include "index_watcher.h"

#include <set>

#include "kelvo/aliases/alias_state.h"
#include "kelvo/applications/applications.h"
#include "kelvo/base/guarded_work.h"
#include "kelvo/base/log.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::applications {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLog = "index_watcher";

// A path that cannot be resolved, such as a missing folder, is kept as given and can still be
// compared.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

// For comparing lists: order, duplicates and links to the same folder make no difference.
std::set<fs::path> canonical_set(const std::vector<fs::path>& folders) {
  std::set<fs::path> out;
  for (const auto& folder : folders) out.insert(canonical_or_same(folder));
  return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }
#pragma GCC diagnostic pop

}  // namespace

// Keeps the given order, defaults first, and leaves out missing folders. A folder and a link to it
// count once, at their first place.
std::vector<fs::path> compute_watch_set(const std::vector<fs::path>& defaults,
                                        const std::vector<fs::path>& extra) {
  std::vector<fs::path> out;
  std::set<fs::path> kept;
  for (const auto* list : {&defaults, &extra}) {
    for (const auto& folder : *list) {
      fs::path canonical = canonical_or_same(folder);
      std::error_code error;
      if (!fs::exists(canonical, error) || !kept.insert(canonical).second) continue;
      out.push_back(std::move(canonical));
    }
  }
  return out;
}

Expected<std::shared_ptr<IndexWatcher>, AppError> IndexWatcher::start(Parts parts,
                                                                      std::vector<fs::path> extra) {
  if (!parts.run_resync)
    parts.run_resync = [](std::function<void()> work) {
      kelvo::run_detached("application", "[application] resync", std::move(work));
    };
  std::shared_ptr<IndexWatcher> watcher(new IndexWatcher(std::move(parts)));
  const auto folders =
      compute_watch_set(default_app_scan_paths(watcher->parts_.service->environment()), extra);
  // Set without extra_mutex_: the stream is not open yet, so no other thread can reach the
  // watcher.
  watcher->extra_ = std::move(extra);
  std::lock_guard lock(watcher->stream_mutex_);
  if (auto watched = watcher->watch(folders); !watched) return Unexpected(watched.error());
  return watcher;
}

IndexWatcher::~IndexWatcher() {
  {
    // The flag changes under the mutex so that the ticker cannot test it, miss the notification
    // and then wait a full period.
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  // Not joinable if start_ticker was never called. The ticker ends first, while the members its
  // tick uses still exist.
  if (ticker_.joinable()) ticker_.join();
  stream_.reset();  // its handler calls on_event: none runs after this
}

// Opens a stream over `folders` in place of the current one (the stream has
// no unwatch, so a changed set gets a stream of its own). Caller holds
// stream_mutex_.
Expected<void, AppError> IndexWatcher::watch(const std::vector<fs::path>& folders) {
  // Not a reference that owns the watcher: the last one dropped on the
  // stream's own thread would make the stream join that thread.
  auto stream = parts_.streams([this](const platform::FsEvent& event) { on_event(event); },
                               [](const std::string&) { return true; });
  // Returning here leaves the current stream and watched_ as they were.
  if (!stream)
    return Unexpected(AppError::other("failed to create debouncer: " + stream.error().message()));
  watched_.clear();
  for (const auto& folder : folders) {
    // A folder that fails does not stop the others. It stays out of watched_, so that list holds
    // what is really covered.
    if (auto watched = (*stream)->watch_recursive(folder.string()); !watched) {
      log_warn(kLog, "[index_watcher] failed to watch " + quoted(folder) + ": " +
                         watched.error().message());
      continue;
    }
    log_debug(kLog, "[index_watcher] watching " + quoted(folder));
    watched_.push_back(folder);
  }
  // The old stream is dropped only now, with the new one already watching, so no change falls
  // between them. An event seen by both merely sets the flag twice.
  stream_ = std::move(*stream);
  return {};
}

void IndexWatcher::on_event(const platform::FsEvent&) {
  // Every kind the stream reports (create, modify, remove, rescan) is a
  // change; which path changed does not matter, a batch runs a full sync.
  std::lock_guard lock(pending_mutex_);
  // Each event restarts the quiet period. The handler takes pending_mutex_ and not stream_mutex_,
  // which is held while a stream is replaced.
  pending_ = true;
  last_event_ = parts_.clock->now();
}

void IndexWatcher::tick() {
  {
    std::lock_guard lock(pending_mutex_);
    // Ticks are one kDebounce apart, so a batch normally starts one to two periods after the last
    // event: 0.9 periods after it is too early, and the next tick at 1.9 runs it.
    if (!pending_ || parts_.clock->now() - last_event_ < kDebounce) return;
    // Cleared before the sync, so an event during the sync leads to another batch.
    pending_ = false;
  }
  std::vector<fs::path> extra;
  {
    std::lock_guard lock(extra_mutex_);
    // Copied so that the sync runs without holding the lock.
    extra = extra_;
  }
  on_debounced_batch(extra);
}

void IndexWatcher::start_ticker() {
  ticker_ = std::thread([this] {
    std::unique_lock lock(stop_mutex_);
    while (!stop_requested_.wait_for(lock, kDebounce, [this] { return stopping_; })) {
      // Released during the tick, or the destructor could not set stopping_ until a running sync
      // ended.
      lock.unlock();
      kelvo::run_logging_failure("application", "[application] watcher tick", [this] { tick(); });
      lock.lock();
    }
  });
}

bool IndexWatcher::has_pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

std::vector<fs::path> IndexWatcher::watched() const {
  std::lock_guard lock(stream_mutex_);
  return watched_;
}

void IndexWatcher::on_debounced_batch(const std::vector<fs::path>& extra) {
  auto result = parts_.service->sync(*parts_.search, parts_.aliases.get(), extra);
  // A failed sync is not tried again by itself; the next event or changed folder list brings
  // another.
  if (!result) {
    log_warn(kLog, "[index_watcher] rescan failed: " + result.error().message());
    return;
  }
  const auto event = index_events::event_for_sync(result->added, result->removed, result->total);
  if (!event) return;
  log_debug(kLog, "[index_watcher] dispatch: added=" + std::to_string(result->added) + " removed=" +
                      std::to_string(result->removed) + " total=" + std::to_string(result->total));
  parts_.hub->dispatch(*event);
}

Expected<void, AppError> IndexWatcher::set_extra_paths(std::vector<fs::path> extra) {
  bool changed = false;
  {
    std::lock_guard extra_lock(extra_mutex_);
    std::lock_guard stream_lock(stream_mutex_);
    // Compared with the lists as given, not with the watched folders. Adding a missing folder
    // counts as a change and brings a sync, but leaves the stream alone since the watch set is the
    // same.
    changed = canonical_set(extra_) != canonical_set(extra);
    if (changed) {
      const auto folders =
          compute_watch_set(default_app_scan_paths(parts_.service->environment()), extra);
      if (folders != watched_)
        if (auto watched = watch(folders); !watched) return watched;
    }
    // Reached only when the stream is in place: after a failed watch the old list stays.
    extra_ = extra;
  }
  // Runs after both locks are released. The captured pointer keeps the watcher alive until the
  // work is done.
  if (changed)
    parts_.run_resync(
        [self = shared_from_this(), extra = std::move(extra)] { self->on_debounced_batch(extra); });
  return {};
}

}  // namespace kelvo::applications
