#pragma once
// One decoder per format; decode_image picks by content.

#include "kelvo/thumbnail/image.h"

namespace kelvo::thumbnail {

Expected<Image, std::string> decode_png(std::string_view bytes, std::uint64_t max_pixels);
Expected<Image, std::string> decode_jpeg(std::string_view bytes, std::uint64_t max_pixels);

}  // namespace kelvo::thumbnail
