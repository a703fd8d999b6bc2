/*
 * Makes the picture bodies for the remote icon tests and returns them as bytes in a std::string.
 * PNG, WebP, BMP and ICO start from one solid colour and go through the thumbnail encoder or the
 * shared fixtures. JPEG is compressed here with libjpeg, while GIF, SVG and the bare PNG header
 * are put together by hand, with the two integer writers supplying the byte order their formats
 * need.
 */
#include "remote_icon_pictures.h"

#include <cstdio>  // before jpeglib.h, which uses FILE without including it

#include <jpeglib.h>

#include <vector>

#include "image_fixtures.h"
#include "kelvo/thumbnail/image.h"

namespace kelvo::testing {
namespace {

thumbnail::Image solid(std::uint32_t width, std::uint32_t height) {
  return pattern(width, height, {{30, 140, 220, 255}});
}

void put_le(std::string& out, std::uint32_t value, int bytes) {
  // Low byte first: 300 in two bytes is 2C 01. Bits above the requested bytes are dropped.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void put_be32(std::string& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

std::string png_picture(std::uint32_t width, std::uint32_t height) {
  return *thumbnail::encode_png(solid(width, height));
}

std::string jpeg_picture(std::uint32_t width, std::uint32_t height) {
  jpeg_compress_struct compress{};
  jpeg_error_mgr errors{};
  // The error manager goes in before jpeg_create_compress, which may already report through it.
  compress.err = jpeg_std_error(&errors);
  jpeg_create_compress(&compress);
  // Null and 0 make jpeg_mem_dest allocate the buffer itself. It may move while it grows, so
  // buffer and size are read only after jpeg_finish_compress, and freeing it is left to this
  // function.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&compress, &buffer, &size);
  compress.image_width = width;
  compress.image_height = height;
  compress.input_components = 3;
  compress.in_color_space = JCS_RGB;
  jpeg_set_defaults(&compress);
  jpeg_start_compress(&compress, TRUE);
  std::vector<unsigned char> row(std::size_t(width) * 3, 128);
  // jpeg_write_scanlines advances next_scanline, which ends the loop; the same grey row serves for
  // the whole height.
  while (compress.next_scanline < height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&compress, rows, 1);
  }
  jpeg_finish_compress(&compress);
  std::string out(reinterpret_cast<char*>(buffer), size);
  jpeg_destroy_compress(&compress);
  std::free(buffer);
  return out;
}

std::string webp_picture(std::uint32_t width, std::uint32_t height) {
  return webp_lossless(solid(width, height));
}

std::string bmp_picture_2x2() { return bmp(solid(2, 2), {}); }

std::string ico_with_png(std::uint32_t side) {
  return ico({{side, side, 32, png_picture(side, side)}});
}

std::string gif_picture(std::uint16_t width, std::uint16_t height) {
  std::string out = "GIF89a";
  put_le(out, width, 2);
  put_le(out, height, 2);
  out += std::string("\x80\x00\x00\xff\xff\xff\x00\x00\x00", 9);  // a two-colour table
  out += std::string("\x21\xf9\x04\x01\x00\x00\x00\x00", 8);      // graphic control
  out += std::string("\x2c\x00\x00\x00\x00", 5);
  put_le(out, width, 2);
  put_le(out, height, 2);
  // The same seven bytes end the file whatever the size, so a claimed 5000 x 5000 takes no more
  // room than 4 x 4.
  out += std::string("\x00\x02\x02\x44\x01\x00\x3b", 7);
  return out;
}

std::string svg_document(unsigned width, unsigned height) {
  return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) +
         "\"><rect width=\"100%\" height=\"100%\" fill=\"#1e8cdc\"/></svg>\n";
}

std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // The IHDR length: two sizes of 4 bytes and the 5 bytes after them.
  put_be32(out, 13);
  out += "IHDR";
  put_be32(out, width);
  put_be32(out, height);
  out += std::string("\x08\x06\x00\x00\x00", 5);
  put_be32(out, 0);  // the check value: the size is refused before it matters
  return out;
}

}  // namespace kelvo::testing
