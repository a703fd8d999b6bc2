#pragma once
// The clipboard plug-in's one change listener: while it listens it polls the
// clipboard's change count on the application's timers and, whenever the
// count has moved since the last poll, emits
// "plugin:clipboard-x://clipboard-changed" with {changeCount} through the
// event bridge. Changes between two polls give one event. The count moves for
// every change, this application's own writes included.
//
// Thread-safe; start() and stop() may come from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "kelvo/host/timer_service.h"

namespace kelvo::host {
class ManagedState;
}
namespace kelvo::platform {
class Clipboard;
}

namespace kelvo::clipboard {

inline constexpr std::string_view kClipboardChangedEvent = "plugin:clipboard-x://clipboard-changed";
inline constexpr std::chrono::milliseconds kClipboardPollInterval{250};

class ClipboardChangeListener : public std::enable_shared_from_this<ClipboardChangeListener> {
 public:
  // `app` is the state the event bridge emits through; it and `timers`
  // outlive the listener.
  ClipboardChangeListener(std::shared_ptr<platform::Clipboard> clipboard,
                          host::TimerService& timers, const host::ManagedState& app);
  ~ClipboardChangeListener();
  ClipboardChangeListener(const ClipboardChangeListener&) = delete;
  ClipboardChangeListener& operator=(const ClipboardChangeListener&) = delete;

  // Changes from now on are reported; while it listens already, nothing changes.
  void start();
  // No event is emitted once this returns.
  void stop();

 private:
  void schedule_poll(std::uint64_t generation);
  void poll(std::uint64_t generation);

  std::shared_ptr<platform::Clipboard> clipboard_;
  host::TimerService& timers_;
  const host::ManagedState& app_;
  std::mutex mutex_;
  bool listening_ = false;
  // Each start begins a new chain of polls; a poll of an earlier one ends it.
  std::uint64_t generation_ = 0;
  std::uint64_t seen_count_ = 0;
  host::TimerHandle timer_;
};

}  // namespace kelvo::clipboard
