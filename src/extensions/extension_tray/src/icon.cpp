#include "icon.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "kelvo/base/base64.h"

namespace kelvo::extension_tray {

namespace {

constexpr std::string_view kExtensionScheme = "kelvo-extension://";
constexpr std::string_view kPngDataPrefix = "data:image/png;base64,";
constexpr std::size_t kMaxDataUriPayload = 4 * ((kMaxDataUriBytes + 2) / 3);
constexpr std::uint8_t kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

Unexpected<AppError> invalid_icon(std::string message) {
  return Unexpected(AppError::validation(std::move(message)));
}

// A path inside the extension may not climb out of it nor name another root.
Expected<IconSpec, AppError> extension_file(const std::string& text) {
  const auto rest = std::string_view(text).substr(kExtensionScheme.size());
  const auto slash = rest.find('/');
  const auto prefix = "kelvo-extension:// iconPath '" + text + "' ";
  if (slash == std::string_view::npos)
    return invalid_icon(prefix + "is missing the relative file path");
  if (slash == 0) return invalid_icon(prefix + "has an empty extension id");
  if (slash + 1 == rest.size()) return invalid_icon(prefix + "has an empty file path");
  const std::filesystem::path relative(rest.substr(slash + 1));
  const auto normal = relative.lexically_normal();
  const bool climbs = std::any_of(normal.begin(), normal.end(),
                                  [](const std::filesystem::path& part) { return part == ".."; });
  if (relative.is_absolute() || normal.empty() || climbs || normal == ".")
    return invalid_icon(prefix + "must name a file inside the extension's directory");
  return ExtensionFile{std::string(rest.substr(0, slash)), normal.string()};
}

Expected<IconSpec, AppError> png_data(std::string_view payload) {
  const std::string too_large = "data: iconPath is too large (decoded cap is 262144 bytes)";
  if (payload.size() > kMaxDataUriPayload) return invalid_icon(too_large);
  auto bytes = base64_decode(payload);
  if (!bytes) return invalid_icon("data: iconPath has invalid base64: " + bytes.error());
  if (bytes->size() > kMaxDataUriBytes) return invalid_icon(too_large);
  if (bytes->size() < std::size(kPngSignature) ||
      !std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes->begin()))
    return invalid_icon("data: iconPath payload is not a PNG image");
  return PngData{std::move(*bytes)};
}

}  // namespace

Expected<IconSpec, AppError> parse_spec(const std::string& text) {
  const std::string_view view(text);
  if (text.empty()) return invalid_icon("iconPath must not be empty");
  if (view.starts_with(kExtensionScheme)) return extension_file(text);
  if (view.starts_with(kPngDataPrefix)) return png_data(view.substr(kPngDataPrefix.size()));
  if (view.starts_with("data:"))
    return invalid_icon("Unsupported data: iconPath; only data:image/png;base64,... is accepted");
  if (const auto scheme = view.find("://"); scheme != std::string_view::npos)
    return invalid_icon("Unsupported iconPath scheme '" + text.substr(0, scheme) +
                        "://'; use kelvo-extension:// or an absolute path");
  if (view.starts_with('/')) return AbsolutePath{text};
  return invalid_icon("iconPath '" + text +
                      "' must be an absolute path or an kelvo-extension:// URI");
}

}  // namespace kelvo::extension_tray
