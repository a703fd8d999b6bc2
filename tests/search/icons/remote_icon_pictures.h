#pragma once
// Small pictures in each format a remote icon may come in, made in memory,
// and headers that claim far more pixels than they carry.

#include <cstdint>
#include <string>

namespace kelvo::testing {

std::string png_picture(std::uint32_t width, std::uint32_t height);
std::string jpeg_picture(std::uint32_t width, std::uint32_t height);
std::string webp_picture(std::uint32_t width, std::uint32_t height);
std::string bmp_picture_2x2();
std::string ico_with_png(std::uint32_t side);
std::string gif_picture(std::uint16_t width, std::uint16_t height);  // one frame, one colour
std::string svg_document(unsigned width, unsigned height);
// Signature and IHDR only: no pixel data follows.
std::string png_header_only(std::uint32_t width, std::uint32_t height);

}  // namespace kelvo::testing
