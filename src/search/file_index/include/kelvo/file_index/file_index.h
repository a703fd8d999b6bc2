#pragma once
// The file index's front door: its managed states, their start, and the
// index control that the commands, the start-up thread and the watcher's
// rescan hook share.
//
// Managed: FileIndexState, FileIndexWatcherHandle, FileIndexControl and
// DeepSearch. The status event "kelvo:file-index-status" is sent by the
// control after every change it makes, never by the service.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/file_index/config.h"
#include "kelvo/file_index/types.h"
#include "kelvo/file_index/watcher.h"

namespace kelvo::host {
class ManagedState;
class TaskExecutor;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::file_index {

class FileIndexState;

inline constexpr std::string_view kStatusEvent = "kelvo:file-index-status";
inline constexpr std::chrono::milliseconds kStartupDelay{1500};

// Scans, saves, watcher arming and the status event, in the order the
// front end expects them.
class FileIndexControl : public std::enable_shared_from_this<FileIndexControl> {
 public:
  struct Options {
    std::shared_ptr<FileIndexState> state;
    std::shared_ptr<FileIndexWatcherHandle> watcher;  // null: nothing is watched
    std::optional<std::string> home;
    std::optional<std::filesystem::path> snapshot_path;  // unset: never loaded or saved
    host::TaskExecutor* blocking = nullptr;              // where scans and saves run
    std::function<void(const IndexStatus&)> emit_status;
  };
  explicit FileIndexControl(Options options);
  // Waits for the start-up thread, if it runs.
  ~FileIndexControl();

  FileIndexState& state() const { return *options_.state; }
  // The include roots in order, else the home folder alone, else none.
  std::vector<std::string> resolve_roots(const FileIndexConfig& config) const;
  void announce() const;

  // "file_index_set_config" and "file_index_rebuild".
  void set_config(FileIndexConfig config);
  void rebuild();
  // Starts a scan and save in the background, announcing its start and end;
  // the rebuild also re-arms the watcher on the roots it scanned.
  void spawn_rescan();
  void spawn_rebuild();
  // The hook of every running watcher: starts a rescan when the index is
  // idle and no scan completed in the last 30 seconds.
  RescanHook make_on_rescan();
  // The start-up thread's work, once the start-up delay has passed.
  void run_startup();
  // Runs run_startup on a thread of its own; only the first call does.
  void start_startup_thread();
  // The system-event hub's wake observer calls this for every event kind.
  void on_system_event(std::string_view kind);

 private:
  // True when the scan's arena was installed (then saved, a failure logged).
  bool scan_and_save(const std::vector<std::string>& roots,
                     const std::vector<std::string>& excludes);
  void run_scan_task(bool rearm);
  void rearm(const std::vector<std::string>& roots, const std::vector<std::string>& excludes);

  Options options_;
  std::once_flag startup_started_;
  std::thread startup_thread_;
};

// Reads the "fileSearch" settings of the store plug-in, creates the service
// seeded with the stored selections and pins of the managed main database,
// and manages it with an empty watcher handle, the control and deep search;
// the user's home, when known, is the default root. Fails only when the
// main database is not managed or gives no connection.
Expected<void, std::string> install(host::ManagedState& registry, const host::InstallEnv& env);
// The index start-up: after the start-up delay (on the managed timer
// service, so the application's clock rules it) an unnamed thread loads the
// snapshot or scans, arms the watcher and announces the status.
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::file_index
