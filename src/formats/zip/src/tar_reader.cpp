/*
 * Walks a decompressed tar stream block by block and turns each header, together with the
 * extension headers before it, into one entry. A caller alternates next(), which moves to the
 * following header, with read(), which hands out that entry's data. start_data() records how many
 * data and padding bytes follow a header, read() counts the data down, and skip_rest() discards
 * what is left, so the stream stands on a block boundary whenever a header is read. After an error
 * it may stand in the middle of a block, so reading cannot go on from there.
 */
#include "tar_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace kelvo::zip {
namespace {

constexpr std::size_t kBlockSize = 512;
// Extension headers (long names, pax records) allowed before one entry.
constexpr int kMaxExtensionsPerEntry = 4;

// The text ends at the first NUL or at the full width: a name filling all its 100 bytes has no
// terminator. The view points into the block and must not outlive it.
std::string_view field(const std::uint8_t* block, std::size_t offset, std::size_t length) {
  const char* start = reinterpret_cast<const char*>(block) + offset;
  return {start, ::strnlen(start, length)};
}

// Octal digits between optional spaces, or GNU base-256 when the high bit of
// the first byte is set.
std::optional<std::uint64_t> number(const std::uint8_t* block, std::size_t offset,
                                    std::size_t length) {
  // The octal field "0000644" with a closing NUL gives 420; the base-256 bytes 80 00 .. 01 00 give
  // 256.
  const std::uint8_t* bytes = block + offset;
  if ((bytes[0] & 0x80) != 0) {
    if ((bytes[0] & 0x40) != 0) return std::nullopt;  // negative
    std::uint64_t value = bytes[0] & 0x3F;
    for (std::size_t i = 1; i < length; ++i) {
      // Tested before the shift, since a value with any of its top eight bits set would lose them
      // without notice.
      if (value > (UINT64_MAX >> 8)) return std::nullopt;
      value = (value << 8) | bytes[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < length && bytes[i] == ' ') ++i;
  std::uint64_t value = 0;
  bool any = false;
  for (; i < length && bytes[i] >= '0' && bytes[i] <= '7'; ++i) {
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = (value << 3) | static_cast<std::uint64_t>(bytes[i] - '0');
    any = true;
  }
  // After the digits only spaces and NULs may follow, so "12x" is refused rather than read as 10.
  for (; i < length; ++i)
    if (bytes[i] != ' ' && bytes[i] != '\0') return std::nullopt;
  // A blank field is no number, not zero; callers that can do without the value choose their own
  // default.
  if (!any) return std::nullopt;
  return value;
}

// Archivers disagree on whether header bytes are summed signed; either passes.
bool checksum_matches(const std::uint8_t* block) {
  const auto recorded = number(block, 148, 8);
  if (!recorded) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    // The checksum field itself counts as eight spaces, because the sum is made before the field
    // is filled in. The two sums differ only for bytes from 0x80 up: 0xC3 adds 195 to one and -61
    // to the other.
    const std::uint8_t byte = (i >= 148 && i < 156) ? ' ' : block[i];
    unsigned_sum += byte;
    signed_sum += static_cast<std::int8_t>(byte);
  }
  return *recorded == unsigned_sum || static_cast<std::int64_t>(*recorded) == signed_sum;
}

// Has to be asked before the checksum: a zero block has an empty checksum field, which
// checksum_matches() refuses.
bool all_zero(const std::uint8_t* block) {
  return std::all_of(block, block + kBlockSize, [](std::uint8_t b) { return b == 0; });
}

// What the extension headers say about the next real entry. An unset field leaves the header's own
// value in force, and a later extension replaces what an earlier one set.
struct Overrides {
  std::optional<std::string> path;
  std::optional<std::string> link;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;
};

// "LENGTH key=value\n" records, LENGTH counting the whole record.
Expected<void, std::string> parse_pax(std::string_view data, Overrides& overrides) {
  while (!data.empty()) {
    std::size_t length = 0;
    const auto [end, fault] = std::from_chars(data.data(), data.data() + data.size(), length);
    // In "18 path=dir/a.txt\n" the number ends at offset 2 and the length 18 reaches just past the
    // newline. The length must leave room for the number, the space and the newline, or the
    // record's size below would wrap.
    if (fault != std::errc() || end == data.data() || *end != ' ' || length > data.size() ||
        length <= static_cast<std::size_t>(end - data.data()) + 1 || data[length - 1] != '\n')
      return Unexpected(std::string("malformed pax record"));
    const std::string_view record(end + 1, data.data() + length - 1 - (end + 1));
    // Split at the first equals sign, so a value may contain more of them. Keys not handled below
    // are passed over.
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) return Unexpected(std::string("malformed pax record"));
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") overrides.path = std::string(value);
    if (key == "linkpath") overrides.link = std::string(value);
    if (key == "size" || key == "mtime") {
      std::uint64_t parsed = 0;
      const char* last = value.data() + value.size();
      const auto [stop, bad] = std::from_chars(value.data(), last, parsed);
      // An mtime may carry a fraction; whole seconds are enough.
      if (bad != std::errc() || (stop != last && !(key == "mtime" && *stop == '.')))
        return Unexpected(std::string("malformed pax ") + std::string(key));
      if (key == "size") overrides.size = parsed;
      if (key == "mtime") overrides.mtime = static_cast<std::int64_t>(parsed);
    }
    data.remove_prefix(length);
  }
  return {};
}

std::string strip_trailing_nuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

// Every decompressed byte passes here, so the ratio holds for headers and
// skipped data as much as for what is written.
Expected<std::size_t, std::string> TarReader::pull(std::span<std::uint8_t> out) {
  KELVO_TRY(const std::size_t got, stream_.read(out));
  const std::uint64_t produced = stream_.decompressed_bytes();
  // The product of two 64-bit numbers fits in 128 bits, so a large limit cannot wrap it. With a
  // ratio of 100 and 2,000 compressed bytes taken, 200,000 bytes may come out; below the floor any
  // ratio passes.
  const unsigned __int128 allowed =
      static_cast<unsigned __int128>(stream_.compressed_bytes()) * limits_.max_ratio;
  if (produced > limits_.ratio_floor_bytes && produced > allowed)
    return Unexpected("the archive expands more than " + std::to_string(limits_.max_ratio) +
                      " times");
  return got;
}

Expected<void, std::string> TarReader::read_exact(std::uint8_t* out, std::size_t size) {
  // One pull may give fewer bytes than asked, so it repeats until the size is met; running dry
  // before that is an error.
  while (size > 0) {
    KELVO_TRY(const std::size_t got, pull({out, size}));
    if (got == 0) return Unexpected(std::string("unexpected end of the archive"));
    out += got;
    size -= got;
  }
  return {};
}

// Declared sizes are counted before their data is read: skipped data costs
// as much time as written data, and a header claiming too much is refused
// before its entry is written.
Expected<void, std::string> TarReader::start_data(std::uint64_t size) {
  // The size is compared with the room left instead of being added first, as a huge declared size
  // could wrap the sum.
  if (size > limits_.max_written_bytes - std::min(data_bytes_, limits_.max_written_bytes))
    return Unexpected("the entries hold more than " + std::to_string(limits_.max_written_bytes) +
                      " bytes of data");
  data_bytes_ += size;
  remaining_ = size;
  // A size of 1000 leaves 488 bytes in its last block and so 24 of padding; for 1024 the outer
  // remainder turns 512 into 0.
  padding_ = (kBlockSize - size % kBlockSize) % kBlockSize;
  return {};
}

// Reads and drops the data, since the stream only goes forward. Before the first entry both counts
// are zero and nothing is read.
Expected<void, std::string> TarReader::skip_rest() {
  std::array<std::uint8_t, 8192> scratch{};
  std::uint64_t left = remaining_ + padding_;
  while (left > 0) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, scratch.size()));
    KELVO_TRY(read_exact(scratch.data(), step));
    left -= step;
  }
  remaining_ = padding_ = 0;
  return {};
}

Expected<std::string, std::string> TarReader::read_extension(std::uint64_t size) {
  // Checked before the string is allocated, so a header cannot ask for more memory than the limit.
  if (size > limits_.max_extension_bytes)
    return Unexpected("an extended header of " + std::to_string(size) +
                      " bytes exceeds the limit of " + std::to_string(limits_.max_extension_bytes));
  KELVO_TRY(start_data(size));
  std::string data(static_cast<std::size_t>(size), '\0');
  KELVO_TRY(read_exact(reinterpret_cast<std::uint8_t*>(data.data()), data.size()));
  // The data was read around the remaining_ count, so that is cleared by hand and skip_rest()
  // drops only the padding.
  remaining_ = 0;
  KELVO_TRY(skip_rest());
  return data;
}

Expected<std::optional<TarEntry>, std::string> TarReader::next() {
  KELVO_TRY(skip_rest());
  Overrides overrides;
  for (int extensions = 0;; ++extensions) {
    Block block{};
    // A single pull tells a stream that ends here, giving 0, from one cut inside a header, which
    // read_exact() then reports.
    KELVO_TRY(const std::size_t first, pull(block));
    // A stream ending on a block boundary without the end blocks is accepted,
    // though not between an extended header and its entry.
    bool end = first == 0;
    if (!end) {
      KELVO_TRY(read_exact(block.data() + first, block.size() - first));
      end = all_zero(block.data());
    }
    if (end && extensions > 0)
      return Unexpected(std::string("an extended header without its entry"));
    if (end) return std::nullopt;
    if (!checksum_matches(block.data())) return Unexpected(std::string("bad header checksum"));
    const auto size = number(block.data(), 124, 12);
    // Fatal, unlike an unreadable mode or time, because the place of the next header depends on
    // the size.
    if (!size) return Unexpected(std::string("invalid size field"));

    const char type = static_cast<char>(block[156]);
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      if (extensions >= kMaxExtensionsPerEntry)
        return Unexpected(std::string("too many extended headers before one entry"));
      KELVO_TRY(std::string data, read_extension(*size));
      if (type == 'L') overrides.path = strip_trailing_nuls(std::move(data));
      if (type == 'K') overrides.link = strip_trailing_nuls(std::move(data));
      if (type == 'x') KELVO_TRY(parse_pax(data, overrides));
      continue;  // global records ('g') carry nothing this reader keeps
    }

    // Extension headers are not counted here; they have their own bound for each entry.
    if (++entries_ > limits_.max_entries)
      return Unexpected("more than " + std::to_string(limits_.max_entries) + " entries");
    TarEntry entry;
    entry.type = (type == '\0' || type == '7') ? '0' : type;
    const std::string_view magic = field(block.data(), 257, 6);
    const std::string_view prefix = field(block.data(), 345, 155);
    const std::string_view name = field(block.data(), 0, 100);
    // Only POSIX ustar keeps a name prefix there; GNU uses the space otherwise.
    const bool posix = magic == "ustar" && block[262] == '\0';
    entry.path = overrides.path.value_or(posix && !prefix.empty()
                                             ? std::string(prefix) + "/" + std::string(name)
                                             : std::string(name));
    entry.link = overrides.link.value_or(std::string(field(block.data(), 157, 100)));
    entry.mode = static_cast<std::uint32_t>(number(block.data(), 100, 8).value_or(0) & 07777);
    entry.mtime = overrides.mtime.value_or(
        static_cast<std::int64_t>(number(block.data(), 136, 12).value_or(0)));
    // A pax size also decides how much data is read or skipped, and so where the next header is
    // looked for.
    entry.size = overrides.size.value_or(*size);
    if (entry.path.empty()) return Unexpected(std::string("an entry without a name"));
    if (entry.path.size() > limits_.max_name_bytes || entry.link.size() > limits_.max_name_bytes)
      return Unexpected("a name longer than " + std::to_string(limits_.max_name_bytes) + " bytes");
    // Old archivers mark a directory only by the slash ending its name, and
    // GNU tar reads such a file entry as a directory.
    if (entry.type == '0' && entry.path.ends_with('/')) entry.type = '5';
    // Done for every type, so data declared by a directory or link is skipped too.
    KELVO_TRY(start_data(entry.size));
    return entry;
  }
}

// Fills the buffer unless the entry ends first: 1000 bytes read through a 512-byte buffer come as
// 512, 488, then 0. An empty buffer also gives 0.
Expected<std::size_t, std::string> TarReader::read(std::span<std::uint8_t> out) {
  const std::size_t step =
      static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, out.size()));
  if (step == 0) return 0;
  KELVO_TRY(read_exact(out.data(), step));
  remaining_ -= step;
  return step;
}

}  // namespace kelvo::zip
