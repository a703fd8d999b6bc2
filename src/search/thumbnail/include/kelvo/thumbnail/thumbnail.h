#pragma once
// File thumbnails and file icons as PNG files in the thumbnail cache folder,
// which the "kelvo-thumb" scheme serves. Pictures the built-in decoder reads
// are reduced here; other files go to the desktop's thumbnailers (the
// freedesktop ".thumbnailer" entries for their MIME type). A file's icon is
// its MIME type's themed icon. The folder is kept under 300 MiB.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::platform {
class IconTheme;
}
namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::thumbnail {

inline constexpr std::uint64_t kCacheCap = 314'572'800;

struct ThumbnailConfig {
  std::filesystem::path cache_dir;
  // Folders holding "*.thumbnailer" entries: each $XDG_DATA_DIRS entry + "/thumbnailers".
  std::vector<std::filesystem::path> thumbnailer_dirs;
  std::vector<std::filesystem::path> program_path;  // for TryExec
  std::shared_ptr<const platform::IconTheme> icons;
};

// "<16 hex digits>.png" of path, modification seconds, length and bound.
std::string cache_key(const std::string& path, std::uint64_t mtime_seconds, std::uint64_t length,
                      std::uint32_t bound);
// "icon-<16 hex digits>.png": one per extension, or per path for folders,
// files without one and those that carry their own icon.
std::string icon_cache_key(const std::string& path, bool is_folder);
bool is_supported_image(const std::filesystem::path& path);
// "kelvo-thumb://localhost/<file name>"
std::optional<std::string> thumb_url(const std::filesystem::path& file);

// Deletes the least recently modified regular files directly in `folder`
// until their total is within `cap`.
void evict_if_over_cap(const std::filesystem::path& folder, std::uint64_t cap);

// The managed state: the configuration and three permits for generations
// that are not priority.
class ThumbnailState {
 public:
  explicit ThumbnailState(ThumbnailConfig config) : config_(std::move(config)) {}
  const ThumbnailConfig& config() const { return config_; }

  // The cached thumbnail, generated on a miss; blocking.
  std::optional<std::filesystem::path> get_or_generate(const std::filesystem::path& source,
                                                       std::uint32_t bound, bool priority);
  // The cached icon of the file's type (or the file, for folders); blocking.
  std::optional<std::filesystem::path> get_or_extract_icon(const std::filesystem::path& source);

 private:
  void acquire();
  void release();

  ThumbnailConfig config_;
  std::mutex mutex_;
  std::condition_variable available_;
  int permits_ = 3;
};

// The thumbnailer run: the first ".thumbnailer" entry for the file's MIME
// type, started from its Exec as an argument vector in a fresh temporary
// folder and killed after 5 seconds; its PNG is moved onto `destination`.
// SVG files are drawn in this process instead (generate_svg), with no
// access to what they reference.
bool generate_via_thumbnailer(const ThumbnailConfig& config, const std::filesystem::path& source,
                              const std::filesystem::path& destination, std::uint32_t bound);

// Registers the ThumbnailState over "thumbnail_cache" in the data folder.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::thumbnail
