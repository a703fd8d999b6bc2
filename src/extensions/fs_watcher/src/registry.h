#pragma once
// Extensions' live watch handles: each a debounced stream of file-system
// changes under its canonical paths, reported as the watched roots that
// changed. Bounded per handle, per extension and in all.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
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

namespace kelvo::fs_watcher {

inline constexpr std::size_t kMaxPathsPerHandle = 64;
inline constexpr std::size_t kMaxHandlesPerExtension = 16;
inline constexpr std::size_t kMaxPathsInAll = 512;
inline constexpr std::chrono::milliseconds kMinDebounce{50};
inline constexpr std::chrono::milliseconds kMaxDebounce{5000};

struct FsWatchOptions {
  std::chrono::milliseconds debounce{500};
  bool recursive = true;
};

// (extension id, handle id, the watched roots that changed)
using FsWatchEmitter =
    std::function<void(const std::string&, const std::string&, const std::vector<std::string>&)>;

class Debouncer;

class FsWatcherRegistry {
 public:
  FsWatcherRegistry(platform::FsEventStreamFactory streams,
                    std::shared_ptr<host::TimerService> timers);
  ~FsWatcherRegistry();

  // Applies to every handle, existing ones too. Reports made before one is
  // installed are dropped.
  void set_emitter(FsWatchEmitter emitter);

  Expected<std::string, AppError> create(const std::string& extension_id,
                                         std::vector<std::string> canonical_paths,
                                         const FsWatchOptions& options);
  // Another extension's handle is refused; an unknown one is no error.
  Expected<void, AppError> dispose(const std::string& extension_id, const std::string& handle_id);
  std::size_t remove_all_for_extension(const std::string& extension_id);

 private:
  struct Entry {
    std::string extension_id;
    std::vector<std::string> paths;
    std::shared_ptr<Debouncer> debouncer;
  };
  struct EmitterSlot {
    std::mutex mutex;
    FsWatchEmitter emitter;
  };

  platform::FsEventStreamFactory streams_;
  std::shared_ptr<host::TimerService> timers_;
  std::shared_ptr<EmitterSlot> emitter_ = std::make_shared<EmitterSlot>();
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace kelvo::fs_watcher
