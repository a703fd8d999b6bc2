// "dev_extensions.json": extension id to folder path. Registrations are
// serialised and written atomically, so overlapping ones keep both entries
// and a crash leaves the old or the new file.

#include <algorithm>
#include <mutex>

#include "kelvo/base/atomic_file.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/small_file.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"

namespace kelvo::extension_lifecycle {

namespace {

constexpr const char* kDevExtensionsFile = "dev_extensions.json";

// One mutex for the whole process, created on first use, so registrations through different
// ExtensionDirectories objects still exclude each other. Readers do not take it.
std::mutex& registration_mutex() {
  static std::mutex mutex;
  return mutex;
}

// For a missing file, paths is an empty map; for a file that is not an object of strings, it is
// none. Registration depends on that difference: it may fill the first but must refuse the second.
struct DevFile {
  bool exists = false;
  std::optional<std::map<std::string, std::string>> paths;  // none: does not parse
};

Expected<DevFile, AppError> load(const std::filesystem::path& file) {
  DevFile out;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    out.paths.emplace();
    return out;
  }
  out.exists = true;
  // A file that cannot be read is an error, unlike one that reads but does not parse, which comes
  // back with paths unset.
  const auto text = read_small_file(file);
  if (!text) return Unexpected(AppError::io(std::make_error_code(std::errc::io_error)));
  auto value = kelvo::parse_json_or_discarded(*text);
  if (!value.is_object()) return out;
  std::map<std::string, std::string> paths;
  for (const auto& [id, path] : value.items()) {
    // One bad value rejects the whole file: {"a": "/x", "b": 3} gives none, not a map with only
    // "a". A partial map would lose "b" at the next registration.
    if (!path.is_string()) return out;
    paths.emplace(id, path.get<std::string>());
  }
  out.paths = std::move(paths);
  return out;
}

// Plain ASCII ranges, independent of the locale, so the bytes of a non-ASCII letter are refused.
bool is_slug_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// The order picks the message: "a/b" and "a..b" get the separator error, "a b" the slug error. The
// test for ".." looks at the text and not at path components, so a folder path such as "/x/a..b"
// is refused too.
Result validate_dev_extension_inputs(const std::string& id, const std::string& path) {
  if (id.empty()) return Unexpected(AppError::validation("extension id must not be empty"));
  if (id.find_first_of("/\\") != std::string::npos || id.find("..") != std::string::npos) {
    return Unexpected(
        AppError::validation("extension id must not contain path separators or '..'"));
  }
  if (!std::all_of(id.begin(), id.end(), is_slug_char)) {
    return Unexpected(AppError::validation("extension id must be a dot/dash/alnum slug"));
  }
  if (path.find("..") != std::string::npos) {
    return Unexpected(AppError::validation("path must not contain '..'"));
  }
  return {};
}

}  // namespace

Expected<std::map<std::string, std::string>, AppError> get_dev_extension_paths(
    const ExtensionDirectories& directories) {
  auto file = load(directories.app_data_dir() / kDevExtensionsFile);
  if (!file) return Unexpected(std::move(file).error());
  // Discovery calls this, so an unparsable file counts as no developer folders and does not stop
  // the other extensions from loading.
  return file->paths.value_or(std::map<std::string, std::string>{});
}

Result register_dev_extension(const ExtensionDirectories& directories,
                              const std::string& extension_id, const std::string& path) {
  if (auto valid = validate_dev_extension_inputs(extension_id, path); !valid) return valid;
  const auto file_path = directories.app_data_dir() / kDevExtensionsFile;
  // Must be taken before the load: two registrations that both read an empty map would each write
  // one entry, and the later write would erase the other.
  std::lock_guard lock(registration_mutex());
  auto file = load(file_path);
  if (!file) return Unexpected(std::move(file).error());
  // A file we cannot read as a map is someone's data: never overwrite it.
  if (!file->paths) {
    return Unexpected(AppError::json(file_path.string() +
                                     " is not a JSON object of paths; fix or remove it first"));
  }
  (*file->paths)[extension_id] = path;
  const std::string text = kelvo::Json(*file->paths).dump(2);
  if (auto written = kelvo::write_file_atomically(file_path, text); !written) {
    return Unexpected(std::move(written).error());
  }
  return {};
}

}  // namespace kelvo::extension_lifecycle
