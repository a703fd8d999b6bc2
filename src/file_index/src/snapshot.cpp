/*
 * Stores a file index on disk as one flat little-endian record and restores it. save takes a
 * snapshot of the index, encodes it in memory, writes a temporary file and renames it over the
 * real one; load reads the file, decodes it and rebuilds the index if the version matches. encode
 * writes the version first, while decode expects the bytes after it. Both must handle the same
 * fields in the same order and widths, since the bytes carry no field names. Truncated data gives
 * no snapshot instead of a partial one.
 */
#include "kelvo/file_index/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kelvo::file_index::snapshot {
namespace {

// Bytes of one row on disk: 4+4+2+2+4+4+1+1 = 22. A change to the row fields must change this,
// read_rows and encode together, because read_rows relies on it to know that its reads fit.
constexpr std::size_t kRowRecordSize = 22;

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  template <class T>
  void integer(T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      // Low byte first whatever the machine's byte order: the 16-bit value 0x0102 becomes 02 01.
      out_.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
  }
  void words(const std::vector<std::uint64_t>& values) {
    integer<std::uint64_t>(values.size());
    for (std::uint64_t value : values) integer(value);
  }
  void bytes(const std::vector<std::uint8_t>& values) {
    integer<std::uint64_t>(values.size());
    out_.insert(out_.end(), values.begin(), values.end());
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// Reads what Writer wrote. at_ never passes the end of bytes_, which keeps remaining() from
// wrapping below zero; a failed integer read does not move it.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  template <class T>
  std::optional<T> integer() {
    if (remaining() < sizeof(T)) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      value |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
    }
    at_ += sizeof(T);
    return static_cast<T>(value);
  }
  // A count of elements of `element_size` bytes that the remaining bytes can hold.
  std::optional<std::uint64_t> count(std::size_t element_size) {
    // Dividing avoids the overflow that multiplying a huge count could cause. With 50 bytes left
    // and 22-byte rows, 50 / 22 = 2, so a count of 3 is refused before anything is allocated.
    const auto value = integer<std::uint64_t>();
    if (!value || *value > remaining() / element_size) return std::nullopt;
    return value;
  }
  std::optional<std::vector<std::uint64_t>> words() {
    const auto n = count(8);
    if (!n) return std::nullopt;
    std::vector<std::uint64_t> values(*n);
    for (auto& value : values) value = *integer<std::uint64_t>();
    return values;
  }
  std::optional<std::vector<std::uint8_t>> bytes() {
    const auto n = count(1);
    if (!n) return std::nullopt;
    std::vector<std::uint8_t> values(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                     bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + *n));
    at_ += *n;
    return values;
  }

 private:
  std::size_t remaining() const { return bytes_.size() - at_; }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

std::optional<std::vector<EntryMeta>> read_rows(Reader& reader) {
  const auto n = reader.count(kRowRecordSize);
  if (!n) return std::nullopt;
  std::vector<EntryMeta> rows(*n);
  for (EntryMeta& row : rows) {
    // Counted above, so every read succeeds.
    row.lc_off = *reader.integer<std::uint32_t>();
    row.disp_off = *reader.integer<std::uint32_t>();
    row.lc_len = *reader.integer<std::uint16_t>();
    row.disp_len = *reader.integer<std::uint16_t>();
    row.parent = *reader.integer<std::uint32_t>();
    row.mtime = *reader.integer<std::uint32_t>();
    row.flags = *reader.integer<std::uint8_t>();
    row.ext_class = *reader.integer<std::uint8_t>();
  }
  return rows;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

Expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                           const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Unexpected(last_error());
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write may take only part of the bytes, so each turn continues after those already written;
    // an interrupted call is repeated.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which can overwrite errno.
      const auto error = last_error();
      ::close(fd);
      return Unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so a crash cannot leave an empty file under the real name.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return Unexpected(last_error());
  return {};
}

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  struct stat status {};
  // The size only reserves memory; the loop below reads until the end, so the content does not
  // depend on it.
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(status.st_size));
  }
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> encode(std::uint32_t version, const IndexSnapshot& snapshot) {
  std::vector<std::uint8_t> out;
  // 4 bytes of version, four 8-byte numbers (the row count included), then per row 22 bytes plus 8
  // each for its file id and path hash, and 5 * 8 for the lengths of the five arrays that follow
  // the rows.
  out.reserve(4 + 4 * 8 + snapshot.entries.size() * (kRowRecordSize + 16) +
              snapshot.lc_arena.size() + snapshot.disp_arena.size() + 5 * 8 +
              snapshot.tombstones.size() * 8);
  Writer writer(out);
  writer.integer(version);
  // integer takes its width from the field's type, and decode reads these three as 64 bits.
  writer.integer(snapshot.sealed);
  writer.integer(snapshot.roots_len);
  writer.integer(snapshot.generation);
  writer.integer<std::uint64_t>(snapshot.entries.size());
  for (const EntryMeta& row : snapshot.entries) {
    writer.integer(row.lc_off);
    writer.integer(row.disp_off);
    writer.integer(row.lc_len);
    writer.integer(row.disp_len);
    writer.integer(row.parent);
    writer.integer(row.mtime);
    writer.integer(row.flags);
    writer.integer(row.ext_class);
  }
  writer.words(snapshot.file_ids);
  writer.words(snapshot.path_hashes);
  writer.bytes(snapshot.lc_arena);
  writer.bytes(snapshot.disp_arena);
  writer.words(snapshot.tombstones);
  return out;
}

std::optional<IndexSnapshot> decode(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  IndexSnapshot snapshot;
  const auto sealed = reader.integer<std::uint64_t>();
  const auto roots_len = reader.integer<std::uint64_t>();
  const auto generation = reader.integer<std::uint64_t>();
  if (!sealed || !roots_len || !generation) return std::nullopt;
  snapshot.sealed = *sealed;
  snapshot.roots_len = *roots_len;
  snapshot.generation = *generation;
  auto rows = read_rows(reader);
  if (!rows) return std::nullopt;
  snapshot.entries = std::move(*rows);
  auto file_ids = reader.words();
  if (!file_ids) return std::nullopt;
  snapshot.file_ids = std::move(*file_ids);
  auto path_hashes = reader.words();
  if (!path_hashes) return std::nullopt;
  snapshot.path_hashes = std::move(*path_hashes);
  auto lc_arena = reader.bytes();
  if (!lc_arena) return std::nullopt;
  snapshot.lc_arena = std::move(*lc_arena);
  auto disp_arena = reader.bytes();
  if (!disp_arena) return std::nullopt;
  snapshot.disp_arena = std::move(*disp_arena);
  auto tombstones = reader.words();
  if (!tombstones) return std::nullopt;
  snapshot.tombstones = std::move(*tombstones);
  return snapshot;
}

Expected<void, std::error_code> save(const FileIndex& index, const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = encode(kFormatVersion, index.to_snapshot());
  std::filesystem::path temporary = path;
  // Same folder, other extension: index.bin is written as index.tmp. The rename then stays within
  // one file system and replaces the old file in one step; when the write fails, the old file has
  // not been touched.
  temporary.replace_extension("tmp");
  if (auto written = write_file(temporary, bytes); !written) return written;
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return Unexpected(last_error());
  return {};
}

std::optional<FileIndex> load(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  if (!bytes || bytes->size() < 4) return std::nullopt;
  // Widened before shifting, as a byte would otherwise be promoted to int and a high bit shifted
  // by 24 would reach the sign bit. The order matches Writer::integer.
  const std::uint32_t version = static_cast<std::uint32_t>((*bytes)[0]) |
                                static_cast<std::uint32_t>((*bytes)[1]) << 8 |
                                static_cast<std::uint32_t>((*bytes)[2]) << 16 |
                                static_cast<std::uint32_t>((*bytes)[3]) << 24;
  auto snapshot = decode(std::span(*bytes).subspan(4));
  if (!snapshot || version != kFormatVersion) return std::nullopt;
  return FileIndex::from_snapshot(std::move(*snapshot));
}

}  // namespace kelvo::file_index::snapshot
