#pragma once
// Pixels as the root window's visual packs them, for reading the screen.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kelvo::platform {

// A reply of XCB's, which the caller frees with free().
struct FreeXReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using XReply = std::unique_ptr<T, FreeXReply>;

const xcb_visualtype_t* x11_root_visual(const xcb_screen_t* screen);
// The share of one channel of `pixel`, 0 to 1, through its mask.
double x11_channel(std::uint32_t pixel, std::uint32_t mask);
// The pixel value of `bytes` bytes at `data` in the server's image byte order.
std::uint32_t x11_pixel(const std::uint8_t* data, int bytes, bool msb_first);

}  // namespace kelvo::platform
