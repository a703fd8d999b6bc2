/*
 * Keeps the clipboard's image cache, one "<id>.png" per item directly in kCacheDirName below the
 * data folder. adopt_image moves a file to the place cached_image_path names, and forget_image
 * removes only what is_cached_image accepts. Folder checks compare path components as text, so
 * links in a path are not resolved. The data folder comes in with each call, and callers rule out
 * an empty one.
 */
#include "kelvo/clipboard/image_cache.h"

#include <sys/stat.h>

#include <system_error>

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"

namespace kelvo::clipboard {

namespace {

namespace fs = std::filesystem;

// The id becomes a file name, so separators and dots must not get in: "a-1_B" passes, while "",
// "a.b" and "../x" do not.
bool valid_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Component by component, without the disk: "a//b/./" equals "a/b"; ".." stays.
fs::path without_dots(const fs::path& path) {
  fs::path out;
  for (const auto& part : path)
    if (part != "." && !part.empty()) out /= part;
  return out;
}

bool equal_components(const fs::path& a, const fs::path& b) {
  return without_dots(a) == without_dots(b);
}

}  // namespace

kelvo::Expected<fs::path, std::string> cached_image_path(const fs::path& data_dir,
                                                         std::string_view id) {
  if (!valid_id(id))
    return kelvo::Unexpected("invalid clipboard item id: " +
                             kelvo::dump_lossy(kelvo::Json(std::string(id))));
  return data_dir / kCacheDirName / (std::string(id) + ".png");
}

bool is_cached_image(const fs::path& data_dir, const fs::path& path) {
  const fs::path cleaned = without_dots(path);
  // The ".." test matters because the cache folder followed by ".." has that folder as its parent
  // and would pass the comparison below.
  if (cleaned.empty() || !cleaned.has_parent_path() || cleaned == cleaned.root_path() ||
      cleaned.filename() == "..")
    return false;
  return equal_components(cleaned.parent_path(), data_dir / kCacheDirName);
}

kelvo::Expected<fs::path, std::string> adopt_image(const fs::path& data_dir, std::string_view id,
                                                   const fs::path& source,
                                                   const fs::path& allowed_source_dir) {
  auto destination = cached_image_path(data_dir, id);
  if (!destination) return destination;
  // An image already in place would fail the source folder check below, so it is answered first,
  // without looking at the disk.
  if (equal_components(source, *destination)) return destination;
  // Only the clipboard layer's own files move: anything else is refused
  // rather than carried away from where it belongs.
  const fs::path cleaned = without_dots(source);
  // lstat examines the entry itself, so a symbolic link is refused even if it leads to a regular
  // file.
  struct stat info {};
  if (cleaned.filename() == ".." || !equal_components(cleaned.parent_path(), allowed_source_dir) ||
      ::lstat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return kelvo::Unexpected("refused source " + source.string() +
                             ": not a file of the clipboard layer");
  std::error_code ec;
  const fs::path cache_dir = data_dir / kCacheDirName;
  fs::create_directories(cache_dir, ec);
  if (ec) return kelvo::Unexpected("create " + cache_dir.string() + ": " + ec.message());
  // A rename cannot cross file systems; then the file is copied, replacing an existing one, and
  // the source removed.
  fs::rename(source, *destination, ec);
  if (!ec) return destination;
  ec.clear();
  fs::copy_file(source, *destination, fs::copy_options::overwrite_existing, ec);
  if (ec)
    return kelvo::Unexpected("copy " + source.string() + " -> " + destination->string() + ": " +
                             ec.message());
  fs::remove(source, ec);  // a source left behind costs only space
  return destination;
}

kelvo::Expected<void, std::string> forget_image(const fs::path& data_dir, const fs::path& path) {
  // A path outside the cache is left alone and still counts as success.
  if (!is_cached_image(data_dir, path)) return {};
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return kelvo::Unexpected("remove " + path.string() + ": " + ec.message());
  return {};
}

}  // namespace kelvo::clipboard
