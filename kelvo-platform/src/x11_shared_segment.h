#pragma once
// A MIT-SHM segment attached on a connection: the server writes a drawable's
// pixels into memory this process maps, rather than down the socket, which
// is what makes large captures cheap. It stays attached for further reads
// until it goes, and the server goes on mapping the same pages, so only the
// first read pays for faulting them in.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace kelvo::platform {

class X11SharedSegment {
 public:
  // None when the server offers no MIT-SHM (a remote display, say) or cannot
  // attach the segment, so the caller reads the ordinary way. The connection
  // outlives the segment.
  static std::unique_ptr<X11SharedSegment> attach(xcb_connection_t* connection,
                                                  std::size_t capacity);
  ~X11SharedSegment();
  X11SharedSegment(const X11SharedSegment&) = delete;
  X11SharedSegment& operator=(const X11SharedSegment&) = delete;

  // The region of `drawable` in Z format at the segment's start: its length
  // in bytes, none when the server refuses or it would not fit.
  std::optional<std::size_t> read(xcb_drawable_t drawable, const xcb_rectangle_t& region);
  // Maps every page the server has written into this process too, so that
  // reading them later takes no page faults.
  void map_in() const;

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(memory_); }
  std::size_t capacity() const { return capacity_; }

 private:
  X11SharedSegment(xcb_connection_t* connection, xcb_shm_seg_t segment, void* memory,
                   std::size_t capacity)
      : connection_(connection), segment_(segment), memory_(memory), capacity_(capacity) {}

  xcb_connection_t* connection_;
  xcb_shm_seg_t segment_;
  void* memory_;
  std::size_t capacity_;
};

}  // namespace kelvo::platform
