#pragma once
// Pictures in memory as 8-bit RGBA, and the steps icons and thumbnails take
// with them. Every decoder reads the header first and refuses a picture
// above its pixel limit before allocating for it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo::thumbnail {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// Local pictures; remote icons use a far smaller limit.
inline constexpr std::uint64_t kLocalPixelLimit = 100'000'000;
inline constexpr std::uint64_t kRemotePixelLimit = 16'000'000;

// The size from the header alone (PNG, JPEG, GIF, WebP, TIFF, BMP, ICO), by
// content. An icon file gives the size of the entry decode_image picks.
Expected<ImageSize, std::string> read_image_size(std::string_view bytes);
Expected<ImageSize, std::string> read_image_size_of_file(const std::filesystem::path& path);

// PNG, JPEG, GIF (its first frame), WebP (the first frame of an animation),
// TIFF (its first page), BMP and ICO (the largest entry), by content.
Expected<Image, std::string> decode_image(std::string_view bytes, std::uint64_t max_pixels);

// The size within bound x bound with the aspect ratio kept, each side rounded
// and at least 1; a size that fits already comes back unchanged.
ImageSize fit_size(ImageSize size, std::uint32_t bound);

// Fits the picture within bound x bound, keeping its aspect ratio, by
// averaging the source pixels each target pixel covers; smaller pictures
// come back unchanged.
Image reduce_to_fit(const Image& image, std::uint32_t bound);

// Resamples with a Lanczos filter of radius 3 (sharper than averaging, for
// icons), one axis at a time, weighting colours by alpha.
Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);
// As reduce_to_fit, with the Lanczos filter.
Image lanczos_to_fit(const Image& image, std::uint32_t bound);

// Draws an SVG document so that its longer side is `bound` pixels, its aspect
// ratio taken from its intrinsic size. The document is read from memory with
// no base location, so it cannot load other files or URLs.
Expected<Image, std::string> render_svg(std::string_view bytes, std::uint32_t bound);

Expected<std::string, std::string> encode_png(const Image& image);

// Decodes `source`, reduces it to `bound`, and writes it as PNG to a unique
// temporary file beside `destination`, then renames it over `destination`,
// so readers see no file or a whole one.
Expected<void, std::string> generate(const std::filesystem::path& source,
                                     const std::filesystem::path& destination, std::uint32_t bound);
// As generate, for an SVG file drawn with render_svg.
Expected<void, std::string> generate_svg(const std::filesystem::path& source,
                                         const std::filesystem::path& destination,
                                         std::uint32_t bound);

}  // namespace kelvo::thumbnail
