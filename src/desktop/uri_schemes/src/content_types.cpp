/*
 * Picks the content type of an extension's file from a fixed table keyed by lower-case extension
 * without the dot, falling back to plain text.
 */
#include <array>
#include <utility>

#include "kelvo/base/ascii.h"
#include "kelvo/base/utf8.h"
#include "scheme_text.h"

namespace kelvo::uri_schemes {

std::string_view extension_mime_type(const std::filesystem::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {"js", "application/javascript"},
      {"css", "text/css"},
      {"html", "text/html"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
  }};
  std::string extension = path.extension().string();
  // The extension includes its dot, so a size below 2 means none or a bare dot. "A.JPEG" gives
  // ".JPEG", then "jpeg", which the table finds.
  if (extension.size() < 2 || !utf8::is_valid(extension)) return "text/plain";
  extension = ascii::lower(std::string_view(extension).substr(1));
  for (const auto& [name, type] : kTypes)
    if (name == extension) return type;
  return "text/plain";
}

}  // namespace kelvo::uri_schemes
