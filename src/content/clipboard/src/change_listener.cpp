#include "kelvo/clipboard/change_listener.h"

#include "kelvo/base/json.h"

#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/platform/clipboard.h"

namespace kelvo::clipboard {

ClipboardChangeListener::ClipboardChangeListener(std::shared_ptr<platform::Clipboard> clipboard,
                                                 host::TimerService& timers,
                                                 const host::ManagedState& app)
    : clipboard_(std::move(clipboard)), timers_(timers), app_(app) {}

ClipboardChangeListener::~ClipboardChangeListener() { stop(); }

void ClipboardChangeListener::start() {
  std::lock_guard lock(mutex_);
  if (listening_) return;
  listening_ = true;
  seen_count_ = clipboard_->change_count();
  schedule_poll(++generation_);
}

void ClipboardChangeListener::stop() {
  std::lock_guard lock(mutex_);
  listening_ = false;
  ++generation_;
  timer_.cancel();
}

// With the mutex held.
void ClipboardChangeListener::schedule_poll(std::uint64_t generation) {
  timer_ = timers_.schedule_after(kClipboardPollInterval, [weak = weak_from_this(), generation] {
    if (auto self = weak.lock()) self->poll(generation);
  });
}

void ClipboardChangeListener::poll(std::uint64_t generation) {
  // The emit happens under the mutex, so none follows a stop() that returned.
  std::lock_guard lock(mutex_);
  if (!listening_ || generation != generation_) return;
  if (const auto count = clipboard_->change_count(); count != seen_count_) {
    seen_count_ = count;
    event_bridge::bridge_emit(app_, kClipboardChangedEvent, kelvo::Json{{"changeCount", count}});
  }
  schedule_poll(generation);
}

}  // namespace kelvo::clipboard
