/*
 * Reads limited pieces of an already opened file and returns them as text, or as raw bytes from
 * read_head. Everything goes through read_at, which uses pread and so neither needs nor moves the
 * descriptor's file position. The whole-head readers start at byte zero, while read_range_bounded
 * chooses a window, trims it with align_lines or align_utf8, and reports the byte offsets it kept
 * so that a caller can continue from the chunk's end.
 */
#include "bounded_read.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "kelvo/base/utf8.h"
#include "opened_file.h"

namespace kelvo::file_access {

namespace {

// Only this much of the head is searched for a NUL byte; one further on does not make the file
// binary.
constexpr std::size_t kBinaryProbeBytes = 8'192;

// Reads errno, so it must run before another call can overwrite it.
kelvo::AppError last_io_error() {
  return kelvo::AppError::io(std::error_code(errno, std::generic_category()));
}

// Reads into `out` from `offset` until `count` bytes or the end of the file,
// at most `chunk` bytes a call; interrupted reads are repeated.
kelvo::Expected<void, kelvo::AppError> read_at(int fd, std::uint64_t offset, std::uint64_t count,
                                               std::string& out,
                                               std::uint64_t chunk = kDefaultWindowBytes) {
  while (count > 0) {
    // The buffer grows by at most one chunk at a time, so a large `count` on a small file does not
    // allocate it all at once.
    const auto want = static_cast<std::size_t>(std::min(count, chunk));
    const auto old_size = out.size();
    out.resize(old_size + want);
    const ssize_t got = ::pread(fd, out.data() + old_size, want, static_cast<off_t>(offset));
    if (got < 0) {
      // Drops the zero-filled tail added for this call, so `out` holds only bytes that were really
      // read.
      out.resize(old_size);
      if (errno == EINTR) continue;
      return kelvo::Unexpected(last_io_error());
    }
    out.resize(old_size + static_cast<std::size_t>(got));
    // Reaching the end early is a success; the caller learns of it from the size of `out`.
    if (got == 0) break;
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::uint64_t>(got);
  }
  return {};
}

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The length a lead byte announces. ASCII, stray continuation bytes and bytes that cannot lead a
// valid sequence, such as C0 or F5, count as one.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool is_ascii(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    // memcpy because the text may not be aligned for a 64-bit load; byte order does not matter, as
    // the mask tests the top bit of all eight bytes.
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & kHighBits) return false;
  }
  for (; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}

// `count` bytes of `buffer` from `at` as text: ASCII is already well-formed
// and keeps the buffer; anything else is decoded with replacement.
std::string kept_text(std::string buffer, std::size_t at, std::size_t count) {
  const std::string_view kept = std::string_view(buffer).substr(at, count);
  if (!is_ascii(kept)) return kelvo::utf8::lossy(kept);
  // The tail is cut before the front, while `at + count` still refers to the original offsets: for
  // "x\nabc\nde" with at 2 and count 4, this leaves "x\nabc\n" and then "abc\n".
  buffer.resize(at + count);
  buffer.erase(0, at);
  return buffer;
}

}  // namespace

kelvo::Expected<std::string, kelvo::AppError> read_head(const OpenedFile& file,
                                                        std::uint64_t limit) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(limit, kDefaultWindowBytes)));
  if (auto read = read_at(file.fd(), 0, limit, bytes); !read)
    return kelvo::Unexpected(std::move(read).error());
  return bytes;
}

// A character cut in two by the limit is decoded with replacement, not dropped.
kelvo::Expected<std::string, kelvo::AppError> read_bounded(const OpenedFile& file,
                                                           std::uint64_t limit) {
  auto bytes = read_head(file, limit);
  if (!bytes) return bytes;
  return kelvo::utf8::lossy(*bytes);
}

// An inner nullopt means the file does not look like text; an empty file gives an empty string,
// and a failed read is an error.
kelvo::Expected<std::optional<std::string>, kelvo::AppError> read_text_bounded(
    const OpenedFile& file, std::uint64_t limit) {
  auto bytes = read_head(file, limit);
  if (!bytes) return kelvo::Unexpected(std::move(bytes).error());
  const std::string_view head(*bytes);
  if (head.empty()) return std::optional<std::string>(std::string());
  // A PDF opens with a plain ASCII header, so the NUL probe alone could take one for text.
  if (head.starts_with("%PDF")) return std::optional<std::string>();
  if (head.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos)
    return std::optional<std::string>();
  return std::optional<std::string>(kelvo::utf8::lossy(head));
}

// Returns the half-open range of the window without characters cut at either edge. For bytes A9 61
// C3, the leading continuation byte and the unfinished C3 go, giving {1, 2}.
std::pair<std::size_t, std::size_t> align_utf8(std::string_view window) {
  const std::size_t n = window.size();
  if (n == 0) return {0, 0};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(window[i]); };
  std::size_t a = 0;
  while (a < n && is_continuation(byte(a))) ++a;
  if (a == n) return {n, n};
  // Finds the last byte that starts a character; if none follows `a`, that is `a` itself.
  std::size_t j = a;
  for (std::size_t i = n - 1; i > a; --i) {
    if (!is_continuation(byte(i))) {
      j = i;
      break;
    }
  }
  const std::size_t b = n - j < sequence_length(byte(j)) ? j : n;
  return {a, b};
}

// Returns the range of whole lines; `previous` is the byte just before the window. For
// "lo\nabc\nde" in mid-file after an "l", the result is {3, 7}, which is "abc\n".
std::pair<std::size_t, std::size_t> align_lines(std::string_view window, std::uint64_t start,
                                                std::uint64_t read_end, std::uint64_t size,
                                                std::optional<char> previous) {
  const std::size_t n = window.size();
  std::size_t a = 0;
  if (start != 0 && previous != '\n') {
    const auto first = window.find('\n');
    a = first == std::string_view::npos ? n : first + 1;
  }
  std::size_t b = n;
  // A window that reaches the end of the file keeps its last line even without a newline.
  if (read_end < size) {
    const auto last = window.rfind('\n');
    b = last == std::string_view::npos ? 0 : last + 1;
  }
  // No whole line fits, as when one line is longer than the window. The empty range sits at the
  // window's end, so the chunk's start moves past it too.
  if (b <= a) return {n, n};
  return {a, b};
}

std::int64_t metadata_mtime_ms(const struct stat& info) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const auto seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  const auto nanos = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  if (seconds >= 0) {
    // The margin of 999 leaves room for the milliseconds added below, so the sum cannot overflow.
    if (seconds > (kMax - 999) / 1000) return kMax;
    return seconds * 1000 + nanos / 1'000'000;
  }
  // Before the epoch: the distance back is -seconds whole seconds less the
  // nanoseconds into the last one.
  const auto back_nanos = -nanos;  // <= 0
  const auto distance_seconds = -(seconds + (nanos > 0 ? 1 : 0));
  const auto distance_nanos = nanos > 0 ? 1'000'000'000 + back_nanos : 0;
  if (distance_seconds > (kMax - 999) / 1000) return -kMax;
  return -(distance_seconds * 1000 + distance_nanos / 1'000'000);
}

kelvo::Expected<FileChunk, kelvo::AppError> read_range_bounded(
    const OpenedFile& file, const FileReadRangeOptions& options) {
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(file.info().st_size, 0));
  const std::uint64_t limit =
      options.max_bytes ? std::min<std::uint64_t>(*options.max_bytes, kMaxExtensionReadBytes)
                        : kDefaultWindowBytes;
  const bool from_end = options.from_end.value_or(false);
  if (options.offset && from_end)
    return kelvo::Unexpected(
        kelvo::AppError::validation("offset and fromEnd cannot be used together"));
  // An offset past the end is cut to the size and yields an empty chunk with eof set. From the
  // end, a size of 1000 and a limit of 300 start at 700.
  std::uint64_t start = 0;
  if (options.offset)
    start = std::min(*options.offset, size);
  else if (from_end)
    start = size < limit ? 0 : size - limit;
  // Compared by subtraction because start + limit could wrap around.
  const std::uint64_t planned_end = start > std::numeric_limits<std::uint64_t>::max() - limit
                                        ? size
                                        : std::min(start + limit, size);

  // One read into one buffer: the window and, before it, the byte that
  // tells whether the window starts a line.
  const bool with_previous = start > 0 && planned_end > start;
  const std::uint64_t read_from = with_previous ? start - 1 : start;
  std::string window;
  const std::uint64_t count = planned_end - read_from;
  // `count` is also the chunk size, so the whole window is asked for in one call; short reads are
  // still continued.
  if (auto read = read_at(file.fd(), read_from, count, window, count); !read)
    return kelvo::Unexpected(std::move(read).error());
  std::optional<char> previous;
  std::size_t skip = 0;
  if (with_previous) {
    if (window.empty())
      return kelvo::Unexpected(kelvo::AppError::io("file shrank before the requested offset"));
    previous = window.front();
    skip = 1;
  }
  const std::string_view bytes = std::string_view(window).substr(skip);
  // The bytes really read, which may be fewer than planned; the offsets below build on this and
  // not on planned_end.
  const std::uint64_t n = bytes.size();
  const auto [a, b] = options.align.value_or(ReadAlign::Line) == ReadAlign::Line
                          ? align_lines(bytes, start, start + n, size, previous)
                          : align_utf8(bytes);
  FileChunk chunk;
  // `window` still holds the previous byte, so `skip` is added to the aligned start.
  chunk.text = kept_text(std::move(window), skip + a, b - a);
  // Offsets count raw file bytes. Decoding with replacement can change the text's length, so the
  // next offset must come from `end`, not from the text's size.
  chunk.start = start + a;
  // An empty range still ends after all bytes read, so a caller going on from `end` makes
  // progress. Otherwise the cut tail is left for the next read: start 100 with b at 40 ends at
  // 140.
  chunk.end = a == b ? start + n : start + b;
  chunk.size = size;
  chunk.mtime_ms = metadata_mtime_ms(file.info());
  chunk.eof = chunk.end >= chunk.size;
  return chunk;
}

}  // namespace kelvo::file_access
