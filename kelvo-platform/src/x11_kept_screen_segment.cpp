/*
 * Keeps at most one segment, on a connection of its own, alive between captures. prepare() and
 * read() make the pair when it is missing, and a background thread drops it once keep_for_ has
 * passed since the last use. The mutex guards the pair, root_ and last_used_; the destructor goes
 * without it, after joining the thread.
 */
#include "x11_kept_screen_segment.h"

namespace kelvo::platform {

X11KeptScreenSegment::X11KeptScreenSegment(std::string display, std::chrono::milliseconds keep_for)
    : display_(std::move(display)), keep_for_(keep_for) {}

X11KeptScreenSegment::~X11KeptScreenSegment() {
  // release() below runs without the lock, so the thread that shares the segment has to end first.
  if (releaser_.joinable()) {
    releaser_.request_stop();
    releaser_.join();
  }
  release();
}

void X11KeptScreenSegment::prepare(std::uint16_t width, std::uint16_t height,
                                   std::size_t capacity) {
  std::lock_guard lock(mutex_);
  drop_if_stale(capacity);
  // The pixels of this read are not used: it makes the server write the pages, which map_in() then
  // maps here. A segment already held skips both.
  if (!segment_ && make(capacity) && segment_->read(root_, {0, 0, width, height}))
    segment_->map_in();
  last_used_ = Clock::now();
}

bool X11KeptScreenSegment::read(const xcb_rectangle_t& region, std::size_t capacity,
                                const Pixels& use) {
  std::lock_guard lock(mutex_);
  drop_if_stale(capacity);
  X11SharedSegment* segment = segment_ ? segment_.get() : make(capacity);
  const auto length = segment ? segment->read(root_, region) : std::nullopt;
  if (!length) {
    release();
    return false;
  }
  // Runs with the mutex held, so the callback must not call back into this object, and the pointer
  // is good only until it returns.
  use(segment->data(), *length);
  last_used_ = Clock::now();
  return true;
}

void X11KeptScreenSegment::drop_if_stale(std::size_t capacity) {
  // A server gone or a screen resized since: the next segment starts afresh.
  if ((connection_ && xcb_connection_has_error(connection_.get())) ||
      (segment_ && segment_->capacity() != capacity))
    release();
}

X11SharedSegment* X11KeptScreenSegment::make(std::size_t capacity) {
  int screen_number = 0;
  // Reached only with no segment held; replacing the connection under a live one would leave it
  // detaching through a freed pointer.
  connection_.reset(xcb_connect(display_.c_str(), &screen_number));
  // xcb_connect returns an object even when it fails, so a null check would not do.
  if (xcb_connection_has_error(connection_.get())) {
    connection_.reset();
    return nullptr;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
  // A display of ":0.1" gives screen number 1 and so one step. If the screens run out, no segment
  // is made and the function returns before it reads screens.data.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (screens.rem) segment_ = X11SharedSegment::attach(connection_.get(), capacity);
  if (!segment_) {
    connection_.reset();
    return nullptr;
  }
  root_ = screens.data->root;
  // Started with the first segment: a process that never captures has no such thread.
  if (!releaser_.joinable())
    releaser_ = std::jthread([this](std::stop_token stop) { release_when_idle(std::move(stop)); });
  // The releaser sleeps without a deadline while there is no segment. The caller still holds the
  // lock, so it does not look at last_used_ before the caller has updated it or released the
  // segment.
  made_.notify_all();
  return segment_.get();
}

void X11KeptScreenSegment::release() {
  // The segment detaches through the connection, so it must go first.
  segment_.reset();
  connection_.reset();
}

void X11KeptScreenSegment::release_when_idle(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!segment_) {
      made_.wait(lock, stop, [this] { return segment_ != nullptr; });
    } else if (Clock::now() >= last_used_ + keep_for_) {
      release();
    } else {
      // Woken at the deadline of the last use seen; a later use moves it on.
      made_.wait_until(lock, stop, last_used_ + keep_for_, [] { return false; });
    }
  }
}

}  // namespace kelvo::platform
