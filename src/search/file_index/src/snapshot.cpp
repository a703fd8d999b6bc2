#include "snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <compare>
#include <cstring>
#include <future>
#include <iterator>
#include <type_traits>
#include <utility>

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
  // The next bytes without taking them: at least `n` (at most kChunkBytes)
  // and as many more as are at hand; empty when fewer than `n` are left.
  virtual std::span<const std::uint8_t> peek(std::size_t n) = 0;
  // Takes `n` bytes of those peek returned last.
  virtual void skip(std::size_t n) = 0;

  static constexpr std::size_t kChunkBytes = std::size_t{1} << 17;
};

class SpanSource final : public Source {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t remaining() const override { return bytes_.size(); }
  std::span<const std::uint8_t> peek(std::size_t n) override {
    return bytes_.size() < n ? std::span<const std::uint8_t>() : bytes_;
  }
  void skip(std::size_t n) override { bytes_ = bytes_.subspan(n); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Reads `size` bytes of a file from `offset` on through one buffer small
// enough to stay in cache, from which the decoder copies each array into its
// vector: the file is neither held twice nor written into vectors zeroed
// first. By position (pread), so that parts of one file are read at once. A
// file that turns out shorter fails the read.
class FileSource final : public Source {
 public:
  FileSource(int fd, std::uint64_t offset, std::uint64_t size)
      : fd_(fd), offset_(offset), unread_(size) {}
  std::uint64_t remaining() const override { return unread_ + (end_ - at_); }
  std::span<const std::uint8_t> peek(std::size_t n) override {
    if (end_ - at_ < n) {
      std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
      end_ -= at_;
      at_ = 0;
      while (end_ < n && unread_ > 0) {
        const std::size_t wanted = std::min<std::uint64_t>(buffer_.size() - end_, unread_);
        const ssize_t got =
            ::pread(fd_, buffer_.data() + end_, wanted, static_cast<off_t>(offset_));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          unread_ = 0;  // shorter than its status said: what is left cannot be read
          break;
        }
        end_ += static_cast<std::size_t>(got);
        offset_ += static_cast<std::uint64_t>(got);
        unread_ -= static_cast<std::uint64_t>(got);
      }
      if (end_ < n) return {};
    }
    return {buffer_.data() + at_, end_ - at_};
  }
  void skip(std::size_t n) override { at_ += n; }

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t unread_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kChunkBytes);
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

template <class T>
T little_endian(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return static_cast<T>(value);
}

EntryMeta row_of(const std::uint8_t* record) {
  EntryMeta row;
  row.lc_off = little_endian<std::uint32_t>(record);
  row.disp_off = little_endian<std::uint32_t>(record + 4);
  row.lc_len = little_endian<std::uint16_t>(record + 8);
  row.disp_len = little_endian<std::uint16_t>(record + 10);
  row.parent = little_endian<std::uint32_t>(record + 12);
  row.mtime = little_endian<std::uint32_t>(record + 16);
  row.flags = record[20];
  row.ext_class = record[21];
  return row;
}

// Fixed-size records read as values, so that a vector is filled straight
// from them rather than zeroed first and then overwritten.
template <class T, std::size_t kSize, T (*kDecode)(const std::uint8_t*)>
class RecordIterator {
 public:
  // The names the standard's iterator protocol asks for.
  using iterator_category =  // NOLINT(readability-identifier-naming)
      std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = void;  // NOLINT(readability-identifier-naming)
  using reference = T;   // NOLINT(readability-identifier-naming)

  RecordIterator() = default;
  explicit RecordIterator(const std::uint8_t* at) : at_(at) {}

  T operator*() const { return kDecode(at_); }
  T operator[](difference_type n) const { return kDecode(at_ + n * kStride); }
  RecordIterator& operator+=(difference_type n) {
    at_ += n * kStride;
    return *this;
  }
  RecordIterator& operator-=(difference_type n) { return *this += -n; }
  RecordIterator& operator++() { return *this += 1; }
  RecordIterator& operator--() { return *this -= 1; }
  RecordIterator operator++(int) { return std::exchange(*this, *this + 1); }
  RecordIterator operator--(int) { return std::exchange(*this, *this - 1); }
  friend RecordIterator operator+(RecordIterator it, difference_type n) { return it += n; }
  friend RecordIterator operator+(difference_type n, RecordIterator it) { return it += n; }
  friend RecordIterator operator-(RecordIterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const RecordIterator& a, const RecordIterator& b) {
    return (a.at_ - b.at_) / kStride;
  }
  auto operator<=>(const RecordIterator&) const = default;

 private:
  static constexpr auto kStride = static_cast<difference_type>(kSize);
  const std::uint8_t* at_ = nullptr;
};

class Reader {
 public:
  explicit Reader(Source& source) : source_(source) {}
  template <class T>
  std::optional<T> integer() {
    const auto bytes = source_.peek(sizeof(T));
    if (bytes.empty()) return std::nullopt;
    source_.skip(sizeof(T));
    return little_endian<T>(bytes.data());
  }
  // A count, then that many records of `kSize` bytes; none, before anything
  // is allocated, when the remaining bytes cannot hold them.
  template <class T, std::size_t kSize, T (*kDecode)(const std::uint8_t*)>
  std::optional<std::vector<T>> records() {
    const auto n = integer<std::uint64_t>();
    if (!n || *n > source_.remaining() / kSize) return std::nullopt;
    using Records = RecordIterator<T, kSize, kDecode>;
    std::vector<T> values;
    values.reserve(*n);
    while (values.size() < *n) {
      const auto bytes = source_.peek(kSize);
      if (bytes.empty()) return std::nullopt;
      const std::size_t count = std::min<std::uint64_t>(*n - values.size(), bytes.size() / kSize);
      if constexpr (std::is_same_v<T, std::uint8_t>)
        values.insert(values.end(), bytes.data(), bytes.data() + count);  // one memmove
      else
        values.insert(values.end(), Records(bytes.data()), Records(bytes.data() + count * kSize));
      source_.skip(count * kSize);
    }
    return values;
  }
  std::optional<std::vector<std::uint64_t>> words() {
    return records<std::uint64_t, 8, little_endian<std::uint64_t>>();
  }
  std::optional<std::vector<std::uint8_t>> bytes() {
    return records<std::uint8_t, 1, little_endian<std::uint8_t>>();
  }

 private:
  Source& source_;
};

// Moves a decoded value into its field; false when there is none.
template <class T>
bool take(std::optional<T> value, T& field) {
  if (!value) return false;
  field = std::move(*value);
  return true;
}

// The file in three parts that can be read apart, each beginning at its
// first count: the counters with the rows and the ids; the path hashes, all
// that the path lookup is made from; and the name arenas with the tombstones.
bool read_rows_and_ids(Reader& reader, IndexSnapshot& snapshot) {
  return take(reader.integer<std::uint64_t>(), snapshot.sealed) &&
         take(reader.integer<std::uint64_t>(), snapshot.roots_len) &&
         take(reader.integer<std::uint64_t>(), snapshot.generation) &&
         take(reader.records<EntryMeta, kRowRecordSize, row_of>(), snapshot.entries) &&
         take(reader.words(), snapshot.file_ids);
}
bool read_path_hashes(Reader& reader, IndexSnapshot& snapshot) {
  return take(reader.words(), snapshot.path_hashes);
}
bool read_names(Reader& reader, IndexSnapshot& snapshot) {
  return take(reader.bytes(), snapshot.lc_arena) && take(reader.bytes(), snapshot.disp_arena) &&
         take(reader.words(), snapshot.tombstones);
}

// Where the parts of a file of `size` bytes begin, from its counts alone,
// each checked as the decoder checks it; none when one cannot be read or
// announces more than the file holds.
struct Parts {
  std::uint64_t sealed = 0;
  std::uint64_t path_hashes = 0;
  std::uint64_t names = 0;
};
std::optional<Parts> find_parts(int fd, std::uint64_t size) {
  const auto u64_at = [fd, size](std::uint64_t offset) -> std::optional<std::uint64_t> {
    std::uint8_t bytes[8];
    if (offset > size || size - offset < sizeof bytes ||
        ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(offset)) != sizeof bytes)
      return std::nullopt;
    return little_endian<std::uint64_t>(bytes);
  };
  // The end of an array whose count is at `offset`.
  const auto past = [&](std::uint64_t offset,
                        std::size_t element_size) -> std::optional<std::uint64_t> {
    const auto count = u64_at(offset);
    if (!count || *count > (size - offset - 8) / element_size) return std::nullopt;
    return offset + 8 + *count * element_size;
  };
  constexpr std::uint64_t kCounters = 4;
  constexpr std::uint64_t kRows = kCounters + 3 * 8;
  const auto sealed = u64_at(kCounters);
  const auto ids = sealed ? past(kRows, kRowRecordSize) : std::nullopt;
  const auto path_hashes = ids ? past(*ids, 8) : std::nullopt;
  const auto names = path_hashes ? past(*path_hashes, 8) : std::nullopt;
  if (!names) return std::nullopt;
  return Parts{*sealed, *path_hashes, *names};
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
  Reader reader(source);
  IndexSnapshot snapshot;
  if (!read_rows_and_ids(reader, snapshot) || !read_path_hashes(reader, snapshot) ||
      !read_names(reader, snapshot))
    return std::nullopt;
  return snapshot;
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
  const auto size = static_cast<std::uint64_t>(status.st_size);
  std::uint8_t version_bytes[4];
  if (::pread(fd, version_bytes, sizeof version_bytes, 0) != sizeof version_bytes ||
      little_endian<std::uint32_t>(version_bytes) != kFormatVersion)
    return std::nullopt;
  const auto parts = find_parts(fd, size);
  if (!parts) return std::nullopt;

  // The three parts are read at once, each by a thread of its own, and the
  // path lookup, a sort of the hashes, is made as soon as they are in: one
  // thread alone copies the file at a fraction of what memory can take, and
  // the sort would wait for the whole of it.
  IndexSnapshot snapshot;
  const auto part_reader = [&](std::uint64_t from, std::uint64_t to, auto read) {
    return [&snapshot, fd, from, to, read] {
      FileSource source(fd, from, to - from);
      Reader reader(source);
      return read(reader, snapshot);
    };
  };
  auto names = std::async(std::launch::async, part_reader(parts->names, size, read_names));
  auto path_lookup = std::async(std::launch::async, [&] {
    std::optional<std::vector<std::uint32_t>> lookup;
    if (part_reader(parts->path_hashes, parts->names, read_path_hashes)() &&
        parts->sealed <= snapshot.path_hashes.size())
      lookup = FileIndex::path_lookup_of(snapshot.path_hashes, parts->sealed);
    return lookup;
  });
  const bool rows_read = part_reader(sizeof version_bytes, parts->path_hashes, read_rows_and_ids)();
  const bool names_read = names.get();
  auto lookup = path_lookup.get();
  if (!rows_read || !names_read || !lookup) return std::nullopt;
  return FileIndex::from_snapshot(std::move(snapshot), std::move(*lookup));
}

}  // namespace kelvo::file_index::snapshot
