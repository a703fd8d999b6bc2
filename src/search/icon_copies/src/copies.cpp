/*
 * Writes small PNG copies beside the large icons an extension's manifest names. write_copies turns
 * each icon text into a relative path, locate resolves that to a real file inside the extension's
 * folder, and write_copy checks format and size before the thumbnail code writes to the name
 * copy_path builds. An icon that can't be used is skipped, and only copies actually written are
 * counted.
 */
#include "kelvo/icon_copies/copies.h"

#include <algorithm>
#include <set>

#include "kelvo/base/ascii.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/icons/icon_resolution.h"
#include "kelvo/thumbnail/image.h"

namespace kelvo::icon_copies {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLog = "icons::copies";
constexpr std::uint32_t kMinSide = kCopySize + 1;
constexpr std::uint32_t kMaxSide = 8192;

bool is_copy_format(const fs::path& path) {
  std::string extension = path.extension().string();
  // extension() includes the dot, so a size below 2 means no extension or a bare dot.
  if (extension.size() < 2 || !utf8::is_valid(extension)) return false;
  extension = ascii::lower(std::string_view(extension).substr(1));
  return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "webp" ||
         extension == "bmp";
}

// Compares whole components, not text, so "/ext-other/a.png" is not inside "/ext". The folder
// itself doesn't count as inside. Both paths must be canonical, as ".." would be compared like a
// plain name.
bool inside(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p)
    if (p == path.end() || *f != *p) return false;
  return p != path.end();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }
#pragma GCC diagnostic pop

}  // namespace

fs::path copy_path(const fs::path& icon_file) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  // "assets/logo.png" gives "assets/.logo.png.128.png"; keeping the old extension keeps the copies
  // of logo.png and logo.jpg apart.
  return icon_file.parent_path() / ("." + utf8::lossy(icon_file.filename().string()) + "." +
                                    std::to_string(kCopySize) + ".png");
#pragma GCC diagnostic pop
}

std::optional<fs::path> locate(const fs::path& extension_dir, std::string_view relative) {
  std::error_code error;
  const fs::path root = fs::canonical(extension_dir, error);
  if (error) return std::nullopt;
  // An absolute `relative` replaces the folder in these joins, so the inside check must judge the
  // resolved result.
  for (const fs::path& candidate : {extension_dir / "dist" / relative, extension_dir / relative}) {
    if (!fs::is_regular_file(candidate, error)) continue;
    // A link, or a name that resolves, out of the folder is not the extension's file.
    const fs::path resolved = fs::canonical(candidate, error);
    if (error || !inside(root, resolved)) continue;
    return resolved;
  }
  return std::nullopt;
}

bool write_copy(const fs::path& path) {
  if (!is_copy_format(path)) return false;
  const auto size = thumbnail::read_image_size_of_file(path);
  if (!size) {
    log_warn(kLog, "Skipping icon copy for " + quoted(path) + ": " + size.error());
    return false;
  }
  const std::uint32_t longer = std::max(size->width, size->height);
  // The longer side decides: 2000 by 50 gets a copy, 128 by 128 doesn't.
  if (longer < kMinSide || longer > kMaxSide) return false;
  if (auto written = thumbnail::generate(path, copy_path(path), kCopySize); !written) {
    log_warn(kLog, "Could not write icon copy for " + quoted(path) + ": " + written.error());
    return false;
  }
  return true;
}

std::size_t write_copies(const fs::path& extension_dir,
                         const std::vector<std::string>& icon_texts) {
  std::set<fs::path> handled;
  std::size_t count = 0;
  for (const auto& text : icon_texts) {
    const auto relative = icons::bundled_icon_path(text);
    if (!relative) continue;
    const auto file = locate(extension_dir, *relative);
    // The resolved path is the key, so two texts or links that reach one file count once, and a
    // file that failed isn't tried again.
    if (!file || !handled.insert(*file).second) continue;
    count += write_copy(*file);
  }
  return count;
}

}  // namespace kelvo::icon_copies
