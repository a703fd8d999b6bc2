/*
 * Derives the names of cached thumbnails and icons and keeps the cache folder within a byte cap.
 * The key functions feed a running hash with the inputs that decide the picture and turn it into a
 * PNG file name. A thumbnail whose source changes therefore gets a new name, and the old file
 * stays on disk until eviction reaches it.
 */
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "kelvo/base/ascii.h"
#include "kelvo/base/utf8.h"
#include "kelvo/thumbnail/thumbnail.h"

namespace kelvo::thumbnail {
namespace fs = std::filesystem;
namespace {

// 64-bit FNV-1a: each byte is xored in before the multiply, so the order of the calls is part of
// the key. Changing the constants or the order makes files already in the cache unreachable.
struct Fnv {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  void bytes(std::string_view data) {
    for (unsigned char c : data) {
      hash ^= c;
      hash *= 0x100000001b3ull;
    }
  }
  void byte(unsigned char c) { bytes(std::string_view(reinterpret_cast<const char*>(&c), 1)); }
  void little_endian(std::uint64_t value, int width) {
    // Lowest byte first whatever the host's byte order: 0x0102 at width 4 feeds 02 01 00 00.
    for (int i = 0; i < width; ++i) byte(static_cast<unsigned char>(value >> (8 * i)));
  }
  std::string hex() const {
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
  }
};

std::string lower_unicode(const std::string& text) {
  gchar* lowered = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  // GLib returns a new string that must be freed, so it is copied first. The input has to be valid
  // UTF-8, which the caller ensures with utf8::lossy.
  std::string out(lowered);
  g_free(lowered);
  return out;
}

}  // namespace

std::string cache_key(const std::string& path, std::uint64_t mtime_seconds, std::uint64_t length,
                      std::uint32_t bound) {
  Fnv fnv;
  fnv.bytes(utf8::lossy(path));
  // 0xFF cannot occur in UTF-8, so it marks where the path ends and the fixed-width numbers begin.
  fnv.byte(0xFF);
  fnv.little_endian(mtime_seconds, 8);
  fnv.little_endian(length, 8);
  fnv.little_endian(bound, 4);
  return fnv.hex() + ".png";
}

// Files with an ordinary extension share one icon: "/a/x.TXT" and "/b/y.txt" get the same key.
// Folders, files without an extension and the four types that carry their own icon are keyed by
// their whole path.
std::string icon_cache_key(const std::string& path, bool is_folder) {
  Fnv fnv;
  fnv.byte(is_folder ? 1 : 0);
  const std::string name = fs::path(path).filename().string();
  const auto dot = name.rfind('.');
  // A leading dot alone is no extension, so ".profile" is keyed by path.
  const bool has_extension = dot != std::string::npos && dot > 0;
  const std::string extension =
      has_extension ? lower_unicode(utf8::lossy(name.substr(dot + 1))) : std::string();
  const bool own_icon =
      extension == "exe" || extension == "lnk" || extension == "ico" || extension == "icns";
  if (!is_folder && has_extension && !own_icon) {
    fnv.little_endian(1, 8);
    fnv.bytes(extension);
  } else {
    fnv.bytes(utf8::lossy(path));
  }
  fnv.byte(0xFF);
  return "icon-" + fnv.hex() + ".png";
}

bool is_supported_image(const fs::path& path) {
  std::string extension = path.extension().string();
  if (extension.size() < 2 || !utf8::is_valid(extension)) return false;
  extension = ascii::lower(std::string_view(extension).substr(1));
  return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "gif" ||
         extension == "bmp" || extension == "webp";
}

std::optional<std::string> thumb_url(const fs::path& file) {
  const std::string name = file.filename().string();
  if (name.empty()) return std::nullopt;
  return "kelvo-thumb://localhost/" + utf8::lossy(name);
}

void evict_if_over_cap(const fs::path& folder, std::uint64_t cap) {
  struct Entry {
    fs::path path;
    std::uint64_t size;
    struct timespec mtime;
  };
  std::vector<Entry> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  std::uint64_t total = 0;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    struct stat info;
    // lstat does not follow links, so symbolic links and subfolders are neither counted nor
    // removed.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    entries.push_back({it->path(), static_cast<std::uint64_t>(info.st_size), info.st_mtim});
    total += static_cast<std::uint64_t>(info.st_size);
  }
  if (total <= cap) return;
  // Oldest modification first, with nanoseconds deciding within the same second.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    return a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  std::uint64_t excess = total - cap;
  for (const auto& entry : entries) {
    if (excess == 0) return;
    // With a cap of 100 and sizes 40, 50 and 30 from oldest to newest, the excess is 20, and
    // removing the first file ends the loop. The min keeps the unsigned excess from wrapping below
    // zero. A file that cannot be removed frees nothing, so the next one is tried.
    if (fs::remove(entry.path, error) && !error) excess -= std::min(excess, entry.size);
  }
}

}  // namespace kelvo::thumbnail
