#pragma once
// A downloaded icon made safe to show: raster pictures and SVG documents
// become PNG of at most 128 pixels a side, GIF is kept as it is. Pictures
// above 16 megapixels are refused from their header, before any allocation.

#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::remote_icons {

inline constexpr unsigned kRemoteIconBound = 128;

struct NormalizedIcon {
  std::string bytes;
  std::string_view extension;  // "png" or "gif"
};

kelvo::Expected<NormalizedIcon, kelvo::AppError> process_remote_icon(std::string_view body);

}  // namespace kelvo::remote_icons
