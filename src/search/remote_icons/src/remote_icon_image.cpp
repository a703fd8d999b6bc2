#include "remote_icon_image.h"

#include <algorithm>
#include <cctype>

#include "kelvo/base/ascii.h"
#include "kelvo/thumbnail/image.h"

namespace kelvo::remote_icons {
namespace {

// The SVG marker is looked for in this many leading bytes only.
constexpr std::size_t kSniffWindow = 4096;

kelvo::Unexpected<kelvo::AppError> undecodable(const std::string& reason) {
  return kelvo::Unexpected(
      kelvo::AppError::validation("Remote icon could not be decoded: " + reason));
}

bool is_gif(std::string_view body) {
  return body.starts_with("GIF87a") || body.starts_with("GIF89a");
}

// Invalid UTF-8 cannot form the ASCII marker, so bytes are compared as they are.
bool looks_like_svg(std::string_view body) {
  const std::string window = ascii::lower(body.substr(0, kSniffWindow));
  return window.find("<svg") != std::string::npos;
}

// A GIF is served unchanged, animation kept, so only its header is judged.
kelvo::Expected<NormalizedIcon, kelvo::AppError> checked_gif(std::string_view body) {
  const auto size = thumbnail::read_image_size(body);
  if (!size) return undecodable(size.error());
  if (std::uint64_t(size->width) * size->height > thumbnail::kRemotePixelLimit)
    return undecodable("image is larger than the pixel limit");
  return NormalizedIcon{std::string(body), "gif"};
}

// The document is drawn, never served: an SVG can carry scripts and links.
kelvo::Expected<thumbnail::Image, kelvo::AppError> drawn_svg(std::string_view body) {
  auto image = thumbnail::render_svg(body, kRemoteIconBound);
  if (!image) return undecodable(image.error());
  return std::move(*image);
}

kelvo::Expected<thumbnail::Image, kelvo::AppError> decoded_raster(std::string_view body) {
  auto image = thumbnail::decode_image(body, thumbnail::kRemotePixelLimit);
  if (!image) return undecodable(image.error());
  if (std::max(image->width, image->height) > kRemoteIconBound)
    return thumbnail::lanczos_to_fit(*image, kRemoteIconBound);
  return std::move(*image);
}

}  // namespace

kelvo::Expected<NormalizedIcon, kelvo::AppError> process_remote_icon(std::string_view body) {
  if (body.empty()) return kelvo::Unexpected(kelvo::AppError::validation("Remote icon is empty"));
  if (is_gif(body)) return checked_gif(body);
  auto image = looks_like_svg(body) ? drawn_svg(body) : decoded_raster(body);
  if (!image) return kelvo::Unexpected(std::move(image).error());
  auto png = thumbnail::encode_png(*image);
  if (!png)
    return kelvo::Unexpected(
        kelvo::AppError::validation("Remote icon could not be encoded: " + png.error()));
  return NormalizedIcon{std::move(*png), "png"};
}

}  // namespace kelvo::remote_icons
