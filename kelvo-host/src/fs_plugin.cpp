/*
 * Offers file operations that report failures as AppError values, using the error-code forms of
 * the filesystem calls. Each operation first refuses a relative path, so results do not depend on
 * the process's working directory. Reads share one helper, and both kinds of write end in the same
 * atomic write. The object keeps no state between calls here; what a call sees is whatever is on
 * disk at that moment.
 */
#include "kelvo/host/fs_plugin.h"

#include <system_error>

#include "kelvo/base/atomic_file.h"
#include "kelvo/base/small_file.h"

namespace kelvo::host {
namespace {

using kelvo::AppError;
namespace fs = std::filesystem;

kelvo::Unexpected<AppError> io_error(const std::string& what, const fs::path& path,
                                     const std::error_code& error) {
  return kelvo::Unexpected(AppError::io(what + " " + path.string() + ": " + error.message()));
}

// An empty path is relative as well and is refused here.
kelvo::Expected<void, AppError> require_absolute(const fs::path& path) {
  if (path.is_absolute()) return {};
  return kelvo::Unexpected(AppError::validation("path must be absolute: " + path.string()));
}

kelvo::Expected<std::string, AppError> read_all(const fs::path& path) {
  if (auto ok = require_absolute(path); !ok) return kelvo::Unexpected(std::move(ok).error());
  std::error_code error;
  // Directories are caught before the read so that they get their own message instead of falling
  // into the guess about the cause below.
  if (fs::is_directory(path, error)) {
    return io_error("cannot read", path, std::make_error_code(std::errc::is_a_directory));
  }
  auto bytes = kelvo::read_small_file(path);
  if (!bytes) {
    // The failed read's own cause is not consulted; a second look at the path chooses between "not
    // found" and a permission error.
    bool missing = !fs::exists(path, error);
    if (missing) return kelvo::Unexpected(AppError::not_found("file not found: " + path.string()));
    return io_error("cannot open", path, std::make_error_code(std::errc::permission_denied));
  }
  return std::move(*bytes);
}

}  // namespace

kelvo::Expected<FsPlugin::Bytes, AppError> FsPlugin::read_file(const fs::path& path) const {
  auto text = read_all(path);
  if (!text) return kelvo::Unexpected(std::move(text).error());
  return Bytes(text->begin(), text->end());
}

kelvo::Expected<std::string, AppError> FsPlugin::read_text_file(const fs::path& path) const {
  return read_all(path);
}

kelvo::Expected<void, AppError> FsPlugin::write_file(const fs::path& path,
                                                     const Bytes& data) const {
  return write_text_file(path, std::string(data.begin(), data.end()));
}

kelvo::Expected<void, AppError> FsPlugin::write_text_file(const fs::path& path,
                                                          const std::string& text) const {
  if (auto ok = require_absolute(path); !ok) return ok;
  return kelvo::write_file_atomically(path, text);
}

kelvo::Expected<std::vector<DirEntry>, AppError> FsPlugin::read_dir(const fs::path& path) const {
  if (auto ok = require_absolute(path); !ok) return kelvo::Unexpected(std::move(ok).error());
  std::error_code error;
  std::vector<DirEntry> entries;
  fs::directory_iterator it(path, error);
  if (error) return io_error("cannot list", path, error);
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return io_error("cannot list", path, error);
    std::error_code ignored;
    // The first two checks follow symbolic links: a link to a directory is marked both directory
    // and symlink, a dangling link only symlink. If a check fails, its flag is false and the entry
    // stays in the list.
    entries.push_back(DirEntry{it->path().filename().string(), it->is_directory(ignored),
                               it->is_regular_file(ignored), it->is_symlink(ignored)});
  }
  return entries;
}

kelvo::Expected<void, AppError> FsPlugin::create_dir(const fs::path& path, bool recursive) const {
  if (auto ok = require_absolute(path); !ok) return ok;
  std::error_code error;
  if (recursive) {
    // An existing directory is accepted here, and missing parents are created.
    fs::create_directories(path, error);
  } else if (!fs::create_directory(path, error) && !error) {
    // create_directory returns false without an error when the directory already exists. The
    // non-recursive form makes that a failure, so creating /a/b twice fails the second time.
    error = std::make_error_code(std::errc::file_exists);
  }
  if (error) return io_error("cannot create", path, error);
  return {};
}

kelvo::Expected<void, AppError> FsPlugin::remove(const fs::path& path, bool recursive) const {
  if (auto ok = require_absolute(path); !ok) return ok;
  std::error_code error;
  // remove_all returns how many entries it deleted, so zero means nothing was there. On failure it
  // returns the largest integer, which also passes the comparison; the error must therefore be
  // tested before the flag. Without recursive, a directory that still has entries is an error.
  bool removed = recursive ? fs::remove_all(path, error) > 0 : fs::remove(path, error);
  if (error) return io_error("cannot remove", path, error);
  if (!removed) return kelvo::Unexpected(AppError::not_found("file not found: " + path.string()));
  return {};
}

kelvo::Expected<void, AppError> FsPlugin::rename(const fs::path& from, const fs::path& to) const {
  if (auto ok = require_absolute(from); !ok) return ok;
  if (auto ok = require_absolute(to); !ok) return ok;
  std::error_code error;
  // An existing file at the target is replaced without a warning.
  fs::rename(from, to, error);
  if (error) return io_error("cannot rename", from, error);
  return {};
}

kelvo::Expected<bool, AppError> FsPlugin::exists(const fs::path& path) const {
  if (auto ok = require_absolute(path); !ok) return kelvo::Unexpected(std::move(ok).error());
  std::error_code error;
  bool found = fs::exists(path, error);
  // An absent path is a normal false; an error means the question could not be answered, for
  // instance when a parent directory may not be searched.
  if (error) return io_error("cannot check", path, error);
  return found;
}

kelvo::Expected<FileInfo, AppError> FsPlugin::stat(const fs::path& path) const {
  if (auto ok = require_absolute(path); !ok) return kelvo::Unexpected(std::move(ok).error());
  std::error_code error;
  auto status = fs::status(path, error);
  // The status follows symbolic links, so a dangling link counts as not found, as does a path
  // whose status cannot be read.
  if (error || !fs::exists(status))
    return kelvo::Unexpected(AppError::not_found("file not found: " + path.string()));
  FileInfo info;
  info.is_directory = fs::is_directory(status);
  info.is_file = fs::is_regular_file(status);
  // Size is filled in for regular files only; other kinds keep the field's default.
  if (info.is_file) info.size = fs::file_size(path, error);
  auto modified = fs::last_write_time(path, error);
  if (!error) {
    // The file clock's epoch need not be the Unix one, so the time is converted before counting:
    // 1.5 seconds after the start of 1970 gives 1500. If the time cannot be read, the field keeps
    // its default and the call still succeeds.
    auto wall = std::chrono::file_clock::to_sys(modified);
    info.modified_millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  }
  return info;
}

}  // namespace kelvo::host
