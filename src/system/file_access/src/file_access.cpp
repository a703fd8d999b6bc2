/*
 * Decides which files a caller may reach and hands them to the readers, the glob, the query and
 * the trash. Most reads split in two: without an extension id the path is checked against the
 * host's directories, with one it must pass the extension's permission scope, resolved afresh for
 * the call. For content reads and queries the file is opened first, and later steps use that
 * opened file or its identity. The directories given at construction are the state the methods
 * share, and install fills them in and registers one object under two types.
 */
#include "kelvo/file_access/file_access.h"

#include <sys/stat.h>

#include <algorithm>

#include "bounded_read.h"
#include "file_manager.h"
#include "host_files.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/user_home.h"
#include "kelvo/platform/trash.h"
#include "opened_file.h"
#include "path_scope.h"
#include "readonly_query.h"
#include "scoped_glob.h"

namespace kelvo::file_access {

namespace fs = std::filesystem;

namespace {

// The key store keeps its files beside the data directory.
constexpr std::string_view kKeyStoreFolder = "org.kelvo-keys";

// An extension's regular file, opened as checked.
kelvo::Expected<OpenedFile, kelvo::AppError> open_extension_file(
    const FileAccess::Registry& registry, const std::string& extension, std::string_view path,
    const HostDirectories& dirs, const BeforeOpenHook& before_open) {
  // The scope roots are resolved again on each call, so they reflect the disk as it is now.
  auto env = extension_scope_env(dirs);
  if (!env) return kelvo::Unexpected(std::move(env).error());
  auto file = validate_scoped_path(registry, extension, path, *env);
  if (!file) return kelvo::Unexpected(std::move(file).error());
  return open_scoped_regular(
      file->resolved,
      [&](const fs::path& held) -> kelvo::Expected<void, kelvo::AppError> {
        // The checks are a function of the path, the patterns and the roots
        // resolved for this call: the very path checked above passes again.
        if (held.native() == file->resolved.native()) return {};
        // Reached when the path differs from the one checked, for example after a rename in
        // between. It must then pass on its own, against the same patterns and roots.
        return validate_scoped_canonical(held, file->patterns, file->resolved_env);
      },
      before_open);
}

// Gives true, false or an error. Both true and false are given only after the resolved path has
// passed the scope check, so the answer tells nothing about files outside the scope.
kelvo::Expected<bool, kelvo::AppError> files_exists_inner(const FileAccess::Registry& registry,
                                                          const std::string& extension,
                                                          std::string_view path,
                                                          const ScopeEnv& env) {
  // Judges the path as written, before the disk is asked about it.
  auto checked = validate_scoped_precheck(registry, extension, path, env);
  if (!checked) return kelvo::Unexpected(std::move(checked).error());
  std::error_code error;
  auto resolved = fs::canonical(checked->normalized, error);
  if (!error) {
    // A link inside the scope may lead out of it, so the resolved target is checked again; a
    // target outside gives an error instead of true.
    if (auto canonical = validate_scoped_canonical(resolved, checked->patterns, env); !canonical)
      return kelvo::Unexpected(std::move(canonical).error());
    return true;
  }
  // Only "no such file" can mean false. Other failures, such as a denied directory, are errors
  // because they leave open whether the file exists.
  if (error != std::errc::no_such_file_or_directory)
    return kelvo::Unexpected(
        kelvo::AppError::validation("files:read path '" + checked->normalized.string() +
                                    "' is not accessible: " + error.message()));
  // canonical cannot resolve a missing path, so the path it would have is built from its existing
  // ancestors. A missing file below a link that leads outside is thus judged by where it would
  // lie.
  auto would_be = resolve_missing_path_with_canonical_ancestor_depth(checked->normalized, 0);
  if (!would_be) return kelvo::Unexpected(std::move(would_be).error());
  if (auto canonical = validate_scoped_canonical(*would_be, checked->patterns, env); !canonical)
    return kelvo::Unexpected(std::move(canonical).error());
  return false;
}

}  // namespace

// Nothing in this file changes the directories after this point; the methods that use them are
// const and only read them.
FileAccess::FileAccess(HostDirectories directories, host::TaskExecutor& blocking,
                       std::shared_ptr<platform::Trash> trash)
    : directories_(std::move(directories)), blocking_(blocking), trash_(std::move(trash)) {}

kelvo::Expected<bool, kelvo::AppError> FileAccess::exists(const Registry& registry,
                                                          const ExtensionId& extension,
                                                          std::string_view path) const {
  if (!extension) {
    // A host path that is not allowed is an error, so false is left to mean that stat failed.
    if (auto allowed = validate_path_allowed(path, directories_); !allowed)
      return kelvo::Unexpected(std::move(allowed).error());
    struct stat info {};
    // Any stat failure gives false here, a dangling link included, while the extension branch
    // reports failures other than a missing file.
    return ::stat(std::string(path).c_str(), &info) == 0;
  }
  auto env = extension_scope_env(directories_);
  if (!env) return kelvo::Unexpected(std::move(env).error());
  return files_exists_inner(registry, *extension, path, *env);
}

kelvo::Expected<std::string, kelvo::AppError> FileAccess::read_text(
    const Registry& registry, const ExtensionId& extension, std::string_view path,
    std::optional<std::uint32_t> max_bytes) const {
  if (!extension) {
    if (auto allowed = validate_path_allowed(path, directories_); !allowed)
      return kelvo::Unexpected(std::move(allowed).error());
    auto file = open_host_regular(fs::path(path));
    if (!file) return kelvo::Unexpected(std::move(file).error());
    // A missing limit means 50,000 bytes; a given one is judged next.
    const std::uint64_t limit = max_bytes.value_or(kDefaultHeadBytes);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    // An error only if both the request and the file exceed 64 MiB, since the caller would
    // otherwise get less than it asked for without being told. A limit of 1,000 on a 70 MiB file
    // reads its head, and a limit of 100 MiB on a 10 MiB file reads all of it.
    if (limit > kMaxHostReadBytes &&
        static_cast<std::uint64_t>(file->info().st_size) > kMaxHostReadBytes)
      return kelvo::Unexpected(
          kelvo::AppError::io("'" + std::string(path) + "' is larger than the " +
                              std::to_string(kMaxHostReadBytes) + "-byte read limit"));
#pragma GCC diagnostic pop
    return read_bounded(*file, std::min(limit, kMaxHostReadBytes));
  }
  auto file = open_extension_file(registry, *extension, path, directories_, before_open_);
  if (!file) return kelvo::Unexpected(std::move(file).error());
  // Extensions are cut to the cap without an error: a request for 4,000,000 bytes reads at most
  // 1,048,576.
  const std::uint64_t limit =
      max_bytes ? std::min<std::uint64_t>(*max_bytes, kMaxExtensionReadBytes) : kDefaultHeadBytes;
  return read_bounded(*file, limit);
}

// Host and extension calls differ only in how the file is checked and opened; the window is cut by
// the same code.
kelvo::Expected<FileChunk, kelvo::AppError> FileAccess::read_range(
    const Registry& registry, const ExtensionId& extension, std::string_view path,
    const FileReadRangeOptions& options) const {
  if (!extension) {
    if (auto allowed = validate_path_allowed(path, directories_); !allowed)
      return kelvo::Unexpected(std::move(allowed).error());
    auto file = open_host_regular(fs::path(path));
    if (!file) return kelvo::Unexpected(std::move(file).error());
    return read_range_bounded(*file, options);
  }
  auto file = open_extension_file(registry, *extension, path, directories_, before_open_);
  if (!file) return kelvo::Unexpected(std::move(file).error());
  return read_range_bounded(*file, options);
}

// Checks and opens the file first, then lets SQLite open it by path. The identity taken from the
// opened file links the two steps.
kelvo::Expected<kelvo::Json, kelvo::AppError> FileAccess::query(const Registry& registry,
                                                                const ExtensionId& extension,
                                                                std::string_view path,
                                                                std::string_view sql,
                                                                const kelvo::Json& params) const {
  fs::path resolved;
  // Keeps the checked file open until the query ends. While it is open, its inode number cannot
  // pass to a new file, so comparing identities stays meaningful.
  std::optional<OpenedFile> checked;
  if (!extension) {
    auto host_path = resolve_host_query_path(path, directories_);
    if (!host_path) return kelvo::Unexpected(std::move(host_path).error());
    resolved = std::move(host_path).value();
    auto file = open_host_regular(resolved);
    if (!file) return kelvo::Unexpected(std::move(file).error());
    checked.emplace(std::move(file).value());
  } else {
    auto file = open_extension_file(registry, *extension, path, directories_, before_open_);
    if (!file) return kelvo::Unexpected(std::move(file).error());
    // The path is taken from the open descriptor, not from the caller's text, so it names the file
    // that passed the checks. This has to happen before the file is moved into `checked`.
    auto held = descriptor_path(file->fd());
    if (!held) return kelvo::Unexpected(std::move(held).error());
    resolved = std::move(held).value();
    checked.emplace(std::move(file).value());
  }
  // SQLite opens the path itself; it must meet the very file checked here.
  const FileIdentity identity{checked->info().st_dev, checked->info().st_ino};
  // Host and extension queries run under the same default limits.
  return execute_readonly_sqlite_query(resolved, sql, params, QueryLimits{}, identity);
}

kelvo::Expected<std::vector<FileGlobEntry>, kelvo::AppError> FileAccess::glob_entries(
    const Registry& registry, const std::string& extension, std::string_view pattern,
    const FileGlobEntriesOptions& options) const {
  auto env = extension_scope_env(directories_);
  if (!env) return kelvo::Unexpected(std::move(env).error());
  // kGlobVisitLimit is passed besides the caller's options, so callers have no say in it.
  return files_glob_entries_inner(registry, extension, pattern, options, *env, kGlobVisitLimit);
}

// Like glob_entries it takes a plain id and has no host branch; the command handlers turn away
// calls without one.
kelvo::Expected<std::vector<std::string>, kelvo::AppError> FileAccess::glob(
    const Registry& registry, const std::string& extension, std::string_view pattern,
    std::optional<std::uint32_t> max_results) const {
  auto env = extension_scope_env(directories_);
  if (!env) return kelvo::Unexpected(std::move(env).error());
  return files_glob_inner(registry, extension, pattern, max_results, *env, kGlobVisitLimit);
}

kelvo::Expected<fs::path, kelvo::AppError> FileAccess::icon_source(const Registry& registry,
                                                                   const ExtensionId& extension,
                                                                   std::string_view path) const {
  if (!extension) {
    if (auto allowed = validate_path_allowed(path, directories_); !allowed)
      return kelvo::Unexpected(std::move(allowed).error());
    // The host gets its path back as given, with links unresolved.
    return fs::path(path);
  }
  auto env = extension_scope_env(directories_);
  if (!env) return kelvo::Unexpected(std::move(env).error());
  // Uses the entry check, where thumbnail_source uses the full path check and takes its resolved
  // path.
  return validate_scoped_entry(registry, *extension, path, *env);
}

kelvo::Expected<fs::path, kelvo::AppError> FileAccess::thumbnail_source(
    const Registry& registry, const ExtensionId& extension, std::string_view path) const {
  if (!extension) {
    if (auto allowed = validate_path_allowed(path, directories_); !allowed)
      return kelvo::Unexpected(std::move(allowed).error());
    return fs::path(path);
  }
  auto env = extension_scope_env(directories_);
  if (!env) return kelvo::Unexpected(std::move(env).error());
  auto file = validate_scoped_path(registry, *extension, path, *env);
  if (!file) return kelvo::Unexpected(std::move(file).error());
  // Hands on the resolved path, so the generator works from the location that was checked and not
  // from the caller's spelling.
  return std::move(file->resolved);
}

kelvo::Expected<void, kelvo::AppError> FileAccess::mkdir_absolute(std::string_view path) const {
  // The qualifier is needed: inside the class the bare name finds this method, which hides the
  // free function. The three methods that follow do the same.
  return file_access::mkdir_absolute(path, directories_);
}

kelvo::Expected<std::optional<std::string>, kelvo::AppError> FileAccess::read_text_preview(
    std::string_view path, std::optional<std::uint32_t> max_bytes) const {
  return file_access::read_text_preview(path, max_bytes, directories_);
}

kelvo::Expected<std::string, kelvo::AppError> FileAccess::read_text_file_absolute(
    std::string_view path) const {
  return file_access::read_text_file_absolute(path, directories_);
}

// Text and binary writes both end here, and the content is treated as plain bytes.
kelvo::Expected<void, kelvo::AppError> FileAccess::write_file_absolute(
    std::string_view path, std::string_view content) const {
  return file_access::write_file_absolute(path, content, directories_);
}

// Lets other code see the home and protected roots that the scope checks here use. They are
// resolved for each call, so moving them out of the local value costs nothing.
kelvo::Expected<FileAccess::ExtensionRoots, kelvo::AppError> FileAccess::extension_roots() const {
  auto env = extension_scope_env(directories_);
  if (!env) return kelvo::Unexpected(std::move(env).error());
  return ExtensionRoots{std::move(env->home), std::move(env->protected_roots)};
}

kelvo::Expected<void, kelvo::AppError> FileAccess::trash_path(std::string_view path) const {
  // Without a home directory the target cannot be validated, so nothing is trashed.
  if (!directories_.home)
    return kelvo::Unexpected(
        kelvo::AppError::other("Could not resolve home directory: unknown path"));
  // The application's data directory and its own directories are protected, which keeps a trash
  // request from removing what the program itself depends on.
  std::vector<fs::path> protected_roots = {directories_.app_data};
  protected_roots.insert(protected_roots.end(), directories_.own_directories.begin(),
                         directories_.own_directories.end());
  auto target = validate_trash_path(path, *directories_.home, protected_roots);
  if (!target) return kelvo::Unexpected(std::move(target).error());
  // The validated target is what gets moved, not the text the caller sent.
  if (auto moved = trash_->move_to_trash(*target); !moved)
    return kelvo::Unexpected(
        kelvo::AppError::other("Failed to move path to trash: " + moved.error().message()));
  return {};
}

// Out-of-range sizes are adjusted, not refused: 0 becomes 16, 1000 becomes 512, and 100 stays 100.
std::uint32_t thumbnail_dimension(std::optional<std::uint32_t> max_dim) {
  constexpr std::uint32_t kDefault = 256, kSmallest = 16, kLargest = 512;
  return max_dim ? std::clamp(*max_dim, kSmallest, kLargest) : kDefault;
}

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  HostDirectories dirs;
  // The home may be missing. The object is still created, and calls that need a home, such as
  // trash_path, report the error themselves.
  if (auto home = registry.try_get<host::UserHome>()) dirs.home = home->path;
  dirs.app_data = env.paths.data_dir;
  // The key store lies outside the data directory and has to be listed separately: data in
  // "/data/app" puts it at "/data/org.kelvo-keys". Dropping an entry here also removes it from the
  // roots that trash_path protects.
  dirs.own_directories = {env.paths.config_dir, env.paths.cache_dir, env.paths.runtime_dir,
                          env.paths.data_dir.parent_path() / kKeyStoreFolder};
  dirs.temp = env.variable("TMPDIR", "/tmp");
  auto trash = platform::make_freedesktop_trash(env.paths.data_dir.parent_path());
  auto access = std::make_shared<FileAccess>(std::move(dirs), env.blocking, std::move(trash));
  // One object serves under both types. The pointer is copied here and moved only in the last
  // call; in the reverse order this registration would receive an empty pointer.
  registry.manage<extension_permissions::ExtensionRootsSource>(access);
  registry.manage(std::move(access));
}

}  // namespace kelvo::file_access
