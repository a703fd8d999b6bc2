#include "kelvo/applications/uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "desktop_entry.h"
#include "kelvo/base/ascii.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/platform/trash.h"

namespace kelvo::applications {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "applications::uninstall";
constexpr std::string_view kEntryExtension = ".desktop";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool is_blank(std::string_view text) { return ascii::trim(text).empty(); }

// Whether `path` lies at or below `root`, by whole components.
bool at_or_below(const fs::path& path, const fs::path& root) {
  if (root.empty()) return false;
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

bool strictly_below(const fs::path& path, const fs::path& root) {
  if (!at_or_below(path, root)) return false;
  const auto count = [](const fs::path& p) {
    return std::count_if(p.begin(), p.end(), [](const fs::path& part) { return !part.empty(); });
  };
  return count(path) > count(root);
}

fs::path resolved_or_given(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::canonical(path, error);
  return error ? path : resolved;
}

// A name that can stand for one folder entry.
bool usable_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The desktop-file id without its ".desktop": the path below the user's
// applications folder with "/" as "-", else the file name.
std::string desktop_id(const fs::path& entry, const fs::path& applications) {
  fs::path relative = entry.filename();
  if (strictly_below(entry, applications)) relative = entry.lexically_relative(applications);
  std::string id = relative.string();
  std::replace(id.begin(), id.end(), '/', '-');
  if (id.ends_with(kEntryExtension)) id.resize(id.size() - kEntryExtension.size());
  return id;
}

std::uint64_t entry_size(const fs::path& path, const struct stat& info) {
  std::uint64_t size = 0;
  if (S_ISDIR(info.st_mode))
    dir_size_bytes(path, size);
  else
    size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  return size;
}

void push_if_exists(const fs::path& path, std::string category, std::vector<AppDataPath>& out) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
  out.push_back({utf8::lossy(path.string()), entry_size(path, info), std::move(category)});
}

// The program the entry's Exec starts, resolved through PATH.
std::optional<fs::path> entry_program(const fs::path& entry,
                                      const std::vector<fs::path>& program_path) {
  const auto read = read_desktop_entry(entry, "");
  if (!read || !read->exec) return std::nullopt;
  const auto program = exec_program(*read->exec);
  if (!program || program->empty()) return std::nullopt;
  if (program->front() == '/') return fs::path(*program);
  for (const auto& dir : program_path) {
    const auto candidate = dir / *program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

KELVO_FIELDS(AppDataPath, path, size_bytes, category);
KELVO_FIELDS_TO_JSON(AppDataPath);

KELVO_FIELDS(UninstallScanResult, app_path, app_size_bytes, data_paths, total_bytes);
KELVO_FIELDS_TO_JSON(UninstallScanResult);

void dir_size_bytes(const fs::path& folder, std::uint64_t& total) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code type_error;
    const auto status = it->symlink_status(type_error);
    if (type_error) continue;
    if (fs::is_directory(status)) {
      dir_size_bytes(it->path(), total);
    } else if (fs::is_regular_file(status)) {
      const auto size = it->file_size(type_error);
      if (!type_error) total = saturating_add(total, size);
    }
  }
}

Expected<UninstallScanResult, AppError> Uninstaller::scan(std::string_view path) const {
  const fs::path entry{std::string(path)};
  if (!entry.is_absolute())
    return Unexpected(AppError::validation("path must be absolute: " + std::string(path)));
  if (entry.extension() != kEntryExtension)
    return Unexpected(
        AppError::validation("path must point to a .desktop entry: " + std::string(path)));
  struct stat info {};
  if (::stat(entry.c_str(), &info) != 0)
    return Unexpected(AppError::not_found("application does not exist: " + std::string(path)));

  UninstallScanResult result;
  result.app_path = std::string(path);
  result.app_size_bytes = entry_size(entry, info);
  if (env_.home) {
    const auto id =
        desktop_id(resolved_or_given(entry), resolved_or_given(env_.data_home / "applications"));
    const auto name = utf8::is_valid(entry.stem().native()) ? entry.stem().string() : std::string();
    const std::pair<const fs::path*, const char*> by_id[] = {
        {&env_.data_home, "Application data"},
        {&env_.cache_home, "Cache"},
        {&env_.config_home, "Preferences"},
        {&env_.state_home, "Logs"},
    };
    if (usable_name(id))
      for (const auto& [root, category] : by_id)
        if (!root->empty()) push_if_exists(*root / id, category, result.data_paths);
    const std::pair<const fs::path*, const char*> by_name[] = {
        {&env_.data_home, "Application data (name-keyed)"},
        {&env_.cache_home, "Cache (name-keyed)"},
    };
    if (usable_name(name))
      for (const auto& [root, category] : by_name) {
        if (root->empty()) continue;
        const auto candidate = utf8::lossy((*root / name).string());
        const bool listed =
            std::any_of(result.data_paths.begin(), result.data_paths.end(),
                        [&](const AppDataPath& data) { return data.path == candidate; });
        if (!listed) push_if_exists(*root / name, category, result.data_paths);
      }
  }
  result.total_bytes = result.app_size_bytes;
  for (const auto& data : result.data_paths)
    result.total_bytes = saturating_add(result.total_bytes, data.size_bytes);
  return result;
}

Expected<void, AppError> Uninstaller::uninstall(std::string_view path,
                                                const std::vector<std::string>& data_paths) const {
  const std::string text(path);
  if (is_blank(text)) return Unexpected(AppError::validation("path must be non-empty"));
  const fs::path entry(text);
  if (!entry.is_absolute())
    return Unexpected(AppError::validation("path must be absolute: " + text));
  if (entry.extension() != kEntryExtension)
    return Unexpected(AppError::validation("path must point to a .desktop entry: " + text));
  struct stat info {};
  if (::stat(entry.c_str(), &info) != 0)
    return Unexpected(AppError::not_found("application does not exist: " + text));
  if (!S_ISREG(info.st_mode))
    return Unexpected(AppError::validation(".desktop entry must be a regular file: " + text));
  std::error_code error;
  const auto canonical = fs::canonical(entry, error);
  if (error)
    return Unexpected(
        AppError::other("Failed to canonicalize path '" + text + "': " + error.message()));
  const fs::path flatpak_roots[] = {resolved_or_given(env_.data_home / "flatpak"),
                                    "/var/lib/flatpak"};
  const fs::path snap_roots[] = {"/var/lib/snapd", "/snap"};
  for (const auto& root : flatpak_roots)
    if (at_or_below(canonical, root))
      return Unexpected(AppError::permission("application is managed by Flatpak: " + text));
  for (const auto& root : snap_roots)
    if (at_or_below(canonical, root))
      return Unexpected(AppError::permission("application is managed by Snap: " + text));
  if (env_.data_home.empty() ||
      !strictly_below(canonical, resolved_or_given(env_.data_home / "applications")))
    return Unexpected(
        AppError::permission("cannot uninstall system-protected application: " + text));
  if (const auto program = entry_program(canonical, env_.program_path);
      program && !env_.own_executable.empty() &&
      resolved_or_given(*program) == resolved_or_given(env_.own_executable))
    return Unexpected(AppError::permission("refusing to uninstall Kelvo itself"));

  if (!env_.home)
    return Unexpected(AppError::other("failed to resolve home directory for data-path validation"));
  std::vector<fs::path> data_roots;
  for (const auto* root : {&env_.data_home, &env_.cache_home, &env_.config_home, &env_.state_home})
    if (!root->empty()) data_roots.push_back(resolved_or_given(*root));
  std::vector<fs::path> kept_out = {resolved_or_given(env_.data_home / "Trash")};
  for (const auto& own : env_.own_folders) kept_out.push_back(resolved_or_given(own));

  const auto check_data_path = [&](const std::string& data) -> Expected<fs::path, AppError> {
    if (is_blank(data)) return Unexpected(AppError::validation("data path must be non-empty"));
    const fs::path given(data);
    if (!given.is_absolute())
      return Unexpected(AppError::validation("data path must be absolute: " + data));
    struct stat own {};
    if (::lstat(given.c_str(), &own) != 0)
      return Unexpected(AppError::not_found("data path does not exist: " + data));
    if (S_ISLNK(own.st_mode))
      return Unexpected(AppError::validation("refusing to follow symlink: " + data));
    std::error_code resolve_error;
    auto resolved = fs::canonical(given, resolve_error);
    if (resolve_error)
      return Unexpected(AppError::other("failed to canonicalize data path '" + data +
                                        "': " + resolve_error.message()));
    const bool inside = std::any_of(data_roots.begin(), data_roots.end(),
                                    [&](const fs::path& r) { return strictly_below(resolved, r); });
    const bool ours = std::any_of(kept_out.begin(), kept_out.end(),
                                  [&](const fs::path& r) { return at_or_below(resolved, r); });
    if (!inside || ours)
      return Unexpected(AppError::permission(
          "data path is outside the XDG data folders and cannot be trashed by Kelvo: " + data));
    return resolved;
  };
  std::vector<fs::path> accepted;
  for (const auto& data : data_paths) {
    auto checked = check_data_path(data);
    if (!checked) {
      log_warn(kLog, "skipping uninstall data path '" + data + "': " + checked.error().text());
      continue;
    }
    accepted.push_back(std::move(checked).value());
  }

  if (auto moved = trash_->move_to_trash(canonical); !moved)
    return Unexpected(AppError::other("Failed to move app to Trash: " + moved.error().message()));
  for (const auto& data : accepted)
    if (auto moved = trash_->move_to_trash(data); !moved)
      log_warn(kLog,
               "failed to trash data path '" + data.string() + "': " + moved.error().message());
  return {};
}

}  // namespace kelvo::applications
