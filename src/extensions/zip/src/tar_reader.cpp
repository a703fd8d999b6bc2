/*
 * Reads a tar archive from a forward-only stream, one entry at a time. A call to next discards
 * what is left of the previous entry, gathers extension headers into overrides and returns the
 * entry they belong to, or nothing at the end; read then delivers that entry's data. Both share
 * remaining_ and padding_, the data bytes and filler still ahead in the stream, and these must
 * stay exact or the next header is read from the wrong place. An entry's data is therefore
 * available only until next is called again.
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

// A value may fill its field with no NUL after it, so the search stops at the field's length.
std::string_view field(const std::uint8_t* block, std::size_t offset, std::size_t length) {
  const char* start = reinterpret_cast<const char*>(block) + offset;
  return {start, ::strnlen(start, length)};
}

// Octal digits between optional spaces, or GNU base-256 when the high bit of
// the first byte is set.
std::optional<std::uint64_t> number(const std::uint8_t* block, std::size_t offset,
                                    std::size_t length) {
  const std::uint8_t* bytes = block + offset;
  if ((bytes[0] & 0x80) != 0) {
    if ((bytes[0] & 0x40) != 0) return std::nullopt;  // negative
    // The marker and sign bits are masked off and the rest is read as a big-endian number: 0x80,
    // zeros, then 0x01 0x00 gives 256.
    std::uint64_t value = bytes[0] & 0x3F;
    for (std::size_t i = 1; i < length; ++i) {
      // Tested before the shift, which would otherwise push set bits out of the top and yield a
      // small, wrong number.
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
  for (; i < length; ++i)
    if (bytes[i] != ' ' && bytes[i] != '\0') return std::nullopt;
  // A field without digits is no number. That is fatal for a size, while mode and mtime fall back
  // to 0 in next.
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
    // The checksum field counts as eight spaces, as it did when the sum was made. The two sums
    // differ only for bytes above 127: 0xC3 adds 195 to one and -61 to the other.
    const std::uint8_t byte = (i >= 148 && i < 156) ? ' ' : block[i];
    unsigned_sum += byte;
    signed_sum += static_cast<std::int8_t>(byte);
  }
  return *recorded == unsigned_sum || static_cast<std::int64_t>(*recorded) == signed_sum;
}

bool all_zero(const std::uint8_t* block) {
  return std::all_of(block, block + kBlockSize, [](std::uint8_t b) { return b == 0; });
}

// Values from extension headers, which take precedence over the fields of the entry's own header.
// They live inside one call of next, so they apply to a single entry.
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
    // For "12 path=a/b\n", length is 12 and end points at the space after the digits. The record
    // is then the 8 characters between that space and the newline. A length that leaves no room
    // for a record, or runs past the data, is refused before it is used.
    const auto [end, fault] = std::from_chars(data.data(), data.data() + data.size(), length);
    if (fault != std::errc() || end == data.data() || *end != ' ' || length > data.size() ||
        length <= static_cast<std::size_t>(end - data.data()) + 1 || data[length - 1] != '\n')
      return Unexpected(std::string("malformed pax record"));
    const std::string_view record(end + 1, data.data() + length - 1 - (end + 1));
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
    // The length was checked to be larger than its own digits and the space, so every round makes
    // progress.
    data.remove_prefix(length);
  }
  return {};
}

// GNU long names are stored with a closing NUL that their size includes; left in, it would become
// part of the path.
std::string strip_trailing_nuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

Expected<void, std::string> TarReader::read_exact(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    // The stream may return fewer bytes than asked for; only 0 means that it has ended.
    KELVO_TRY(const std::size_t got, stream_.read({out, size}));
    if (got == 0) return Unexpected(std::string("unexpected end of the archive"));
    out += got;
    size -= got;
  }
  return {};
}

Expected<void, std::string> TarReader::skip_rest() {
  std::array<std::uint8_t, 8192> scratch{};
  // After 600 bytes of a 1000-byte entry have been read, 400 data bytes and 24 of padding are left
  // to discard.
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
  // Checked before the buffer is allocated, since the size comes straight from the archive.
  if (size > caps_.max_extension_bytes)
    return Unexpected("an extended header of " + std::to_string(size) +
                      " bytes exceeds the limit of " + std::to_string(caps_.max_extension_bytes));
  std::string data(static_cast<std::size_t>(size), '\0');
  KELVO_TRY(read_exact(reinterpret_cast<std::uint8_t*>(data.data()), data.size()));
  // The data has been consumed, so skip_rest must pass over the padding alone.
  remaining_ = 0;
  KELVO_TRY(skip_rest());
  return data;
}

Expected<std::optional<TarEntry>, std::string> TarReader::next() {
  KELVO_TRY(skip_rest());
  Overrides overrides;
  for (int extensions = 0;; ++extensions) {
    Block block{};
    KELVO_TRY(const std::size_t first, stream_.read(block));
    // A stream ending on a block boundary without the end blocks is accepted.
    if (first == 0) return std::nullopt;
    // A short first read is filled up to a whole block. Ending inside a header is an error, unlike
    // ending before one.
    KELVO_TRY(read_exact(block.data() + first, block.size() - first));
    // This has to come before the checksum test, which a zero block fails because its checksum
    // field holds no digits.
    if (all_zero(block.data())) return std::nullopt;
    if (!checksum_matches(block.data())) return Unexpected(std::string("bad header checksum"));
    const auto size = number(block.data(), 124, 12);
    if (!size) return Unexpected(std::string("invalid size field"));
    remaining_ = *size;
    // Data is filled up to whole blocks: 1000 bytes need 24 more, and the outer remainder turns
    // 512 into 0 for a size such as 1024.
    padding_ = (kBlockSize - *size % kBlockSize) % kBlockSize;

    const char type = static_cast<char>(block[156]);
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      // Four extension headers may precede an entry; the fifth is refused, so a run of them cannot
      // go on without end.
      if (extensions >= kMaxExtensionsPerEntry)
        return Unexpected(std::string("too many extended headers before one entry"));
      KELVO_TRY(std::string data, read_extension(*size));
      if (type == 'L') overrides.path = strip_trailing_nuls(std::move(data));
      if (type == 'K') overrides.link = strip_trailing_nuls(std::move(data));
      if (type == 'x') KELVO_TRY(parse_pax(data, overrides));
      continue;  // global records ('g') carry nothing this reader keeps
    }

    // Counts over the reader's whole life, and only real entries: extension headers have already
    // gone back to the top of the loop.
    if (++entries_ > caps_.max_entries)
      return Unexpected("more than " + std::to_string(caps_.max_entries) + " entries");
    TarEntry entry;
    // A NUL type is the old mark of a regular file and '7' a contiguous one; both are reported as
    // '0', so callers need to know just one.
    entry.type = (type == '\0' || type == '7') ? '0' : type;
    const std::string_view magic = field(block.data(), 257, 6);
    const std::string_view prefix = field(block.data(), 345, 155);
    const std::string_view name = field(block.data(), 0, 100);
    // Only POSIX ustar keeps a name prefix there; GNU uses the space otherwise.
    const bool posix = magic == "ustar" && block[262] == '\0';
    // An override wins; otherwise a prefix "a/b" and a name "c.txt" give "a/b/c.txt".
    entry.path = overrides.path.value_or(posix && !prefix.empty()
                                             ? std::string(prefix) + "/" + std::string(name)
                                             : std::string(name));
    entry.link = overrides.link.value_or(std::string(field(block.data(), 157, 100)));
    // Keeps the permission, setuid, setgid and sticky bits and drops file type bits: 0100644
    // becomes 0644.
    entry.mode = static_cast<std::uint32_t>(number(block.data(), 100, 8).value_or(0) & 07777);
    entry.mtime = overrides.mtime.value_or(
        static_cast<std::int64_t>(number(block.data(), 136, 12).value_or(0)));
    // A pax size replaces the header's, for instance when a file is too large for the octal field.
    // The padding must be worked out again with it, or skip_rest would stop off the block
    // boundary.
    if (overrides.size) {
      remaining_ = *overrides.size;
      padding_ = (kBlockSize - remaining_ % kBlockSize) % kBlockSize;
    }
    entry.size = remaining_;
    if (entry.path.empty()) return Unexpected(std::string("an entry without a name"));
    if (entry.path.size() > caps_.max_name_bytes || entry.link.size() > caps_.max_name_bytes)
      return Unexpected("a name longer than " + std::to_string(caps_.max_name_bytes) + " bytes");
    return entry;
  }
}

// Stops at the end of the entry's data and leaves the padding to next. The result is smaller than
// the buffer only when the entry runs out, and 0 means its end or an empty buffer. An archive that
// ends early gives an error, not a short read.
Expected<std::size_t, std::string> TarReader::read(std::span<std::uint8_t> out) {
  const std::size_t step =
      static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, out.size()));
  if (step == 0) return 0;
  KELVO_TRY(read_exact(out.data(), step));
  remaining_ -= step;
  return step;
}

}  // namespace kelvo::zip
