/*
 * Decides when the file index is scanned, saved and watched. Start-up runs on a thread of its own,
 * loading a snapshot or scanning; later scans are posted to the blocking executor by set_config,
 * rebuild or the watcher's rescan hook. A scan marks the state as rescanning, announces the
 * status, installs its result, saves the snapshot and may rearm the watcher. Posted tasks and the
 * hook use shared_from_this and weak_from_this, so the control must be owned by a shared_ptr.
 */
#include <thread>

#include "kelvo/base/log.h"
#include "kelvo/file_index/file_index.h"
#include "kelvo/file_index/service.h"
#include "kelvo/host/ipc_message.h"
#include "ranking.h"

namespace kelvo::file_index {
namespace {

constexpr std::string_view kLogSource = "file_index";
// Applies to rescans asked for by the watcher's hook; set_config and rebuild do not consult it.
constexpr std::chrono::seconds kRescanGuard{30};

}  // namespace

FileIndexControl::FileIndexControl(Options options) : options_(std::move(options)) {}

// The start-up thread captures a plain `this`, so it has to end before the members go.
FileIndexControl::~FileIndexControl() {
  if (startup_thread_.joinable()) startup_thread_.join();
}

void FileIndexControl::start_startup_thread() {
  std::call_once(startup_started_, [this] {
    startup_thread_ = std::thread([this] {
      // An exception that left the thread function would terminate the process.
      try {
        run_startup();
      } catch (const std::exception& error) {
        kelvo::log_error(kLogSource, std::string("start-up failed: ") + error.what());
      }
    });
  });
}

// Configured roots replace the home folder rather than add to it; with neither, the list is empty.
std::vector<std::string> FileIndexControl::resolve_roots(const FileIndexConfig& config) const {
  if (!config.include_roots.empty()) return config.include_roots;
  if (options_.home && !options_.home->empty()) return {*options_.home};
  return {};
}

void FileIndexControl::announce() const {
  if (options_.emit_status) options_.emit_status(state().status());
}

void FileIndexControl::set_config(FileIndexConfig config) {
  FileIndexState& index = state();
  // Read before set_enabled below, otherwise switching the index on could not be told apart from
  // leaving it on.
  const bool was_enabled = index.config().enabled;
  const bool changed = index.update_roots_and_excludes(std::move(config.include_roots),
                                                       std::move(config.exclude_patterns));
  index.set_root_search_enabled(config.root_search_enabled);
  index.set_recent_ignore_patterns(std::move(config.recent_ignore_patterns));
  // The walk records hidden entries either way; the flag only widens answers.
  index.set_index_hidden(config.index_hidden);
  index.set_enabled(config.enabled);
  if (!config.enabled) {
    // Hands the watcher no roots, exclusions, state or hook, in place of those from the last
    // rearm.
    if (options_.watcher) options_.watcher->rearm({}, nullptr, nullptr, nullptr);
    return;
  }
  // New roots or excludes, or a switch from off to on, need a fresh walk. A change to root search,
  // hidden entries or recent ignore patterns alone takes effect without one.
  if (changed || !was_enabled) {
    index.mark_rescanning();
    announce();
    spawn_rebuild();
  }
}

void FileIndexControl::rebuild() {
  if (!state().config().enabled) return;
  state().mark_rescanning();
  announce();
  spawn_rebuild();
}

// Leaves the watcher as it is, since roots and excludes have not changed. The task holds a shared
// pointer, which keeps the control alive until it has run.
void FileIndexControl::spawn_rescan() {
  options_.blocking->post([self = shared_from_this()] { self->run_scan_task(false); });
}

// Rearms the watcher after the scan, as its roots or excludes may be new.
void FileIndexControl::spawn_rebuild() {
  options_.blocking->post([self = shared_from_this()] { self->run_scan_task(true); });
}

// Returns whether the result was installed. An exception counts as not installed, so no snapshot
// is written for it; a failed save is logged and does not change the answer.
bool FileIndexControl::scan_and_save(const std::vector<std::string>& roots,
                                     const std::vector<std::string>& excludes) {
  FileIndexState& index = state();
  bool installed = false;
  try {
    installed =
        index.run_full_scan(roots, excludes, kScanEntryCap, now_seconds(index.clock())).installed;
  } catch (const std::exception& error) {
    kelvo::log_error(kLogSource, std::string("full scan failed: ") + error.what());
  }
  if (installed && options_.snapshot_path) {
    if (auto saved = index.save_snapshot(*options_.snapshot_path); !saved)
      kelvo::log_warn(kLogSource, "snapshot save failed: " + saved.error().message());
  }
  return installed;
}

void FileIndexControl::run_scan_task(bool rearm_watcher) {
  // The configuration is read when the task runs, not when it was posted, so a queued task follows
  // the latest settings and does nothing if the index was disabled meanwhile.
  const FileIndexConfig config = state().config();
  if (!config.enabled) return;
  const std::vector<std::string> roots = resolve_roots(config);
  const bool installed = scan_and_save(roots, config.exclude_patterns);
  // A superseded scan leaves the watcher to the scan that replaced it.
  if (installed && rearm_watcher) rearm(roots, config.exclude_patterns);
  announce();
}

// Builds a new exclusion set from the same roots and patterns as the scan, so the watcher judges
// paths by the rules of the walk.
void FileIndexControl::rearm(const std::vector<std::string>& roots,
                             const std::vector<std::string>& excludes) {
  if (!options_.watcher) return;
  options_.watcher->rearm(roots, build_exclusion_set(roots, excludes), options_.state,
                          make_on_rescan());
}

RescanHook FileIndexControl::make_on_rescan() {
  // Weak: the hook lives in a watcher that the control itself holds.
  return [weak = weak_from_this()](FileIndexState& index) {
    auto self = weak.lock();
    if (!self) return true;
    // The hook answers true when the request is settled: the control is gone, the index is
    // disabled, or a rescan was posted. It answers false when none can start now, because the
    // state is neither Ready nor CapReached or the guard time still runs.
    const IndexStatus status = index.status();
    if (status.state == IndexStateKind::Disabled) return true;
    if (status.state != IndexStateKind::Ready && status.state != IndexStateKind::CapReached)
      return false;
    // A scan completed 10 seconds ago holds the request back, one completed 45 seconds ago does
    // not. Without a recorded completion time the guard does not apply.
    if (const auto completed = index.last_scan_completed();
        completed && index.clock().now() - *completed < kRescanGuard)
      return false;
    index.mark_rescanning();
    self->announce();
    self->spawn_rescan();
    return true;
  };
}

void FileIndexControl::run_startup() {
  FileIndexState& index = state();
  const FileIndexConfig config = index.config();
  if (!config.enabled) return;
  const std::vector<std::string> roots = resolve_roots(config);
  const bool from_snapshot =
      options_.snapshot_path && index.load_snapshot_or_empty(*options_.snapshot_path, roots);
  // Without a usable snapshot the first scan runs right here, on the start-up thread, and the
  // watcher is armed after it.
  if (!from_snapshot) scan_and_save(roots, config.exclude_patterns);
  rearm(roots, config.exclude_patterns);
  announce();
  // The watcher knows nothing of changes made while we were not running:
  // a background rescan checks the snapshot against the disk.
  if (from_snapshot) {
    index.mark_rescanning();
    announce();
    spawn_rescan();
  }
}

// Clearing the completion time lifts the rescan guard, so the first request after a wake need not
// wait out the 30 seconds.
void FileIndexControl::on_system_event(std::string_view kind) {
  if (kind == "wake") state().clear_last_scan_completed();
}

}  // namespace kelvo::file_index
