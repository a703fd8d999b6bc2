// The desktop's own icon for a path: a desktop entry's Icon=, else the icon
// of the path's content type (GIO), through the icon theme at 128 pixels.
// PNG files are handed back once they decode; SVG files are drawn at
// 128 x 128.

#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <sys/stat.h>

#include <vector>

#include "kelvo/base/log.h"
#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/platform/display_name.h"
#include "kelvo/platform/icon_extraction.h"
#include "kelvo/platform/icon_theme.h"
#include "png_image.h"

namespace kelvo::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kIconSize = 128;
constexpr SmallFileLimits kThemeFileLimits{.regular_only = true,
                                           .max_bytes = std::size_t{16} << 20};
constexpr std::string_view kIconLogSource = "kelvo_platform::icon";

bool names_regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool names_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The themed names GIO gives the content type guessed from the file name
// ("folder" first for a folder), then its generic icon.
std::vector<std::string> content_type_icon_names(const fs::path& path) {
  const bool folder = names_folder(path);
  gchar* type = folder ? g_strdup("inode/directory")
                       : g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  std::vector<std::string> names;
  if (folder) names.emplace_back("folder");
  if (GIcon* icon = g_content_type_get_icon(type)) {
    if (G_IS_THEMED_ICON(icon))
      for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); *name; ++name)
        names.emplace_back(*name);
    g_object_unref(icon);
  }
  if (gchar* generic = g_content_type_get_generic_icon_name(type)) {
    names.emplace_back(generic);
    g_free(generic);
  }
  g_free(type);
  return names;
}

std::vector<std::string> icon_names(const fs::path& path) {
  if (path.extension() == ".desktop" && names_regular_file(path))
    if (auto icon = desktop_entry_value(path, "Icon")) return {std::move(*icon)};
  return content_type_icon_names(path);
}

// Straight RGBA from cairo's premultiplied native-endian ARGB.
RgbaImage from_cairo(cairo_surface_t* surface) {
  const auto width = static_cast<std::uint32_t>(cairo_image_surface_get_width(surface));
  const auto height = static_cast<std::uint32_t>(cairo_image_surface_get_height(surface));
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t pixel = row[x];
      const std::uint32_t alpha = pixel >> 24;
      auto* out = &image.rgba[(std::size_t{y} * width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t premultiplied = (pixel >> (16 - 8 * c)) & 0xFF;
        out[c] = static_cast<std::uint8_t>(
            alpha == 0 ? 0
                       : std::min<std::uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha));
      }
      out[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return image;
}

// Drawn without a base file, so the document cannot pull in other files.
std::optional<std::string> render_svg(std::string_view bytes) {
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()),
                                                 bytes.size(), &error);
  if (!handle) {
    g_clear_error(&error);
    return std::nullopt;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* context = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, kIconSize, kIconSize};
  const bool drawn = rsvg_handle_render_document(handle, context, &viewport, &error);
  g_clear_error(&error);
  cairo_destroy(context);
  g_object_unref(handle);
  std::optional<std::string> png;
  if (drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    png = encode_png(from_cairo(surface));
  }
  cairo_surface_destroy(surface);
  return png;
}

std::optional<std::string> theme_file_png(const fs::path& file) {
  const auto bytes = read_small_file(file, kThemeFileLimits);
  if (!bytes) return std::nullopt;
  if (file.extension() == ".svg") return render_svg(*bytes);
  return checked_png(*bytes);
}

}  // namespace

std::optional<std::string> workspace_icon(std::string_view path, const IconTheme& theme) {
  if (!utf8::is_valid(path) || path.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path target(path);
  for (const auto& name : icon_names(target)) {
    const auto file = theme.lookup(name, kIconSize);
    if (!file) continue;
    if (auto png = theme_file_png(*file)) return png;
  }
  log_warn(kIconLogSource, "[icon] no icon in the theme for " + std::string(path));
  return std::nullopt;
}

}  // namespace kelvo::platform
