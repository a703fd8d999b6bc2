#pragma once
// Watches the registered script directories, each one level deep, on one
// inotify stream, and tells of changes: a burst of notifications becomes one
// call of `on_change` at its end (kCoalesceWindow after its first one).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/fs_event_stream.h"

namespace kelvo::host {
class TimerService;
}

namespace kelvo::scripts {

inline constexpr std::chrono::milliseconds kCoalesceWindow{250};

// ScriptsWatcherState: the one watcher of the process, registered whether or
// not its stream could be created.
class ScriptsWatcher {
 public:
  using OnChange = std::function<void()>;

  ScriptsWatcher(platform::FsEventStreamFactory factory, std::shared_ptr<host::TimerService> timers,
                 OnChange on_change);
  ~ScriptsWatcher();

  // Watches exactly these directories from now on, on a fresh stream; a
  // directory that cannot be watched is logged and kept in the list. Fails
  // (Other, "scripts watcher init: ...") when the stream cannot be created;
  // the next call tries again.
  Expected<void, AppError> set_directories(std::vector<std::string> directories);
  std::vector<std::string> directories() const;
  // Whether a stream is running.
  bool watching() const;

 private:
  struct Coalescer;
  platform::FsEventStreamFactory factory_;
  std::shared_ptr<Coalescer> coalescer_;
  mutable std::mutex mutex_;  // the directory list, then the stream
  std::vector<std::string> directories_;
  std::unique_ptr<platform::FsEventStream> stream_;
};

}  // namespace kelvo::scripts
