/*
 * Reads and writes text and creates folders at absolute paths. Each operation first passes its
 * path through validate_path_allowed, which judges the text alone; mkdir_absolute and
 * write_file_absolute then add check_write_destination, which looks at what is on disk. Folders
 * are created only after both have passed. Reads go through the descriptor from open_host_regular,
 * so size and content belong to the same open file.
 */
#include "host_files.h"

#include <sys/stat.h>

#include <system_error>

#include "bounded_read.h"
#include "kelvo/base/atomic_file.h"
#include "kelvo/base/utf8.h"
#include "opened_file.h"
#include "path_scope.h"

namespace kelvo::file_access {

namespace fs = std::filesystem;

namespace {

// Where the write would land: the deepest ancestor that exists, resolved,
// must lie in home, app data or temp (each resolved as well).
kelvo::Expected<void, kelvo::AppError> check_write_destination(std::string_view text,
                                                               const HostDirectories& dirs) {
  const Path target = normalize_path(Path(text));
  std::error_code error;
  // A final link is replaced, not followed: judge the folder that holds it.
  Path existing = target.has_parent_path() ? target.parent_path() : target;
  if (fs::exists(fs::symlink_status(target, error)) &&
      !fs::is_symlink(fs::symlink_status(target, error)))
    existing = target;
  // If only "/home/a" exists, a target "/home/a/x/y/f" climbs from "/home/a/x/y" to "/home/a". A
  // broken link counts as existing here, so the climb stops at it and canonical fails instead of
  // the link being passed over.
  while (!fs::exists(fs::symlink_status(existing, error)) && existing.has_parent_path() &&
         existing.parent_path() != existing)
    existing = existing.parent_path();
  const auto resolved = fs::canonical(existing, error);
  if (error) return kelvo::Unexpected(kelvo::AppError::io(error));
  // Home is dereferenced without a test: both callers run validate_path_allowed first, which
  // refuses an unset home.
  for (const auto& root : {dirs.app_data, dirs.temp, *dirs.home})
    if (inside_root(resolved, resolved_or_given(normalize_path(root)))) return {};
  return kelvo::Unexpected(outside_host_roots(text));
}

}  // namespace

// A folder that is already there counts as success, since create_directories reports no error for
// it.
kelvo::Expected<void, kelvo::AppError> mkdir_absolute(std::string_view path,
                                                      const HostDirectories& dirs) {
  if (auto allowed = validate_path_allowed(path, dirs); !allowed) return allowed;
  if (auto destination = check_write_destination(path, dirs); !destination) return destination;
  std::error_code error;
  fs::create_directories(Path(path), error);
  if (error) return kelvo::Unexpected(kelvo::AppError::io(error));
  // create_directories accepts an existing file of that name silently.
  if (!fs::is_directory(Path(path), error))
    return kelvo::Unexpected(kelvo::AppError::io(std::make_error_code(std::errc::file_exists)));
  return {};
}

kelvo::Expected<std::optional<std::string>, kelvo::AppError> read_text_preview(
    std::string_view path, std::optional<std::uint32_t> max_bytes, const HostDirectories& dirs) {
  if (auto allowed = validate_path_allowed(path, dirs); !allowed)
    return kelvo::Unexpected(std::move(allowed).error());
  auto file = open_host_regular(Path(path));
  if (!file) return kelvo::Unexpected(std::move(file).error());
  // A limit of zero is passed on as zero; the default applies only when no limit was given.
  return read_text_bounded(*file, max_bytes.value_or(kDefaultHeadBytes));
}

// Gives the whole text or an error, never a shortened text.
kelvo::Expected<std::string, kelvo::AppError> read_text_file_absolute(std::string_view path,
                                                                      const HostDirectories& dirs) {
  if (auto allowed = validate_path_allowed(path, dirs); !allowed)
    return kelvo::Unexpected(std::move(allowed).error());
  auto file = open_host_regular(Path(path));
  if (!file) return kelvo::Unexpected(std::move(file).error());
  auto too_large = [&] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    return kelvo::AppError::io("'" + std::string(path) + "' is larger than the " +
                               std::to_string(kMaxHostReadBytes) + "-byte read limit");
#pragma GCC diagnostic pop
  };
  // Refuses a large file before any of it is read. A size of exactly kMaxHostReadBytes passes.
  if (static_cast<std::uint64_t>(file->info().st_size) > kMaxHostReadBytes)
    return kelvo::Unexpected(too_large());
  // The file may have grown since fstat, or report size 0 as many files in /proc do. Asking for
  // one byte past the limit lets the next test tell a full file from one that is too long.
  auto bytes = read_head(*file, kMaxHostReadBytes + 1);
  if (!bytes) return bytes;
  if (bytes->size() > kMaxHostReadBytes) return kelvo::Unexpected(too_large());
  if (!kelvo::utf8::is_valid(*bytes))
    return kelvo::Unexpected(kelvo::AppError::io("stream did not contain valid UTF-8"));
  return bytes;
}

kelvo::Expected<void, kelvo::AppError> write_file_absolute(std::string_view path,
                                                           std::string_view content,
                                                           const HostDirectories& dirs) {
  if (auto allowed = validate_path_allowed(path, dirs); !allowed) return allowed;
  if (auto destination = check_write_destination(path, dirs); !destination) return destination;
  const Path target(path);
  std::error_code error;
  if (target.has_parent_path() && !fs::exists(fs::status(target.parent_path(), error))) {
    fs::create_directories(target.parent_path(), error);
    if (error) return kelvo::Unexpected(kelvo::AppError::io(error));
  }
  unsigned mode = 0644;
  // Replacing a file would lose its permissions, so those of an existing regular file are carried
  // over: 0100755 & 07777 gives 0755. lstat does not follow a final link, so a link never passes
  // on its target's mode and 0644 stands.
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    mode = existing.st_mode & 07777;
  return kelvo::write_file_atomically(target, content, mode);
}

}  // namespace kelvo::file_access
