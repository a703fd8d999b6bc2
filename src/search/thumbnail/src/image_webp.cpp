// WebP through libwebp: a still picture directly, an animation by its first
// frame placed on the canvas (what the frame does not cover is transparent).

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>

#include "image_codecs.h"

namespace kelvo::thumbnail {
namespace {

Unexpected<std::string> bad(const char* what) { return Unexpected(std::string("WebP: ") + what); }

// Serves both a whole still file and the fragment of a single animation frame. WebPGetInfo reads
// only the header, so the pixel limit is applied before the buffer is allocated.
Expected<Image, std::string> decode_still(const std::uint8_t* data, std::size_t size,
                                          std::uint64_t max_pixels) {
  int width = 0, height = 0;
  if (!WebPGetInfo(data, size, &width, &height)) return bad("unreadable header");
  if (over_limit(width, height, max_pixels)) return pixel_limit_error();
  Image image{std::uint32_t(width), std::uint32_t(height), {}};
  image.rgba.resize(std::size_t(width) * height * 4);
  // The stride of width * 4 means packed rows. libwebp is also given the buffer size and returns
  // null if the data is damaged or the rows would not fit.
  if (!WebPDecodeRGBAInto(data, size, image.rgba.data(), image.rgba.size(), width * 4))
    return bad("corrupt picture data");
  return image;
}

// The demuxer and the frame point into the caller's bytes without copying them, so those bytes
// must stay valid until the demuxer is deleted.
Expected<Image, std::string> decode_first_frame(const WebPData& data, std::uint64_t max_pixels) {
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return bad("unreadable animation");
  const std::uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPIterator frame;
  // This message stands if no first frame can be fetched; the other branches replace it.
  Expected<Image, std::string> result = bad("animation without frames");
  if (over_limit(width, height, max_pixels)) {
    result = pixel_limit_error();
  } else if (WebPDemuxGetFrame(demux, 1, &frame)) {
    // libwebp counts frames from 1, and asking for 0 would give the last one. The canvas size was
    // checked above, and decode_still checks the frame's own size separately.
    auto picture = decode_still(frame.fragment.bytes, frame.fragment.size, max_pixels);
    if (!picture) {
      result = Unexpected(picture.error());
    } else if (std::uint64_t(frame.x_offset) + picture->width > width ||
               std::uint64_t(frame.y_offset) + picture->height > height) {
      result = bad("frame outside the canvas");
    } else {
      // The zeroed buffer is what makes uncovered areas transparent. The bounds test above keeps
      // each row copy inside it: at offset 10, 20 on a canvas 100 wide, the first row starts at
      // pixel 2010, byte 8040.
      Image canvas{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
      for (std::uint32_t y = 0; y < picture->height; ++y)
        std::copy_n(&picture->rgba[std::size_t(y) * picture->width * 4], picture->width * 4,
                    &canvas.rgba[((std::size_t(frame.y_offset) + y) * width + frame.x_offset) * 4]);
      result = std::move(canvas);
    }
    // Only a successful WebPDemuxGetFrame leaves an iterator to release, and that has to happen
    // before the demuxer is deleted.
    WebPDemuxReleaseIterator(&frame);
  }
  WebPDemuxDelete(demux);
  return result;
}

}  // namespace

Expected<Image, std::string> decode_webp(std::string_view bytes, std::uint64_t max_pixels) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK)
    return bad("unreadable header");
  // libwebp's simple decoding calls do not accept animated files, so these go through the demuxer
  // instead.
  if (features.has_animation) return decode_first_frame(WebPData{data, bytes.size()}, max_pixels);
  return decode_still(data, bytes.size(), max_pixels);
}

}  // namespace kelvo::thumbnail
