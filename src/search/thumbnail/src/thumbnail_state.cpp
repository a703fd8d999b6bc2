/*
 * Answers the path of a cached PNG for a file, either a thumbnail or a themed icon, and makes it
 * on a miss. Both routes compute the key name, return an existing file at once, and otherwise
 * write into the cache folder and then evict. Thumbnail work without priority first takes one of a
 * limited number of permits, counted under mutex_; priority requests and icons take none. An icon
 * goes from content type to icon names, theme file, picture and PNG bytes.
 */
#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "kelvo/base/atomic_file.h"
#include "kelvo/base/small_file.h"
#include "kelvo/platform/icon_theme.h"
#include "kelvo/thumbnail/image.h"
#include "kelvo/thumbnail/thumbnail.h"

namespace kelvo::thumbnail {
namespace fs = std::filesystem;
namespace {

constexpr int kIconSize = 128;
constexpr std::uintmax_t kMaxThemeFileBytes = 16 << 20;

// Whole seconds since the Unix epoch, for the cache key. A time that cannot be read or lies before
// 1970 becomes 0, so a key can still be formed.
std::uint64_t mtime_seconds(const fs::path& path) {
  std::error_code error;
  const auto time = fs::last_write_time(path, error);
  if (error) return 0;
  const auto since = fs::file_time_type::clock::to_sys(time).time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string random_hex() {
  std::random_device device;
  std::mt19937_64 engine((std::uint64_t(device()) << 32) ^ device());
  char out[40];
  // The first number is unpadded and the second padded to 16 digits, so at most 32 digits and the
  // terminator go into the 40 bytes.
  std::snprintf(out, sizeof out, "%llx%016llx", static_cast<unsigned long long>(engine()),
                static_cast<unsigned long long>(engine()));
  return out;
}

// A concurrent writer that won the race counts as success.
bool write_icon_atomically(const fs::path& folder, const fs::path& destination,
                           const std::string& bytes) {
  std::error_code error;
  fs::create_directories(folder, error);
  // The temporary file sits in the destination's own folder, so the rename stays within one file
  // system and readers never see a half-written icon. The process id and random part keep
  // concurrent writers apart.
  const fs::path temporary =
      folder / (".tmp-icon-" + std::to_string(::getpid()) + "-" + random_hex() + ".png");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a write error to light before the rename; the enclosing block then
    // closes the stream.
    if (!out.flush()) return false;
  }
  fs::rename(temporary, destination, error);
  if (!error) return true;
  const bool exists = fs::exists(destination);
  fs::remove(temporary, error);
  return exists;
}

// Icon names to try in order: those of the content type, its generic name, then "text-x-generic"
// as the last resort. A folder has just the one name.
std::vector<std::string> content_icon_names(const fs::path& source, bool is_folder) {
  if (is_folder) return {"folder"};
  gboolean uncertain = FALSE;
  // No data is passed, so the type is guessed from the file name and the contents are not read.
  gchar* type = g_content_type_guess(source.c_str(), nullptr, 0, &uncertain);
  std::vector<std::string> names;
  if (GIcon* icon = g_content_type_get_icon(type)) {
    // Other kinds of icon carry no theme names. The name array belongs to the icon, so the strings
    // are copied before the unref.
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
  names.emplace_back("text-x-generic");
  return names;
}

// A theme's PNG reduced to 128 pixels, or its SVG drawn at 128.
std::optional<Image> theme_picture(const fs::path& file) {
  // The comparison is case-sensitive: "a.SVG" is neither kind and gives no picture.
  const bool svg = file.extension() == ".svg";
  if (!svg && file.extension() != ".png") return std::nullopt;
  const auto bytes = read_small_file(file, {.regular_only = true, .max_bytes = kMaxThemeFileBytes});
  if (!bytes) return std::nullopt;
  auto image = svg ? render_svg(*bytes, kIconSize) : decode_image(*bytes, kLocalPixelLimit);
  if (!image) return std::nullopt;
  // An SVG was already drawn at the target size; a decoded PNG still has its own size and is
  // reduced.
  return svg ? std::move(*image) : reduce_to_fit(*image, kIconSize);
}

// PNG bytes of the file's themed icon at 128 pixels.
std::optional<std::string> extract_icon(const platform::IconTheme& theme, const fs::path& source,
                                        bool is_folder) {
  // A name that is not in the theme, cannot be read or cannot be encoded just moves on to the
  // next, so one bad theme file does not cost the icon.
  for (const auto& name : content_icon_names(source, is_folder)) {
    const auto file = theme.lookup(name, kIconSize);
    if (!file) continue;
    const auto picture = theme_picture(*file);
    if (!picture) continue;
    auto png = encode_png(*picture);
    if (png) return std::move(*png);
  }
  return std::nullopt;
}

}  // namespace

void ThumbnailState::acquire() {
  std::unique_lock lock(mutex_);
  // The predicate is tested under the lock, so a spurious wake-up, or a permit taken by another
  // thread first, sends this one back to waiting.
  available_.wait(lock, [this] { return permits_ > 0; });
  --permits_;
}

void ThumbnailState::release() {
  {
    std::lock_guard lock(mutex_);
    ++permits_;
  }
  // Notifying after the lock is dropped lets the woken thread take the mutex without blocking on
  // this one.
  available_.notify_one();
}

std::optional<fs::path> ThumbnailState::get_or_generate(const fs::path& source, std::uint32_t bound,
                                                        bool priority) {
  std::error_code error;
  const auto status = fs::status(source, error);
  if (error || !fs::exists(status)) return std::nullopt;
  // Anything but a regular file, such as a folder, goes into the key with length 0.
  const std::uint64_t length = fs::is_regular_file(status) ? fs::file_size(source, error) : 0;
  const fs::path candidate =
      config_.cache_dir / cache_key(source.string(), mtime_seconds(source), length, bound);
  // Checked before taking a permit, so a hit never waits behind running generations.
  if (fs::exists(candidate, error)) return candidate;
  if (!priority) acquire();
  std::optional<fs::path> result;
  // Checked again because another request may have produced the same file while this one waited
  // for its permit.
  if (fs::exists(candidate, error)) {
    result = candidate;
  } else {
    fs::create_directories(config_.cache_dir, error);
    const bool written = is_supported_image(source)
                             ? generate(source, candidate, bound).has_value()
                             : generate_via_thumbnailer(config_, source, candidate, bound);
    if (written) {
      evict_if_over_cap(config_.cache_dir, kCacheCap);
      result = candidate;
    }
  }
  // Pairs with the acquire above under the same condition. A return added between the two would
  // keep the permit, and enough of those would block every request without priority.
  if (!priority) release();
  return result;
}

std::optional<fs::path> ThumbnailState::get_or_extract_icon(const fs::path& source) {
  std::error_code error;
  const auto status = fs::status(source, error);
  // Without an icon theme there is nothing to extract from, so the answer is empty even if an icon
  // was cached earlier.
  if (error || !fs::exists(status) || !config_.icons) return std::nullopt;
  const bool is_folder = fs::is_directory(status);
  const fs::path destination = config_.cache_dir / icon_cache_key(source.string(), is_folder);
  // The icon key holds no modification time, so a cached icon keeps being used after the source is
  // edited.
  if (fs::exists(destination, error)) return destination;
  const auto bytes = extract_icon(*config_.icons, source, is_folder);
  if (!bytes || !write_icon_atomically(config_.cache_dir, destination, *bytes)) return std::nullopt;
  // Icons count against the same cap as thumbnails.
  evict_if_over_cap(config_.cache_dir, kCacheCap);
  return destination;
}

}  // namespace kelvo::thumbnail
