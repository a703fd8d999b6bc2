/*
 * Turns file system events into batched updates of the file index. The event stream's callback
 * feeds paths into a Coalescer, and one flush thread drains it every kFlushPeriod, looks each path
 * up on disk and hands the batch to the FileIndexState. When single paths can't describe what
 * changed, an overflow flag takes their place and the rescan hook is called. start_watcher wires
 * stream, coalescer and thread together, and FileIndexWatcherHandle holds at most one running
 * watcher, replaced under its own mutex.
 */
#include "kelvo/file_index/watcher.h"

#include <pthread.h>
#include <sys/stat.h>

#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/file_index/file_id.h"
#include "kelvo/file_index/service.h"
#include "text.h"

namespace kelvo::file_index {
namespace {

constexpr std::string_view kWatcherLogSource = "file_index_watcher";

}  // namespace

// An event only names a path; what the disk holds at flush time decides the update. A file created
// and deleted between two flushes therefore resolves to Remove.
IndexUpdate resolve(const std::string& path) {
  struct stat status {};
  // lstat describes a link itself, not its target, so a dangling link still gives an entry and
  // S_ISLNK can be true below.
  if (::lstat(path.c_str(), &status) != 0) return Remove{path};
  ScannedEntry entry;
  entry.file_id = file_id::derive_from_metadata(path, status);
  entry.path = path;
  // A time before 1970 becomes 0, since a cast of -1 would wrap to 4294967295, a date far in the
  // future.
  entry.mtime = status.st_mtim.tv_sec < 0
                    ? 0
                    : static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_mtim.tv_sec));
  const auto name = text::file_name_of(path);
  entry.hidden = name && utf8::lossy(*name).starts_with('.');
  // Whatever is neither link nor folder, such as a socket or a device, counts as File.
  entry.kind = S_ISLNK(status.st_mode)   ? EntryKind::Symlink
               : S_ISDIR(status.st_mode) ? EntryKind::Folder
                                         : EntryKind::File;
  return Upsert{std::move(entry)};
}

Coalescer::Coalescer(std::shared_ptr<const ExclusionSet> excludes, std::size_t max_pending)
    : excludes_(std::move(excludes)), max_pending_(max_pending) {}

void Coalescer::ingest(const platform::FsEvent& event) {
  std::lock_guard lock(mutex_);
  // A rescan is already due, so further paths are dropped until drain clears the flag.
  if (overflowed_) return;
  // A changed ignore file changes what a walk leaves out: only a scan knows the result.
  if (event.rescan || excludes_->is_live_ignore_file(event.path)) {
    overflowed_ = true;
    pending_.clear();
    return;
  }
  if (excludes_->excludes(event.path, event.is_dir)) return;
  // Tested before the insert: with a limit of 3, three pending paths fill the set, and the next
  // event that gets this far clears them and sets the flag.
  if (pending_.size() >= max_pending_) {
    overflowed_ = true;
    pending_.clear();
    return;
  }
  pending_.insert(event.path);
}

// Takes paths and flag under one lock, so an event falls wholly into this batch or a later one.
// When the flag is set the paths are empty, because each place that sets it also clears them.
Coalescer::Drained Coalescer::drain() {
  std::lock_guard lock(mutex_);
  Drained drained;
  drained.paths.assign(pending_.begin(), pending_.end());
  pending_.clear();
  drained.overflowed = std::exchange(overflowed_, false);
  return drained;
}

void Coalescer::rearm_overflow() {
  std::lock_guard lock(mutex_);
  overflowed_ = true;
  pending_.clear();
}

void flush_once(Coalescer& coalescer, FileIndexState& state, const RescanHook& on_rescan) {
  Coalescer::Drained drained = coalescer.drain();
  // A rescan requested through the state joins the coalescer's own, so one hook call answers both.
  // In this case drained paths may exist, and they are still applied below.
  if (state.take_rescan_request()) drained.overflowed = true;
  // A hook that answers false gets asked again at the next flush.
  if (drained.overflowed && !on_rescan(state)) coalescer.rearm_overflow();
  if (drained.paths.empty()) return;
  std::vector<IndexUpdate> updates;
  updates.reserve(drained.paths.size());
  for (const std::string& path : drained.paths) updates.push_back(resolve(path));
  state.apply_watcher_batch(std::move(updates));
}

FileIndexWatcher::FileIndexWatcher(std::shared_ptr<Coalescer> coalescer,
                                   std::shared_ptr<FileIndexState> state, RescanHook on_rescan)
    : coalescer_(std::move(coalescer)),
      state_(std::move(state)),
      on_rescan_(std::move(on_rescan)) {}

// The flag is set under the mutex so the flush thread can't miss the signal between testing it and
// going to sleep. The thread isn't joinable when start_watcher gave up before creating it.
FileIndexWatcher::~FileIndexWatcher() {
  {
    std::lock_guard lock(stop_mutex_);
    stop_ = true;
  }
  stop_signal_.notify_all();
  if (flush_thread_.joinable()) flush_thread_.join();
  stream_.reset();
}

void FileIndexWatcher::flush_loop() {
  std::unique_lock lock(stop_mutex_);
  for (;;) {
    // A fixed period, each wait starting when the previous flush ended.
    if (stop_signal_.wait_for(lock, kFlushPeriod, [this] { return stop_; })) return;
    // Unlocked during the flush, so the destructor can set stop_ meanwhile; its join then waits
    // for the flush to end.
    lock.unlock();
    // An exception that left the thread function would end the whole process.
    try {
      flush_once(*coalescer_, *state_, on_rescan_);
    } catch (const std::exception& error) {
      kelvo::log_warn(kWatcherLogSource, std::string("flush failed: ") + error.what());
    }
    lock.lock();
  }
}

Expected<std::unique_ptr<FileIndexWatcher>, std::string> start_watcher(
    const std::vector<std::string>& roots, std::shared_ptr<const ExclusionSet> excludes,
    std::shared_ptr<FileIndexState> state, RescanHook on_rescan,
    const platform::FsEventStreamFactory& streams) {
  auto coalescer = std::make_shared<Coalescer>(excludes);
  auto watcher =
      std::make_unique<FileIndexWatcher>(coalescer, std::move(state), std::move(on_rescan));
  // The callbacks capture shared pointers, so the coalescer and the exclusions live as long as the
  // stream keeps the callbacks.
  auto stream = streams([coalescer](const platform::FsEvent& event) { coalescer->ingest(event); },
                        [excludes](const std::string& folder) { return excludes->enters(folder); });
  if (!stream) return Unexpected(stream.error().message());
  std::size_t watched = 0;
  for (const std::string& root : roots) {
    if (auto armed = (*stream)->watch_recursive(root); !armed) {
      kelvo::log_warn(kWatcherLogSource,
                      "[file_index_watcher] root not watched: " + armed.error().message());
      continue;
    }
    ++watched;
  }
  if (watched == 0) return Unexpected(std::string("no root could be watched"));
  watcher->stream_ = std::move(*stream);
  try {
    // The raw pointer stays valid: moving the unique_ptr doesn't move the watcher, and its
    // destructor joins this thread before the members go.
    watcher->flush_thread_ = std::thread([raw = watcher.get()] { raw->flush_loop(); });
  } catch (const std::system_error& error) {
    return Unexpected(std::string(error.what()));
  }
  ::pthread_setname_np(watcher->flush_thread_.native_handle(), "file-index-flush");
  return watcher;
}

FileIndexWatcherHandle::FileIndexWatcherHandle(platform::FsEventStreamFactory streams)
    : streams_(std::move(streams)) {}

FileIndexWatcherHandle::~FileIndexWatcherHandle() = default;

void FileIndexWatcherHandle::rearm(const std::vector<std::string>& roots,
                                   std::shared_ptr<const ExclusionSet> excludes,
                                   std::shared_ptr<FileIndexState> state, RescanHook on_rescan) {
  std::lock_guard lock(mutex_);
  // Destroying the old watcher joins its flush thread while mutex_ is held, so the rescan hook
  // must not call into this handle. If the new start fails, watcher_ stays null and watching
  // answers false.
  watcher_.reset();
  if (roots.empty()) return;
  auto started =
      start_watcher(roots, std::move(excludes), std::move(state), std::move(on_rescan), streams_);
  if (!started) {
    kelvo::log_warn(kWatcherLogSource, "[file_index_watcher] rearm failed: " + started.error());
    return;
  }
  watcher_ = std::move(*started);
}

bool FileIndexWatcherHandle::watching() const {
  std::lock_guard lock(mutex_);
  return watcher_ != nullptr;
}

}  // namespace kelvo::file_index
