#pragma once
// The accepted forms of an item's image reference.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::extension_tray {

inline constexpr std::size_t kMaxDataUriBytes = 262144;

struct AbsolutePath {
  std::string path;
  bool operator==(const AbsolutePath&) const = default;
};
// `relative_path` is lexically normal and stays below the extension's
// directory: ".." steps and absolute forms are refused when parsing.
struct ExtensionFile {
  std::string extension_id;
  std::string relative_path;
  bool operator==(const ExtensionFile&) const = default;
};
struct PngData {
  std::vector<std::uint8_t> bytes;
  bool operator==(const PngData&) const = default;
};
using IconSpec = std::variant<AbsolutePath, ExtensionFile, PngData>;

Expected<IconSpec, AppError> parse_spec(const std::string& text);

}  // namespace kelvo::extension_tray
