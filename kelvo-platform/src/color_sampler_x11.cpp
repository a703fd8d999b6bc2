/*
 * Lets the user click a point on an X11 screen and reports that pixel's colour. Each show starts a
 * detached thread that opens its own X connection, grabs pointer and keyboard, waits for a click,
 * reads one pixel of the root window and passes the outcome to the callback on that same thread.
 * The sampler and its threads share a small locked record, through which cancel or destruction
 * raises the stop signal of the latest pick.
 */
#include <xcb/xcb.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "kelvo/platform/color_sampler.h"
#include "stop_signal.h"
#include "x11_grab.h"
#include "x11_pixels.h"

namespace kelvo::platform {
namespace {

// Fetches a 1x1 image of the root window with all planes, then splits the raw pixel by the root
// visual's channel masks. The server's byte order decides how the bytes form the number.
SampleOutcome pixel_at(xcb_connection_t* connection, const xcb_screen_t* screen, std::int16_t x,
                       std::int16_t y) {
  const auto* visual = x11_root_visual(screen);
  XReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      connection,
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, x, y, 1, 1, ~0U),
      nullptr));
  if (!image || !visual) return Unexpected(std::string("the pixel could not be read"));
  const std::uint8_t* data = xcb_get_image_data(image.get());
  const int length = xcb_get_image_data_length(image.get());
  const bool msb_first = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  const std::uint32_t pixel = x11_pixel(data, std::min(length, 4), msb_first);
  return std::optional<SampledColor>(SampledColor{x11_channel(pixel, visual->red_mask),
                                                  x11_channel(pixel, visual->green_mask),
                                                  x11_channel(pixel, visual->blue_mask)});
}

// Blocks until a click, Escape or the stop signal; the grabs go with the connection.
SampleOutcome sample(const std::string& display, const StopSignal& stop) {
  constexpr auto kShowFailed = "color sampler show failed unexpectedly";
  if (display.empty()) return Unexpected(std::string(kShowFailed));
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(display.c_str(), &screen_number);
  // Owned before the error check because xcb_connect returns a connection object even on failure,
  // and that one must be disconnected too.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> held(connection, xcb_disconnect);
  if (xcb_connection_has_error(connection)) return Unexpected(std::string(kShowFailed));
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // The display string picks the screen: ":0.1" gives screen_number 1, so the iterator moves on
  // once.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.data;
  if (!screen) return Unexpected(std::string(kShowFailed));

  // Another client holding either grab: the picker cannot be shown.
  if (!grab_pointer_and_keyboard(connection, screen, XCB_EVENT_MASK_BUTTON_PRESS, XCB_NONE))
    return Unexpected(std::string(kShowFailed));

  // Stays empty unless a click arrives; a click whose pixel could not be read stores an error,
  // which keeps the two cases apart.
  std::optional<SampleOutcome> picked;
  read_grabbed_events(connection, stop, [&](const xcb_generic_event_t& event) {
    // The top bit marks events sent by another client: 0x84 & 0x7f is 4, a button press.
    if ((event.response_type & 0x7f) != XCB_BUTTON_PRESS) return false;
    const auto& press = reinterpret_cast<const xcb_button_press_event_t&>(event);
    picked = pixel_at(connection, screen, press.root_x, press.root_y);
    return true;
  });
  // Escape, cancelled, or the server went away while the picker was up: no colour.
  if (!picked) return std::optional<SampledColor>{};
  return std::move(*picked);
}

// The pick on screen's stop signal, shared with the pick's thread, which
// empties it when the pick ends.
struct OnScreen {
  std::mutex mutex;
  std::shared_ptr<const StopSignal> stop;
};

class X11ColorSampler final : public ColorSampler {
 public:
  explicit X11ColorSampler(std::string display) : display_(std::move(display)) {}
  ~X11ColorSampler() override { cancel(); }
  X11ColorSampler(const X11ColorSampler&) = delete;
  X11ColorSampler& operator=(const X11ColorSampler&) = delete;

  // The thread is detached: it holds `done`, whose waiter may own this sampler.
  void show(std::function<void(SampleOutcome)> done) override {
    auto stop = std::make_shared<const StopSignal>();
    {
      std::lock_guard lock(on_screen_->mutex);
      on_screen_->stop = stop;
    }
    std::thread([display = display_, on_screen = on_screen_, stop, done = std::move(done)] {
      auto outcome = sample(display, *stop);
      {
        std::lock_guard lock(on_screen->mutex);
        // A later show may have stored its own signal here; the comparison keeps an earlier pick
        // from clearing it and so putting the newer one out of cancel's reach.
        if (on_screen->stop == stop) on_screen->stop.reset();
      }
      // Runs after the lock is released, so the callback may call show or cancel, which take the
      // same mutex.
      done(std::move(outcome));
    }).detach();
  }

  void cancel() override {
    std::lock_guard lock(on_screen_->mutex);
    if (on_screen_->stop) on_screen_->stop->raise();
  }

 private:
  std::string display_;
  std::shared_ptr<OnScreen> on_screen_ = std::make_shared<OnScreen>();
};

}  // namespace

std::shared_ptr<ColorSampler> make_x11_color_sampler(std::string display) {
  return std::make_shared<X11ColorSampler>(std::move(display));
}

}  // namespace kelvo::platform
