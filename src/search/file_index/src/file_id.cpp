/*
 * Derives 64-bit ids for files and hashes for paths, both with FNV-1a, and converts ids to and
 * from text. An id comes from device and inode, so it survives a rename within a file system; when
 * stat fails, the path's hash takes the inode's place.
 */
#include "kelvo/file_index/file_id.h"

#include <sys/stat.h>

#include "kelvo/base/utf8.h"
#include "text.h"

namespace kelvo::file_index::file_id {
namespace {

constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kPrime = 0x100000001b3ULL;

// FNV-1a: xor first, then multiply, wrapping modulo 2^64. Index snapshots store path hashes, so a
// change here would make them disagree with newly computed ones.
std::uint64_t fnv_bytes(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= kPrime;
  }
  return hash;
}

// Takes the bytes by shifting, lowest first, so the result does not depend on the machine's byte
// order.
std::uint64_t fnv_u64_le(std::uint64_t hash, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    hash ^= (value >> (8 * i)) & 0xFF;
    hash *= kPrime;
  }
  return hash;
}

std::uint64_t device_inode_hash(std::int64_t device, std::uint64_t inode) {
  return fnv_u64_le(fnv_u64_le(kOffsetBasis, static_cast<std::uint64_t>(device)), inode);
}

// Device numbers are taken as a signed 32-bit value, so ids agree with the
// platforms whose dev_t has that width.
std::int64_t device_of(const struct stat& status) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(status.st_dev));
}

}  // namespace

std::uint64_t path_hash(std::string_view path) {
  const std::string_view valid = text::valid_or_empty(path);
  // Equal sizes mean the path is valid as it stands and needs no copy.
  if (valid.size() == path.size()) return fnv_bytes(kOffsetBasis, path);
  return fnv_bytes(kOffsetBasis, utf8::lossy(path));
}

std::uint64_t derive_u64(std::string_view path) {
  struct stat status {};
  // stat needs a terminated string, which a view does not promise.
  const std::string owned(path);
  if (::stat(owned.c_str(), &status) == 0) {
    return device_inode_hash(device_of(status), static_cast<std::uint64_t>(status.st_ino));
  }
  return device_inode_hash(0, path_hash(path));
}

std::uint64_t derive_from_metadata(std::string_view path, const struct stat& status) {
  // The given status may describe the link itself; a fresh stat gives the target's id, the same
  // one derive_u64 yields.
  if ((status.st_mode & S_IFMT) == S_IFLNK) return derive_u64(path);
  return device_inode_hash(device_of(status), static_cast<std::uint64_t>(status.st_ino));
}

std::string format(std::uint64_t id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Filled from the last digit backwards: 255 gives "00000000000000ff".
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[id & 0xF];
    id >>= 4;
  }
  return out;
}

// Exactly 16 digits of 4 bits fill the value, so the shift loses nothing.
std::optional<std::uint64_t> parse(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace kelvo::file_index::file_id
