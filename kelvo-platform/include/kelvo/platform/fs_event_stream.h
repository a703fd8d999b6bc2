#pragma once
// A recursive stream of file-system changes under watched folders. On Linux
// one inotify watch per folder: folders are watched as a root is armed and as
// they appear, never inside a tree the filter refuses. Creations and moves in
// arrive as Create, deletions and moves away as Remove, finished writes and
// attribute changes as Modify (plain writes and opens are not reported).
// A root's own deletion or move away arrives as Remove of the root, which is
// watched no longer.
// When the kernel drops events the stream sends one event with `rescan` set:
// the watched trees must then be read again.
//
// A folder that appears is watched at once and everything already inside it
// is reported as created, so nothing made in the moment before its watch
// exists goes unseen.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

enum class FsEventKind { Create, Modify, Remove };

struct FsEvent {
  FsEventKind kind = FsEventKind::Modify;
  std::string path;  // absolute; empty for a rescan event
  bool is_dir = false;
  bool rescan = false;
};

// Runs on the stream's own thread, one event at a time; it must return quickly.
using FsEventHandler = std::function<void(const FsEvent&)>;
// Whether a folder (and so its subtree) is watched at all.
using FsWatchFilter = std::function<bool(const std::string& folder)>;

class FsEventStream {
 public:
  // Stops the stream: no handler call runs after the destructor returns.
  virtual ~FsEventStream() = default;
  // Watches `root` and every folder below it that the filter accepts. Fails
  // when the root itself cannot be watched; a root already watched (inside
  // another root) is left as it is.
  virtual Expected<void, PlatformError> watch_recursive(const std::string& root) = 0;
  // Folders left unwatched because the system's watch limit is spent.
  virtual std::size_t refused_watches() const = 0;
};

using FsEventStreamFactory = std::function<Expected<std::unique_ptr<FsEventStream>, PlatformError>(
    FsEventHandler handler, FsWatchFilter filter)>;

// The inotify stream.
Expected<std::unique_ptr<FsEventStream>, PlatformError> open_inotify_stream(FsEventHandler handler,
                                                                            FsWatchFilter filter);
FsEventStreamFactory inotify_stream_factory();

// Streams that tests drive: `emit` hands an event to every open stream's
// handler on the calling thread; `refuse` makes watching that root fail.
class FakeFsEvents : public std::enable_shared_from_this<FakeFsEvents> {
 public:
  FsEventStreamFactory factory();
  void emit(const FsEvent& event);
  void refuse(const std::string& root);
  std::vector<std::string> watched_roots() const;
  std::size_t open_streams() const;

 private:
  class Stream;
  mutable std::mutex mutex_;
  std::vector<Stream*> streams_;
  std::set<std::string> refused_;
};

}  // namespace kelvo::platform
