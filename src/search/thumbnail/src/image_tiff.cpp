// TIFF through libtiff's RGBA reader (any photometric and bit depth it
// knows), its first page only, read from memory. libtiff hands back
// premultiplied colours; Image holds straight ones.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "image_codecs.h"

namespace kelvo::thumbnail {
namespace {

// A read position over borrowed bytes, plus the error text. The same object serves the I/O
// callbacks and the message handlers, so it must outlive the TIFF handle.
struct Source {
  std::string_view bytes;
  toff_t at = 0;
  std::string error;
};

// Returns fewer bytes than asked near the end and 0 at or past it. The position is checked first
// because the unsigned subtraction below would wrap if it lay beyond the end.
tmsize_t read_proc(thandle_t handle, void* out, tmsize_t length) {
  auto* source = static_cast<Source*>(handle);
  if (length < 0 || source->at >= source->bytes.size()) return 0;
  const std::size_t count = std::min<std::size_t>(length, source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, count);
  source->at += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }
// toff_t is unsigned, so a backward seek arrives as a wrapped value and the addition wraps it back
// to the right place. A position past the end is accepted here; read_proc then returns 0.
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<Source*>(handle);
  const toff_t base = whence == SEEK_CUR   ? source->at
                      : whence == SEEK_END ? source->bytes.size()
                                           : 0;
  source->at = base + offset;
  return source->at;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<Source*>(handle)->bytes.size(); }
// Returning 0 says that no mapping is available, so libtiff goes through read_proc.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// The first error is kept for the message; warnings are dropped.
int on_error(TIFF*, void* user, const char*, const char* format, va_list arguments) {
  auto* source = static_cast<Source*>(user);
  if (source->error.empty()) {
    char text[256];
    // Longer messages are cut to 255 characters and the terminator.
    std::vsnprintf(text, sizeof text, format, arguments);
    source->error = text;
  }
  // A nonzero return tells libtiff the message is dealt with, so its global handler is not called
  // as well.
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Unexpected<std::string> failed(const Source& source, const char* fallback) {
  return Unexpected(std::string("TIFF: ") + (source.error.empty() ? fallback : source.error));
}

// Alpha must not be 0; the caller tests that. The cap handles a colour greater than its alpha: 100
// with alpha 50 gives 510, which would not fit in a byte.
std::uint8_t unpremultiply(std::uint32_t colour, std::uint32_t alpha) {
  return std::uint8_t(std::min<std::uint32_t>(255, (colour * 255 + alpha / 2) / alpha));
}

}  // namespace

Expected<Image, std::string> decode_tiff(std::string_view bytes, std::uint64_t max_pixels) {
  Source source{bytes, 0, {}};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // The handlers belong to this one open call and carry its own Source, so messages from decodes
  // running at the same time do not mix.
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &source);
  // No single buffer of libtiff's own (a strip, a tile) beyond what the
  // largest picture allowed needs at 16 bits per channel.
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options, tmsize_t(std::min<std::uint64_t>(max_pixels * 8, std::uint64_t(1) << 31)));
  // The "m" in the mode turns memory mapping off, in line with map_proc.
  TIFF* tiff = TIFFClientOpenExt("memory", "rm", &source, read_proc, write_proc, seek_proc,
                                 close_proc, size_proc, map_proc, unmap_proc, options);
  // libtiff has copied what it needs from the options by now, so they are freed whether or not the
  // open succeeded.
  TIFFOpenOptionsFree(options);
  if (!tiff) return failed(source, "unreadable header");
  std::uint32_t width = 0, height = 0;
  char reason[1024] = {};
  Expected<Image, std::string> result = failed(source, "unreadable header");
  // The order of these tests matters: the size must be known and within the limit before the pixel
  // buffer is allocated, and TIFFRGBAImageOK gives its reason for layouts the RGBA reader cannot
  // handle.
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    result = failed(source, "no picture size");
  } else if (over_limit(width, height, max_pixels)) {
    result = pixel_limit_error();
  } else if (!TIFFRGBAImageOK(tiff, reason)) {
    result = Unexpected(std::string("TIFF: ") + reason);
  } else {
    // The packed pixels are read into the picture's own buffer and unpacked
    // in place, four bytes each.
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    auto* raster = reinterpret_cast<std::uint32_t*>(image.rgba.data());
    // The top-left orientation gives rows from the top down, where libtiff's plain RGBA call
    // starts at the bottom. The final 1 makes it stop at the first error, so a damaged file is
    // reported instead of returned half filled.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, raster, ORIENTATION_TOPLEFT, 1)) {
      result = failed(source, "corrupt picture data");
    } else {
      for (std::uint8_t* out = image.rgba.data(); out != image.rgba.data() + image.rgba.size();
           out += 4) {
        std::uint32_t pixel = 0;
        // All four bytes are copied out before any is overwritten, which is what makes unpacking
        // in place work. The TIFFGet macros shift the integer value, so byte order does not
        // matter.
        std::memcpy(&pixel, out, 4);
        const std::uint32_t alpha = TIFFGetA(pixel);
        out[3] = std::uint8_t(alpha);
        out[0] = alpha ? unpremultiply(TIFFGetR(pixel), alpha) : 0;
        out[1] = alpha ? unpremultiply(TIFFGetG(pixel), alpha) : 0;
        out[2] = alpha ? unpremultiply(TIFFGetB(pixel), alpha) : 0;
      }
      result = std::move(image);
    }
  }
  // Every path after a successful open reaches this line, while the Source that the callbacks use
  // is still alive.
  TIFFClose(tiff);
  return result;
}

}  // namespace kelvo::thumbnail
