#include "kelvo/runtimes/installed_runtimes.h"

#include <system_error>

#include "kelvo/applications/uninstall.h"
#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"

namespace kelvo::runtimes {

namespace fs = std::filesystem;

namespace {

// The directories directly inside `folder` (their own type: a link to a
// directory is skipped), or the first failure to read it.
Expected<std::vector<fs::directory_entry>, AppError> subdirectories(const fs::path& folder) {
  std::vector<fs::directory_entry> found;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const auto type = it->symlink_status(error);
    if (error) break;
    if (fs::is_directory(type)) found.push_back(*it);
  }
  if (error) return Unexpected(AppError::io(error));
  return found;
}

std::string lossy_name(const fs::path& path) { return utf8::lossy(path.filename().string()); }

}  // namespace

// By hand: the path is written as UTF-8 text, what is not UTF-8 replaced.
void to_json(kelvo::Json& out, const InstalledRuntimeInfo& info) {
  out = kelvo::Json::object();
  out["name"] = info.name;
  out["version"] = info.version;
  out["path"] = utf8::lossy(info.path.string());
  out["sizeBytes"] = info.size_bytes;
}

Expected<std::vector<InstalledRuntimeInfo>, AppError> list_installed_runtimes(
    const fs::path& root) {
  std::error_code missing;
  (void)fs::status(root, missing);
  if (missing) return std::vector<InstalledRuntimeInfo>{};
  auto runtimes = subdirectories(root);
  if (!runtimes) return Unexpected(std::move(runtimes).error());
  std::vector<InstalledRuntimeInfo> installed;
  for (const auto& runtime : *runtimes) {
    auto versions = subdirectories(runtime.path());
    if (!versions) return Unexpected(std::move(versions).error());
    for (const auto& version : *versions) {
      std::uint64_t size = 0;
      applications::dir_size_bytes(version.path(), size);
      installed.push_back(
          {lossy_name(runtime.path()), lossy_name(version.path()), version.path(), size});
    }
  }
  return installed;
}

}  // namespace kelvo::runtimes
