// JPEG through libjpeg (errors leave by longjmp back to the decoder), the
// choice of decoder by content, and the area-averaging reduction.

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>

#include "image_codecs.h"

namespace kelvo::thumbnail {
namespace {

struct JpegError {
  // Must stay the first member: libjpeg holds a pointer to it, which on_jpeg_error casts back to
  // the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, and its default handler ends the process. The
// text is stored before the jump because the decoder reads it afterwards.
void on_jpeg_error(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Keeps libjpeg's messages off stderr.
void ignore_jpeg_message(j_common_ptr) {}

}  // namespace

Expected<Image, std::string> decode_jpeg(std::string_view bytes, std::uint64_t max_pixels) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = on_jpeg_error;
  error.manager.output_message = ignore_jpeg_message;
  // Nothing with a destructor lives between setjmp and the decoder's end.
  Image* image = new Image();
  // Set before the first libjpeg call that can fail. The pointer image is not reassigned after
  // this point, so it still holds its value when longjmp lands here.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    delete image;
    return Unexpected(std::string("JPEG: ") + error.message);
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Checked before the pixel buffer is allocated.
  if (std::uint64_t(info.image_width) * info.image_height > max_pixels) {
    jpeg_destroy_decompress(&info);
    delete image;
    return Unexpected(std::string("image is larger than the pixel limit"));
  }
  // Gives four bytes per pixel, which the buffer size and the row offsets below rely on.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  image->width = info.output_width;
  image->height = info.output_height;
  image->rgba.resize(std::size_t(image->width) * image->height * 4);
  while (info.output_scanline < info.output_height) {
    // libjpeg advances output_scanline as rows are read, so the row address follows from it.
    JSAMPROW row = image->rgba.data() + std::size_t(info.output_scanline) * image->width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  Image out = std::move(*image);
  delete image;
  return out;
}

Expected<Image, std::string> decode_image(std::string_view bytes, std::uint64_t max_pixels) {
  auto size = read_image_size(bytes);
  if (!size) return Unexpected(size.error());
  // Refuses by the header alone, before a decoder is started.
  if (std::uint64_t(size->width) * size->height > max_pixels)
    return Unexpected(std::string("image is larger than the pixel limit"));
  if (bytes.starts_with("\x89PNG")) return decode_png(bytes, max_pixels);
  if (bytes.size() > 2 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xD8)
    return decode_jpeg(bytes, max_pixels);
  // read_image_size also knows GIF, BMP and WebP; those get this far and are refused here.
  return Unexpected(std::string("no decoder for this image format"));
}

Image reduce_to_fit(const Image& image, std::uint32_t bound) {
  if (image.width <= bound && image.height <= bound) return image;
  // The smaller ratio makes both sides fit: 4000 by 3000 with a bound of 256 gives 0.064 and so
  // 256 by 192.
  const double scale = std::min(double(bound) / image.width, double(bound) / image.height);
  Image out;
  out.width = std::max<std::uint32_t>(1, std::uint32_t(image.width * scale + 0.5));
  // A thin image could round to nothing: 1000 by 1 with a bound of 100 scales to a height of 0.1,
  // which is kept at 1.
  out.height = std::max<std::uint32_t>(1, std::uint32_t(image.height * scale + 0.5));
  out.width = std::min(out.width, bound);
  out.height = std::min(out.height, bound);
  out.rgba.resize(std::size_t(out.width) * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // An output row averages the source rows from y0 up to but not including y1. Going from 3 rows
    // to 2, row 0 takes source row 0 and row 1 takes rows 1 and 2. At least one row is taken, so n
    // below is not zero.
    const std::uint32_t y0 = std::uint64_t(y) * image.height / out.height;
    const std::uint32_t y1 =
        std::max(y0 + 1, std::uint32_t(std::uint64_t(y + 1) * image.height / out.height));
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t x0 = std::uint64_t(x) * image.width / out.width;
      const std::uint32_t x1 =
          std::max(x0 + 1, std::uint32_t(std::uint64_t(x + 1) * image.width / out.width));
      // Colours weighted by alpha, so transparent pixels do not darken edges.
      std::uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = &image.rgba[(std::size_t(sy) * image.width + x0) * 4];
        for (std::uint32_t sx = x0; sx < x1; ++sx, p += 4) {
          r += std::uint64_t(p[0]) * p[3];
          g += std::uint64_t(p[1]) * p[3];
          b += std::uint64_t(p[2]) * p[3];
          a += p[3];
          ++n;
        }
      }
      std::uint8_t* q = &out.rgba[(std::size_t(y) * out.width + x) * 4];
      // Dividing by the alpha sum undoes the weighting, and adding half the divisor rounds. An
      // opaque pixel with red 255 and a fully transparent one give (65025 + 127) / 255 = 255, with
      // an alpha of (255 + 1) / 2 = 128. If all are transparent the colour is 0, which avoids
      // dividing by zero.
      q[0] = a ? std::uint8_t((r + a / 2) / a) : 0;
      q[1] = a ? std::uint8_t((g + a / 2) / a) : 0;
      q[2] = a ? std::uint8_t((b + a / 2) / a) : 0;
      q[3] = std::uint8_t((a + n / 2) / n);
    }
  }
  return out;
}

}  // namespace kelvo::thumbnail
