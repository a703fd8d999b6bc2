/*
 * Keeps icons as files in one folder, under names derived from the caller and the address. A
 * lookup hashes that pair into a key and tests the names the key can have. A store writes a
 * temporary file beside its target and renames it into place, and trimming then brings the
 * folder's total down. Nothing is held in memory between calls: the folder itself is the index.
 */
#include "remote_icon_cache.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace kelvo::remote_icons {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "remote-";

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

kelvo::Unexpected<kelvo::AppError> io_failure(int error) {
  return kelvo::Unexpected(kelvo::AppError::io(std::error_code(error, std::generic_category())));
}

// One write may take only part of the bytes, so the loop goes on with the rest until none is left.
// On false, errno tells the caller why, and a write of zero bytes is given ENOSPC because it sets
// no errno itself.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::string cache_key(std::string_view extension_id, std::string_view url) {
  std::string input(extension_id);
  // The zero byte keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would
  // both hash "abc" and share a file.
  input += '\0';
  input += url;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return lower_hex(digest.data(), digest.size());
}

std::optional<std::string> cached_icon(const fs::path& folder, std::string_view key) {
  for (const std::string_view extension : {"png", "gif"}) {
    std::string name = std::string(kPrefix) + std::string(key) + "." + std::string(extension);
    std::error_code error;
    // A file system error counts as not cached, and the png name wins if both files exist.
    if (fs::is_regular_file(folder / name, error)) return name;
  }
  return std::nullopt;
}

kelvo::Expected<void, kelvo::AppError> write_cache_file(const fs::path& folder,
                                                        const std::string& file_name,
                                                        std::string_view bytes) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return kelvo::Unexpected(kelvo::AppError::io(error));
  // The temporary file lies in the target folder because a rename cannot cross file systems. Its
  // name lacks "remote-", so neither lookup nor trimming takes it for an icon.
  std::string temporary = (folder / ".tmpXXXXXX").string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return io_failure(errno);
  ::fchmod(fd, 0644);
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  // errno is saved at once, since close and unlink may overwrite it.
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  const int close_error = errno;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    return io_failure(written ? close_error : write_error);
  }
  if (::rename(temporary.c_str(), (folder / file_name).c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temporary.c_str());
    return io_failure(rename_error);
  }
  return {};
}

void trim_remote_icons(const fs::path& folder, const std::string& keep, std::uint64_t cap) {
  struct Entry {
    fs::file_time_type time;
    std::uint64_t size;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) {
    const std::string name = item.path().filename().string();
    if (!name.starts_with(kPrefix) || !item.is_regular_file(error)) continue;
    const auto size = item.file_size(error);
    const auto time = item.last_write_time(error);
    if (error) continue;
    total += size;
    // The kept file counts towards the total but is no candidate for deletion, so it stays even
    // when it alone exceeds the cap.
    if (name != keep) entries.push_back({time, size, item.path()});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.time < b.time; });
  for (const auto& entry : entries) {
    // With a cap of 100, a kept file of 60 and two others of 30, the total is 120; deleting the
    // older one gives 90 and the loop stops.
    if (total <= cap) break;
    if (fs::remove(entry.path, error)) total -= entry.size;
  }
}

}  // namespace kelvo::remote_icons
