#pragma once
// A region of a drawable read through a MIT-SHM segment: the server writes
// the pixels into memory this process maps, rather than down the socket,
// which is what makes large captures cheap.

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelvo::platform {

class X11SharedImage {
 public:
  // The region in Z format; none when the server offers no MIT-SHM (a remote
  // display, say) or cannot attach the segment, so the caller reads it the
  // ordinary way. `capacity` is the image's size in bytes.
  static std::unique_ptr<X11SharedImage> read(xcb_connection_t* connection, xcb_drawable_t drawable,
                                              const xcb_rectangle_t& region, std::size_t capacity);
  ~X11SharedImage();
  X11SharedImage(const X11SharedImage&) = delete;
  X11SharedImage& operator=(const X11SharedImage&) = delete;

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(memory_); }
  std::size_t size() const { return size_; }

 private:
  X11SharedImage(void* memory, std::size_t size) : memory_(memory), size_(size) {}
  void* memory_;
  std::size_t size_;
};

}  // namespace kelvo::platform
