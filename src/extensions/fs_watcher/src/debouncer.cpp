#include "debouncer.h"

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::fs_watcher {

Debouncer::Debouncer(std::shared_ptr<host::TimerService> timers, std::chrono::milliseconds debounce,
                     std::vector<std::string> roots, Batch batch)
    : timers_(std::move(timers)),
      debounce_(debounce),
      roots_(std::move(roots)),
      batch_(std::move(batch)) {}

Expected<void, std::string> Debouncer::start(const platform::FsEventStreamFactory& streams,
                                             bool recursive, const std::string& handle_id) {
  std::weak_ptr<Debouncer> weak = shared_from_this();
  platform::FsWatchFilter filter;
  if (!recursive) {
    // The root and its entries: no folder below a root is watched.
    filter = [roots = roots_](const std::string& folder) {
      for (const auto& root : roots)
        if (folder == root) return true;
      return false;
    };
  }
  auto stream = streams(
      [weak](const platform::FsEvent& event) {
        if (auto self = weak.lock()) self->on_event(event);
      },
      std::move(filter));
  if (!stream) return Unexpected(stream.error().message());
  for (const auto& root : roots_)
    if (auto watched = (*stream)->watch_recursive(root); !watched)
      return Unexpected("failed to watch " + kelvo::Json(root).dump() + ": " +
                        watched.error().message());
  if (const auto refused = (*stream)->refused_watches(); refused > 0)
    log_warn("kelvo::fs_watcher",
             "[fs_watcher] handle " + handle_id + ": " + std::to_string(refused) +
                 " folder(s) left unwatched: the system's watch limit is spent");
  std::lock_guard lock(mutex_);
  stream_ = std::move(*stream);
  return {};
}

void Debouncer::stop() {
  std::unique_ptr<platform::FsEventStream> stream;
  {
    std::lock_guard delivering(deliver_mutex_);
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stream = std::move(stream_);
  }
  stream.reset();  // joins the stream's thread: no event arrives after this
}

void Debouncer::on_event(const platform::FsEvent& event) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  if (event.rescan)
    pending_.insert(pending_.end(), roots_.begin(), roots_.end());
  else
    pending_.push_back(event.path);
  last_event_ = timers_->clock().now();
  if (check_scheduled_) return;
  check_scheduled_ = true;
  std::weak_ptr<Debouncer> weak = shared_from_this();
  timers_->schedule_after(debounce_, [weak] {
    if (auto self = weak.lock()) self->check();
  });
}

void Debouncer::check() {
  std::lock_guard delivering(deliver_mutex_);
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    if (timers_->clock().now() - last_event_ < debounce_) {
      std::weak_ptr<Debouncer> weak = shared_from_this();
      timers_->schedule_after(debounce_, [weak] {
        if (auto self = weak.lock()) self->check();
      });
      return;
    }
    check_scheduled_ = false;
    batch.swap(pending_);
  }
  if (!batch.empty()) batch_(batch);
}

}  // namespace kelvo::fs_watcher
