#include "snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "kelvo/base/atomic_file.h"

namespace kelvo::file_index::snapshot {
namespace {

constexpr std::size_t kRowRecordSize = 22;

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  template <class T>
  void integer(T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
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

struct FileDescriptor {
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// Where the decoder takes its bytes from, and how many are left.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t remaining() const = 0;
  // False, taking nothing useful, when fewer than `n` bytes are left.
  virtual bool take(void* out, std::size_t n) = 0;
};

class SpanSource final : public Source {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t remaining() const override { return bytes_.size() - at_; }
  bool take(void* out, std::size_t n) override {
    if (remaining() < n) return false;
    if (n == 0) return true;  // an empty array's storage may be null
    std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Reads a file straight into the decoded arrays, so a large snapshot is not
// held twice. `size` comes from the file's status; a file that turns out
// shorter fails the read.
class FileSource final : public Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), left_(size) {}
  std::uint64_t remaining() const override { return left_; }
  bool take(void* out, std::size_t n) override {
    if (left_ < n) return false;
    if (n == 0) return true;  // an empty array's storage may be null
    auto* to = static_cast<std::uint8_t*>(out);
    const std::size_t buffered = std::min(n, end_ - at_);
    std::memcpy(to, buffer_.data() + at_, buffered);
    at_ += buffered;
    std::size_t done = buffered;
    while (done < n) {
      const std::size_t wanted = n - done;
      if (wanted >= buffer_.size()) {
        const ssize_t got = ::read(fd_, to + done, wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
        continue;
      }
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      at_ = 0;
      end_ = static_cast<std::size_t>(got);
      const std::size_t piece = std::min(wanted, end_);
      std::memcpy(to + done, buffer_.data(), piece);
      at_ = piece;
      done += piece;
    }
    left_ -= n;
    return true;
  }

 private:
  int fd_;
  std::uint64_t left_;
  std::array<std::uint8_t, 1 << 16> buffer_{};
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

class Reader {
 public:
  explicit Reader(Source& source) : source_(source) {}
  template <class T>
  std::optional<T> integer() {
    std::uint8_t bytes[sizeof(T)];
    if (!source_.take(bytes, sizeof bytes)) return std::nullopt;
    return little_endian<T>(bytes);
  }
  // A count of elements of `element_size` bytes that the remaining bytes can hold.
  std::optional<std::uint64_t> count(std::size_t element_size) {
    const auto value = integer<std::uint64_t>();
    if (!value || *value > source_.remaining() / element_size) return std::nullopt;
    return value;
  }
  std::optional<std::vector<std::uint64_t>> words() {
    const auto n = count(8);
    if (!n) return std::nullopt;
    std::vector<std::uint64_t> values(*n);
    if (!source_.take(values.data(), *n * 8)) return std::nullopt;
    if constexpr (std::endian::native != std::endian::little) {
      for (auto& value : values) {
        value = little_endian<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(&value));
      }
    }
    return values;
  }
  std::optional<std::vector<std::uint8_t>> bytes() {
    const auto n = count(1);
    if (!n) return std::nullopt;
    std::vector<std::uint8_t> values(*n);
    if (!source_.take(values.data(), *n)) return std::nullopt;
    return values;
  }
  bool take(void* out, std::size_t n) { return source_.take(out, n); }

  template <class T>
  static T little_endian(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return static_cast<T>(value);
  }

 private:
  Source& source_;
};

std::optional<std::vector<EntryMeta>> read_rows(Reader& reader) {
  const auto n = reader.count(kRowRecordSize);
  if (!n) return std::nullopt;
  std::vector<EntryMeta> rows(*n);
  constexpr std::size_t kBlockRows = 4096;
  std::vector<std::uint8_t> block(kBlockRows * kRowRecordSize);
  for (std::size_t first = 0; first < rows.size(); first += kBlockRows) {
    const std::size_t count = std::min(kBlockRows, rows.size() - first);
    if (!reader.take(block.data(), count * kRowRecordSize)) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* record = block.data() + i * kRowRecordSize;
      EntryMeta& row = rows[first + i];
      row.lc_off = Reader::little_endian<std::uint32_t>(record);
      row.disp_off = Reader::little_endian<std::uint32_t>(record + 4);
      row.lc_len = Reader::little_endian<std::uint16_t>(record + 8);
      row.disp_len = Reader::little_endian<std::uint16_t>(record + 10);
      row.parent = Reader::little_endian<std::uint32_t>(record + 12);
      row.mtime = Reader::little_endian<std::uint32_t>(record + 16);
      row.flags = record[20];
      row.ext_class = record[21];
    }
  }
  return rows;
}

std::optional<IndexSnapshot> decode_from(Source& source) {
  Reader reader(source);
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

}  // namespace

std::vector<std::uint8_t> encode(const SnapshotPayload& payload) {
  const IndexSnapshot& snapshot = payload.snapshot;
  std::vector<std::uint8_t> out;
  out.reserve(4 + 4 * 8 + snapshot.entries.size() * (kRowRecordSize + 16) +
              snapshot.lc_arena.size() + snapshot.disp_arena.size() + 5 * 8 +
              snapshot.tombstones.size() * 8);
  Writer writer(out);
  writer.integer(payload.version);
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
  SpanSource source(bytes);
  return decode_from(source);
}

Expected<void, AppError> save(const FileIndex& index, const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = encode({kFormatVersion, index.to_snapshot()});
  return write_file_atomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
}

std::optional<FileIndex> load(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = file.fd;
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 4)
    return std::nullopt;
  std::uint8_t version_bytes[4];
  if (::pread(fd, version_bytes, sizeof version_bytes, 0) != sizeof version_bytes)
    return std::nullopt;
  if (::lseek(fd, sizeof version_bytes, SEEK_SET) < 0) return std::nullopt;
  FileSource source(fd, static_cast<std::uint64_t>(status.st_size) - sizeof version_bytes);
  const auto version = Reader::little_endian<std::uint32_t>(version_bytes);
  auto snapshot = decode_from(source);
  if (!snapshot || version != kFormatVersion) return std::nullopt;
  return FileIndex::from_snapshot(std::move(*snapshot));
}

}  // namespace kelvo::file_index::snapshot
