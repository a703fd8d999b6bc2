#include "kelvo/platform/key_store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kelvo/base/atomic_file.h"

namespace kelvo::platform {
namespace {

PlatformError errno_error(std::string_view what) {
  return PlatformError::os_api(std::string(what) + ": " + std::strerror(errno));
}

// A file descriptor closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Creates the missing directories of `path`, each 0700. Existing ones are left
// as they are.
Expected<void, PlatformError> make_private_directories(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return Unexpected(errno_error("cannot create " + partial.string()));
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Unexpected(errno_error(path.string()));
  if (!S_ISDIR(info.st_mode))
    return Unexpected(PlatformError::os_api(path.string() + " is not a directory"));
  return {};
}

void sync_directory(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::optional<std::filesystem::path> default_key_store_directory(std::string_view service) {
  if (const char* override_dir = std::getenv("KELVO_KEY_STORE_DIR"); override_dir && *override_dir)
    return std::filesystem::path(override_dir);
  std::filesystem::path base;
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home)
    base = data_home;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".local" / "share";
  else
    return std::nullopt;
  return base / "org.kelvo-keys" / std::string(service);
}

FileKeyStore::FileKeyStore(std::filesystem::path directory, std::string default_slot)
    : TextSlotKeyStore(std::move(default_slot)), directory_(std::move(directory)) {}

std::optional<std::string> FileKeyStore::check_slot(std::string_view slot) const {
  if (directory_.empty()) return "no key store directory";
  // A slot names a file directly inside the directory, nothing else.
  const bool valid =
      !slot.empty() && slot.front() != '.' && slot.size() <= 128 &&
      slot.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.") ==
          std::string_view::npos;
  if (!valid) return "invalid slot name";
  return std::nullopt;
}

Expected<std::optional<std::string>, PlatformError> FileKeyStore::read_text(
    std::string_view slot) const {
  const auto path = directory_ / std::string(slot);
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Unexpected(errno_error(path.string()));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Unexpected(errno_error(path.string()));
  if (!S_ISREG(info.st_mode))
    return Unexpected(PlatformError::os_api(path.string() + " is not a regular file"));
  constexpr off_t kLimit = 64 * 1024;  // slots hold keys, not documents
  if (info.st_size > kLimit)
    return Unexpected(PlatformError::os_api(path.string() + " is too large"));
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected(errno_error(path.string()));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return std::optional<std::string>(std::move(text));
}

Expected<void, PlatformError> FileKeyStore::write_text(std::string_view slot,
                                                       const std::string& text) const {
  KELVO_TRY(make_private_directories(directory_));
  // Private from its first byte, and a crash leaves the old key or the new one.
  auto written = kelvo::write_file_atomically(directory_ / std::string(slot), text, 0600);
  if (!written) return Unexpected(PlatformError::os_api(written.error().message()));
  return {};
}

Expected<void, PlatformError> FileKeyStore::remove_text(std::string_view slot) const {
  const auto path = directory_ / std::string(slot);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return Unexpected(errno_error(path.string()));
  }
  sync_directory(directory_);
  return {};
}

}  // namespace kelvo::platform
