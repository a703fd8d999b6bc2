#include "kelvo/scripts/watcher.h"

#include <climits>
#include <cstdlib>
#include <set>

#include "kelvo/base/log.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::scripts {

// One on_change per burst: the first notification arms the timer, the rest
// of the window rides on it. Shared with the stream's handler and the timer.
struct ScriptsWatcher::Coalescer : std::enable_shared_from_this<Coalescer> {
  std::shared_ptr<host::TimerService> timers;
  OnChange on_change;
  std::mutex mutex;
  bool armed = false;
  host::TimerHandle timer;

  void note() {
    if (!timers) {
      if (on_change) on_change();
      return;
    }
    std::lock_guard lock(mutex);
    if (armed) return;
    armed = true;
    timer = timers->schedule_after(kCoalesceWindow, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mutex);
        self->armed = false;
      }
      if (self->on_change) self->on_change();
    });
  }
};

namespace {

std::string canonical_or_given(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string text(resolved);
  std::free(resolved);
  return text;
}

}  // namespace

ScriptsWatcher::ScriptsWatcher(platform::FsEventStreamFactory factory,
                               std::shared_ptr<host::TimerService> timers, OnChange on_change)
    : factory_(std::move(factory)), coalescer_(std::make_shared<Coalescer>()) {
  coalescer_->timers = std::move(timers);
  coalescer_->on_change = std::move(on_change);
}

ScriptsWatcher::~ScriptsWatcher() {
  std::unique_ptr<platform::FsEventStream> stream;
  {
    std::lock_guard lock(mutex_);
    stream = std::move(stream_);
  }
  stream.reset();
  std::lock_guard lock(coalescer_->mutex);
  coalescer_->timer.cancel();
}

Expected<void, AppError> ScriptsWatcher::set_directories(std::vector<std::string> directories) {
  // Two registered paths naming one directory share its watch, and a
  // subdirectory is never watched unless it is registered itself.
  auto roots = std::make_shared<std::set<std::string>>();
  for (const auto& directory : directories) roots->insert(canonical_or_given(directory));
  std::lock_guard lock(mutex_);
  directories_ = std::move(directories);
  stream_.reset();  // the old stream's thread ends before the new one starts
  auto created = factory_([coalescer = coalescer_](const platform::FsEvent&) { coalescer->note(); },
                          [roots](const std::string& folder) { return roots->contains(folder); });
  if (!created)
    return Unexpected(AppError::other("scripts watcher init: " + created.error().message()));
  stream_ = std::move(created).value();
  for (const auto& directory : directories_) {
    if (auto watched = stream_->watch_recursive(canonical_or_given(directory)); !watched)
      log_warn("scripts", "[scripts_watcher] failed to watch \"" + directory +
                              "\": " + watched.error().message());
  }
  return {};
}

std::vector<std::string> ScriptsWatcher::directories() const {
  std::lock_guard lock(mutex_);
  return directories_;
}

bool ScriptsWatcher::watching() const {
  std::lock_guard lock(mutex_);
  return stream_ != nullptr;
}

}  // namespace kelvo::scripts
