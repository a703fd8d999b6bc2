#include "registry.h"

#include <algorithm>

#include "debouncer.h"
#include "kelvo/base/uuid.h"
#include "matcher.h"

namespace kelvo::fs_watcher {

namespace {

std::chrono::milliseconds clamped(std::chrono::milliseconds debounce) {
  return std::clamp(debounce, kMinDebounce, kMaxDebounce);
}

}  // namespace

FsWatcherRegistry::FsWatcherRegistry(platform::FsEventStreamFactory streams,
                                     std::shared_ptr<host::TimerService> timers)
    : streams_(std::move(streams)), timers_(std::move(timers)) {}

FsWatcherRegistry::~FsWatcherRegistry() {
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : entries_) entry.debouncer->stop();
}

void FsWatcherRegistry::set_emitter(FsWatchEmitter emitter) {
  std::lock_guard lock(emitter_->mutex);
  emitter_->emitter = std::move(emitter);
}

Expected<std::string, AppError> FsWatcherRegistry::create(const std::string& extension_id,
                                                          std::vector<std::string> canonical_paths,
                                                          const FsWatchOptions& options) {
  if (canonical_paths.size() > kMaxPathsPerHandle)
    return Unexpected(AppError::validation("fs-watch limit exceeded: handle requested " +
                                           std::to_string(canonical_paths.size()) + " paths (max " +
                                           std::to_string(kMaxPathsPerHandle) + ")"));
  {
    std::lock_guard lock(mutex_);
    std::size_t owned = 0;
    std::size_t total = canonical_paths.size();
    for (const auto& [id, entry] : entries_) {
      if (entry.extension_id == extension_id) ++owned;
      total += entry.paths.size();
    }
    if (owned >= kMaxHandlesPerExtension)
      return Unexpected(AppError::validation("fs-watch limit exceeded: extension '" + extension_id +
                                             "' has " + std::to_string(owned) + " handles (max " +
                                             std::to_string(kMaxHandlesPerExtension) + ")"));
    if (total > kMaxPathsInAll)
      return Unexpected(AppError::validation(
          "fs-watch limit exceeded: global path count would be " + std::to_string(total) +
          " (max " + std::to_string(kMaxPathsInAll) + ")"));
  }
  std::string handle_id = new_uuid_v4();
  // Arming a big tree takes a while: done without the lock.
  auto debouncer = std::make_shared<Debouncer>(
      timers_, clamped(options.debounce), canonical_paths,
      [slot = emitter_, extension_id, handle_id,
       roots = canonical_paths](const std::vector<std::string>& changed) {
        auto reported = coalesce_to_roots(changed, roots);
        if (reported.empty()) return;
        std::lock_guard lock(slot->mutex);
        if (slot->emitter) slot->emitter(extension_id, handle_id, reported);
      });
  if (auto started = debouncer->start(streams_, options.recursive, handle_id); !started) {
    debouncer->stop();
    return Unexpected(AppError::other(started.error()));
  }
  std::lock_guard lock(mutex_);
  entries_.emplace(handle_id, Entry{extension_id, std::move(canonical_paths), debouncer});
  return handle_id;
}

Expected<void, AppError> FsWatcherRegistry::dispose(const std::string& extension_id,
                                                    const std::string& handle_id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(handle_id);
  if (it == entries_.end()) return {};
  if (it->second.extension_id != extension_id)
    return Unexpected(AppError::permission("Extension '" + extension_id +
                                           "' does not own handle '" + handle_id + "'"));
  it->second.debouncer->stop();
  entries_.erase(it);
  return {};
}

std::size_t FsWatcherRegistry::remove_all_for_extension(const std::string& extension_id) {
  std::lock_guard lock(mutex_);
  std::size_t removed = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.extension_id != extension_id) {
      ++it;
      continue;
    }
    it->second.debouncer->stop();
    it = entries_.erase(it);
    ++removed;
  }
  return removed;
}

}  // namespace kelvo::fs_watcher
