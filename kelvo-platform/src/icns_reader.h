#pragma once
// An Apple icon family (.icns) by its published format: a "icns" header with
// the total length, then elements of a four-character type, a length that
// counts its own eight header bytes, and the data. The image types read here
// are the RGB ones with their 8-bit masks (is32/s8mk, il32/l8mk, ih32/h8mk,
// it32/t8mk; raw or run-length coded) and the PNG or ARGB payload ones
// (icp4 to ic14). Every image is handed back as PNG bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

class IconFamily {
 public:
  // Nothing when the header or any element lies about its length.
  static std::optional<IconFamily> read(std::string bytes);

  // The image types present, in file order; an RGB type only with its mask.
  std::vector<std::string> offered_image_types() const;

  // The image of that type as PNG; nothing when it is absent or does not
  // decode (including a PNG payload beyond 4096 x 4096 or a JPEG 2000 one).
  std::optional<std::string> png_for(std::string_view type) const;

 private:
  struct Element {
    std::string type;
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  std::optional<std::string_view> data_of(std::string_view type) const;

  std::string bytes_;
  std::vector<Element> elements_;
};

}  // namespace kelvo::platform
