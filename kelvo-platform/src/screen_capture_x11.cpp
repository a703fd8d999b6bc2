// The drag on a connection of its own: the rubber band is drawn with XOR on
// the root through its children, so drawing it again erases it, and it is
// erased before the pixels are read.

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "kelvo/base/log.h"
#include "kelvo/platform/screen_capture.h"
#include "stop_signal.h"
#include "x11_grab.h"
#include "x11_kept_screen_segment.h"
#include "x11_pixels.h"

namespace kelvo::platform {
namespace {

constexpr std::uint16_t kCrosshairGlyph = 34;  // XC_crosshair of the cursor font
// Smaller regions come down the socket at no cost worth a shared segment.
constexpr std::size_t kSharedMemoryFrom = 1 << 20;

void log_refusal(const std::string& why) {
  kelvo::log_warn("platform", "[capture] no region captured: " + why);
}

const xcb_screen_t* screen_of(xcb_connection_t* connection, int number) {
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < number && screens.rem; ++i) xcb_screen_next(&screens);
  return screens.rem ? screens.data : nullptr;
}

struct PixelFormat {
  int bits = 0;  // per pixel
  int pad = 0;   // each row's length is a multiple of this many bits
};

PixelFormat format_of(xcb_connection_t* connection, std::uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
       xcb_format_next(&formats))
    if (formats.data->depth == depth)
      return {formats.data->bits_per_pixel, formats.data->scanline_pad};
  return {};
}

// The byte of a little-endian word that a mask of one whole byte covers, or -1.
int byte_offset_of(std::uint32_t mask) {
  for (int at = 0; at < 4; ++at)
    if (mask == std::uint32_t{0xff} << (8 * at)) return at;
  return -1;
}

// One channel's byte for each value its mask can hold, worked out once as
// x11_channel gives it: a capture then looks each pixel's channels up.
class ChannelBytes {
 public:
  explicit ChannelBytes(std::uint32_t mask)
      : mask_(mask), shift_(mask == 0 ? 0 : std::countr_zero(mask)) {
    const std::uint32_t top = mask == 0 ? 0 : mask >> shift_;
    if (top >= kMaxValues) return;  // wider than any visual here: computed per pixel
    bytes_.resize(top + 1);
    for (std::uint32_t value = 0; value <= top; ++value)
      bytes_[value] = byte_of(x11_channel(value << shift_, mask));
  }
  char of(std::uint32_t pixel) const {
    const std::uint32_t value = (pixel & mask_) >> shift_;
    return bytes_.empty() ? byte_of(x11_channel(pixel, mask_)) : bytes_[value];
  }

 private:
  static constexpr std::uint32_t kMaxValues = 1 << 16;
  static char byte_of(double share) { return static_cast<char>(share * 255.0 + 0.5); }

  std::uint32_t mask_;
  int shift_;
  std::vector<char> bytes_;
};

// The bytes of a width x height image in Z format, each row padded as the server pads it.
std::size_t image_bytes(const PixelFormat& format, std::uint16_t width, std::uint16_t height) {
  const std::size_t row_bits = std::size_t(width) * format.bits;
  return (row_bits + format.pad - 1) / format.pad * format.pad / 8 * height;
}

std::optional<CapturedImage> to_rgb(xcb_connection_t* connection, const xcb_visualtype_t& visual,
                                    const PixelFormat& format, const xcb_rectangle_t& region,
                                    const std::uint8_t* data, std::size_t length) {
  const int bytes = format.bits / 8;
  const std::size_t stride = length / region.height;
  if (stride < std::size_t(region.width) * bytes) {
    log_refusal("the server sent fewer pixels than asked for");
    return std::nullopt;
  }
  const bool msb_first = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  const ChannelBytes red(visual.red_mask), green(visual.green_mask), blue(visual.blue_mask);
  // Four bytes a pixel in this machine's own order, as a local server sends
  // them, are read in one load: a whole screen is millions of pixels.
  const bool native_words = bytes == 4 && msb_first == (std::endian::native == std::endian::big);
  CapturedImage out{region.width, region.height, {}};
  out.rgb.resize(std::size_t(region.width) * region.height * 3);
  char* to = out.rgb.data();
  // Channels of one byte each, as the usual 24-bit visuals have them: copied.
  const int red_at = byte_offset_of(visual.red_mask), green_at = byte_offset_of(visual.green_mask),
            blue_at = byte_offset_of(visual.blue_mask);
  if (native_words && std::endian::native == std::endian::little && red_at >= 0 && green_at >= 0 &&
      blue_at >= 0) {
    for (std::size_t row = 0; row < region.height; ++row) {
      const std::uint8_t* from = data + row * stride;
      for (std::size_t column = 0; column < region.width; ++column, from += 4) {
        *to++ = static_cast<char>(from[red_at]);
        *to++ = static_cast<char>(from[green_at]);
        *to++ = static_cast<char>(from[blue_at]);
      }
    }
    return out;
  }
  for (std::size_t row = 0; row < region.height; ++row) {
    const std::uint8_t* from = data + row * stride;
    for (std::size_t column = 0; column < region.width; ++column, from += bytes) {
      std::uint32_t pixel;
      if (native_words)
        std::memcpy(&pixel, from, 4);
      else
        pixel = x11_pixel(from, std::min(bytes, 4), msb_first);
      *to++ = red.of(pixel);
      *to++ = green.of(pixel);
      *to++ = blue.of(pixel);
    }
  }
  return out;
}

// The screen's pixel format, or none when it is one this reader cannot convert.
std::optional<PixelFormat> supported_format(xcb_connection_t* connection,
                                            const xcb_screen_t* screen) {
  const PixelFormat format = format_of(connection, screen->root_depth);
  if (!x11_root_visual(screen) || format.bits < 8 || format.bits % 8 != 0 || format.pad < 8)
    return std::nullopt;
  return format;
}

// A large region comes through the kept segment, read on its own connection
// once the band's erasing has reached the screen; a small one (or any, where
// the server shares no memory) in one GetImage reply.
std::optional<CapturedImage> read_region(xcb_connection_t* connection, const xcb_screen_t* screen,
                                         const xcb_rectangle_t& region,
                                         X11KeptScreenSegment& kept) {
  const auto format = supported_format(connection, screen);
  if (!format) {
    log_refusal("the screen's pixel format is not supported");
    return std::nullopt;
  }
  const xcb_visualtype_t& visual = *x11_root_visual(screen);
  if (image_bytes(*format, region.width, region.height) >= kSharedMemoryFrom) {
    // A round trip: the server has carried out this connection's drawing.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    std::optional<CapturedImage> out;
    const auto whole_screen =
        image_bytes(*format, screen->width_in_pixels, screen->height_in_pixels);
    if (kept.read(region, whole_screen, [&](const std::uint8_t* data, std::size_t length) {
          out = to_rgb(connection, visual, *format, region, data, length);
        }))
      return out;
  }
  XReply<xcb_get_image_reply_t> image(
      xcb_get_image_reply(connection,
                          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                        region.x, region.y, region.width, region.height, ~0U),
                          nullptr));
  if (!image) {
    log_refusal("the pixels could not be read");
    return std::nullopt;
  }
  return to_rgb(connection, visual, *format, region, xcb_get_image_data(image.get()),
                static_cast<std::size_t>(xcb_get_image_data_length(image.get())));
}

// The band from the press to the pointer, inside the screen.
xcb_rectangle_t band(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1,
                     const xcb_screen_t* screen) {
  const auto clamp = [](int value, int size) { return std::clamp(value, 0, size); };
  const int left = clamp(std::min(x0, x1), screen->width_in_pixels);
  const int top = clamp(std::min(y0, y1), screen->height_in_pixels);
  const int right = clamp(std::max(x0, x1), screen->width_in_pixels);
  const int bottom = clamp(std::max(y0, y1), screen->height_in_pixels);
  return {static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
          static_cast<std::uint16_t>(right - left), static_cast<std::uint16_t>(bottom - top)};
}

class Drag {
 public:
  Drag(xcb_connection_t* connection, const xcb_screen_t* screen)
      : connection_(connection), gc_(xcb_generate_id(connection)) {
    const std::uint32_t values[] = {XCB_GX_XOR, screen->white_pixel ^ screen->black_pixel,
                                    XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
    xcb_create_gc(connection, gc_, screen->root,
                  XCB_GC_FUNCTION | XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, values);
    root_ = screen->root;
  }
  ~Drag() { show(std::nullopt); }
  Drag(const Drag&) = delete;
  Drag& operator=(const Drag&) = delete;

  // Draws `next` in place of the band on screen; none erases it.
  void show(std::optional<xcb_rectangle_t> next) {
    if (drawn_) draw(*drawn_);
    if (next) draw(*next);
    drawn_ = next;
    xcb_flush(connection_);
  }

 private:
  void draw(const xcb_rectangle_t& rect) {
    if (rect.width == 0 || rect.height == 0) return;
    xcb_rectangle_t outline{rect.x, rect.y, static_cast<std::uint16_t>(rect.width - 1),
                            static_cast<std::uint16_t>(rect.height - 1)};
    xcb_poly_rectangle(connection_, root_, gc_, 1, &outline);
  }

  xcb_connection_t* connection_;
  xcb_gcontext_t gc_;
  xcb_window_t root_ = XCB_NONE;
  std::optional<xcb_rectangle_t> drawn_;
};

bool grab(xcb_connection_t* connection, const xcb_screen_t* screen) {
  const xcb_font_t font = xcb_generate_id(connection);
  xcb_open_font(connection, font, 6, "cursor");
  const xcb_cursor_t crosshair = xcb_generate_id(connection);
  xcb_create_glyph_cursor(connection, crosshair, font, font, kCrosshairGlyph, kCrosshairGlyph + 1,
                          0, 0, 0, 0xffff, 0xffff, 0xffff);
  return grab_pointer_and_keyboard(
      connection, screen,
      XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
      crosshair);
}

// Blocks until a drag ends, Escape or the stop signal; the grabs go with the connection.
std::optional<CapturedImage> capture(const std::string& display, const StopSignal& stop,
                                     X11KeptScreenSegment& kept) {
  if (display.empty()) return std::nullopt;
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> held(
      xcb_connect(display.c_str(), &screen_number), xcb_disconnect);
  xcb_connection_t* connection = held.get();
  if (xcb_connection_has_error(connection)) {
    log_refusal("the display does not answer");
    return std::nullopt;
  }
  const xcb_screen_t* screen = screen_of(connection, screen_number);
  if (!screen) return std::nullopt;
  if (!grab(connection, screen)) {
    log_refusal("another program holds the pointer or the keyboard");
    return std::nullopt;
  }
  if (const auto format = supported_format(connection, screen))
    kept.prepare(screen->width_in_pixels, screen->height_in_pixels,
                 image_bytes(*format, screen->width_in_pixels, screen->height_in_pixels));
  Drag drag(connection, screen);
  std::optional<std::pair<std::int16_t, std::int16_t>> pressed;
  std::optional<CapturedImage> captured;
  read_grabbed_events(connection, stop, [&](const xcb_generic_event_t& event) {
    const auto type = event.response_type & 0x7f;
    if (type == XCB_BUTTON_PRESS) {
      const auto& press = reinterpret_cast<const xcb_button_press_event_t&>(event);
      if (press.detail == XCB_BUTTON_INDEX_1) pressed = {press.root_x, press.root_y};
    } else if (type == XCB_MOTION_NOTIFY && pressed) {
      const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
      drag.show(band(pressed->first, pressed->second, motion.root_x, motion.root_y, screen));
    } else if (type == XCB_BUTTON_RELEASE && pressed) {
      const auto& release = reinterpret_cast<const xcb_button_release_event_t&>(event);
      const auto region =
          band(pressed->first, pressed->second, release.root_x, release.root_y, screen);
      drag.show(std::nullopt);
      // A plain click chooses nothing.
      if (region.width != 0 && region.height != 0)
        captured = read_region(connection, screen, region, kept);
      return true;
    }
    return false;
  });
  return captured;
}

class X11ScreenRegionCapture final : public ScreenRegionCapture {
 public:
  X11ScreenRegionCapture(std::string display, std::chrono::milliseconds keep_segment_for)
      : display_(std::move(display)), kept_(display_, keep_segment_for) {}
  ~X11ScreenRegionCapture() override { cancel(); }
  X11ScreenRegionCapture(const X11ScreenRegionCapture&) = delete;
  X11ScreenRegionCapture& operator=(const X11ScreenRegionCapture&) = delete;

  std::optional<CapturedImage> capture_region() override {
    auto stop = std::make_shared<const StopSignal>();
    {
      std::lock_guard lock(mutex_);
      on_screen_.push_back(stop);
    }
    auto image = capture(display_, *stop, kept_);
    std::lock_guard lock(mutex_);
    std::erase(on_screen_, stop);
    return image;
  }

  // Every capture under way: a second one whose grab is refused ends on its own.
  void cancel() override {
    std::lock_guard lock(mutex_);
    for (const auto& stop : on_screen_) stop->raise();
  }

 private:
  const std::string display_;
  X11KeptScreenSegment kept_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<const StopSignal>> on_screen_;
};

}  // namespace

std::string encode_pnm(const CapturedImage& image) {
  return "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n" +
         image.rgb;
}

std::shared_ptr<ScreenRegionCapture> make_x11_screen_region_capture(
    std::string display, std::chrono::milliseconds keep_segment_for) {
  return std::make_shared<X11ScreenRegionCapture>(std::move(display), keep_segment_for);
}

}  // namespace kelvo::platform
