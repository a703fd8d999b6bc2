// JPEG through libjpeg; its errors leave by longjmp back to the decoder.

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>

#include "image_codecs.h"

namespace kelvo::thumbnail {
namespace {

// The manager comes first so that the jpeg_error_mgr pointer libjpeg hands back can be cast to the
// whole struct. A different first member would break the cast in on_jpeg_error.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return. The text is formatted here, while the decompressor's
// state still exists, because the landing point destroys that state before it reads the message.
void on_jpeg_error(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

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
  // setjmp yields 0 on the direct call and 1 when on_jpeg_error jumps back. The image pointer is
  // set before this line and not reassigned after it, so its value is still defined here after a
  // jump.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    delete image;
    return Unexpected(std::string("JPEG: ") + error.message);
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (over_limit(info.image_width, info.image_height, max_pixels)) {
    jpeg_destroy_decompress(&info);
    delete image;
    return pixel_limit_error();
  }
  // Four bytes per pixel, with alpha filled in as opaque. This must be set before
  // jpeg_start_decompress, which fixes the output size read below.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  image->width = info.output_width;
  image->height = info.output_height;
  image->rgba.resize(std::size_t(image->width) * image->height * 4);
  // jpeg_read_scanlines advances output_scanline itself, so the row address is worked out afresh
  // from it on each pass.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image->rgba.data() + std::size_t(info.output_scanline) * image->width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  Image out = std::move(*image);
  delete image;
  return out;
}

}  // namespace kelvo::thumbnail
