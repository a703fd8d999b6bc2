#pragma once
// Keeps the arena current between full scans. A recursive event stream
// (kelvo/platform/fs_event_stream.h) feeds the coalescer, which collects the
// changed paths that a walk would not leave out; every 500 ms the thread
// "file-index-flush" turns them into index updates (a path that exists is
// added or refreshed, one that is gone is removed). When events were lost, or
// 50,000 paths already wait, single paths are given up and a full rescan is
// asked for through the rescan hook, which decides when one may start.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/file_index/index.h"
#include "kelvo/platform/fs_event_stream.h"

namespace kelvo::file_index {

class FileIndexState;
class IgnoreRules;

inline constexpr std::size_t kMaxPendingPaths = 50'000;
inline constexpr std::chrono::milliseconds kFlushPeriod{500};

// Exactly what a walk of the roots leaves out: the built-in and the user's
// exclusions anchored at the root, the ignore files on the way down and
// above the root, and everything inside a package folder. Thread-safe.
class ExclusionSet {
 public:
  ExclusionSet(std::vector<std::string> roots, const std::vector<std::string>& exclude_patterns);
  ~ExclusionSet();

  // `is_dir`: whether the path itself is a folder. Paths under no root are excluded.
  bool excludes(const std::string& path, bool is_dir) const;
  // Whether a walk would enter the folder: not excluded and not a package.
  bool enters(const std::string& folder) const;
  // An ignore file whose change alters what a walk leaves out.
  bool is_live_ignore_file(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<const ExclusionSet> build_exclusion_set(
    std::vector<std::string> roots, const std::vector<std::string>& exclude_patterns);

// The update a changed path stands for, from its status (links not followed).
IndexUpdate resolve(const std::string& path);

class Coalescer {
 public:
  struct Drained {
    std::vector<std::string> paths;
    bool overflowed = false;
  };

  explicit Coalescer(std::shared_ptr<const ExclusionSet> excludes,
                     std::size_t max_pending = kMaxPendingPaths);
  void ingest(const platform::FsEvent& event);
  Drained drain();
  // Keeps a rescan request that could not be served for the next flush.
  void rearm_overflow();

 private:
  std::shared_ptr<const ExclusionSet> excludes_;
  const std::size_t max_pending_;
  std::mutex mutex_;
  std::unordered_set<std::string> pending_;
  bool overflowed_ = false;
};

// Answers whether the wanted rescan was dealt with (started, or not needed).
using RescanHook = std::function<bool(FileIndexState&)>;

void flush_once(Coalescer& coalescer, FileIndexState& state, const RescanHook& on_rescan);

// A running watcher; destroying it stops the flush thread (pending paths are
// dropped), then the event stream.
class FileIndexWatcher {
 public:
  FileIndexWatcher(std::shared_ptr<Coalescer> coalescer, std::shared_ptr<FileIndexState> state,
                   RescanHook on_rescan);
  ~FileIndexWatcher();
  FileIndexWatcher(const FileIndexWatcher&) = delete;
  FileIndexWatcher& operator=(const FileIndexWatcher&) = delete;

 private:
  friend Expected<std::unique_ptr<FileIndexWatcher>, std::string> start_watcher(
      const std::vector<std::string>&, std::shared_ptr<const ExclusionSet>,
      std::shared_ptr<FileIndexState>, RescanHook, const platform::FsEventStreamFactory&);
  void flush_loop();

  std::shared_ptr<Coalescer> coalescer_;
  std::shared_ptr<FileIndexState> state_;
  RescanHook on_rescan_;
  std::unique_ptr<platform::FsEventStream> stream_;
  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  bool stop_ = false;
  std::thread flush_thread_;
};

// Watches every root; a root that cannot be watched is logged and skipped.
// Fails only when no event stream can be opened.
Expected<std::unique_ptr<FileIndexWatcher>, std::string> start_watcher(
    const std::vector<std::string>& roots, std::shared_ptr<const ExclusionSet> excludes,
    std::shared_ptr<FileIndexState> state, RescanHook on_rescan,
    const platform::FsEventStreamFactory& streams);

// Managed state: at most one running watcher, replaced under "watcher lock".
class FileIndexWatcherHandle {
 public:
  explicit FileIndexWatcherHandle(platform::FsEventStreamFactory streams);
  ~FileIndexWatcherHandle();

  // Stops the current watcher, then starts one on `roots` unless that is
  // empty. A start that fails is logged; the handle is then left empty.
  void rearm(const std::vector<std::string>& roots, std::shared_ptr<const ExclusionSet> excludes,
             std::shared_ptr<FileIndexState> state, RescanHook on_rescan);
  bool watching() const;

 private:
  platform::FsEventStreamFactory streams_;
  mutable std::mutex mutex_;  // "watcher lock"
  std::unique_ptr<FileIndexWatcher> watcher_;
};

}  // namespace kelvo::file_index
