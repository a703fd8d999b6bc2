#pragma once
// A region of the screen that the user drags out: the pointer and keyboard
// are grabbed on the root (a crosshair), the drag draws a rubber band on the
// root, and its release reads the pixels under the band, into memory only.
// Escape, a click without a drag, a grab another client holds, or no display
// give nothing. The grabs end with the capture, also with a capture that is
// cancelled because nobody waits for it any more.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelvo::platform {

struct CapturedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgb;  // rows top down, three bytes a pixel, through the visual's masks
};

// The image as a binary PNM ("P6"), which image readers decode as a file.
std::string encode_pnm(const CapturedImage& image);

class ScreenRegionCapture {
 public:
  virtual ~ScreenRegionCapture() = default;
  // Blocks until the user has chosen a region or given up.
  virtual std::optional<CapturedImage> capture_region() = 0;
  // Ends the capture on screen, if any, which then gives nothing. From any thread.
  virtual void cancel() = 0;
};

// Captures on `display`; with an empty name every capture gives nothing.
// The shared memory that large regions come through is kept for the
// captures that follow until none has used it for `keep_segment_for`.
std::shared_ptr<ScreenRegionCapture> make_x11_screen_region_capture(
    std::string display, std::chrono::milliseconds keep_segment_for = std::chrono::seconds(30));

}  // namespace kelvo::platform
