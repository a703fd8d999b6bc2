#pragma once
// A shared segment for reading the whole screen, kept attached on a
// connection of its own between captures. A fresh segment costs more than
// the read itself: the server and this process each fault in every one of
// its pages. So the segment is made ready as a capture starts, while the
// user drags (the server writes it once and its pages are mapped in), and
// is reused by the captures that follow; it goes once no capture has used it
// for a while, or when the screen's size changes, so it holds no memory
// while captures stop.

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "x11_shared_segment.h"

namespace kelvo::platform {

class X11KeptScreenSegment {
 public:
  using Pixels = std::function<void(const std::uint8_t* data, std::size_t length)>;

  X11KeptScreenSegment(std::string display, std::chrono::milliseconds keep_for);
  ~X11KeptScreenSegment();
  X11KeptScreenSegment(const X11KeptScreenSegment&) = delete;
  X11KeptScreenSegment& operator=(const X11KeptScreenSegment&) = delete;

  // Ready for reads of a screen of `width` x `height` whose Z-format image is
  // `capacity` bytes; a segment made now has its pages faulted in on both sides.
  void prepare(std::uint16_t width, std::uint16_t height, std::size_t capacity);
  // The region of the root read through the segment (made now if it went
  // meanwhile), handed to `use` while it is held; false when the server
  // shares no memory or the read failed, to be read the ordinary way.
  bool read(const xcb_rectangle_t& region, std::size_t capacity, const Pixels& use);

 private:
  using Clock = std::chrono::steady_clock;

  // Under the lock.
  void drop_if_stale(std::size_t capacity);
  // A segment of `capacity` bytes on a new connection, or none.
  X11SharedSegment* make(std::size_t capacity);
  void release();
  void release_when_idle(std::stop_token stop);

  const std::string display_;
  const std::chrono::milliseconds keep_for_;
  std::mutex mutex_;
  std::condition_variable_any made_;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_{nullptr, xcb_disconnect};
  xcb_window_t root_ = XCB_NONE;
  std::unique_ptr<X11SharedSegment> segment_;
  Clock::time_point last_used_;
  std::jthread releaser_;
};

}  // namespace kelvo::platform
