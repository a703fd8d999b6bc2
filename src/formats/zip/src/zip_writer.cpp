/*
 * Writes a zip archive front to back to a file descriptor, without seeking. Each add() puts out a
 * local header and the deflated data and remembers the entry; finish() then writes the central
 * directory from those records and the end records after it. Contents are compressed before their
 * header is written, so sizes and checksum are already known. offset_ follows the bytes written
 * and supplies every position recorded, so finish() must come last, and once.
 */
#include "kelvo/zip/zip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "central_directory.h"

namespace kelvo::zip {
namespace {

constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// The largest value of a 16- or 32-bit field is the mark that the real one stands in a ZIP64
// record, so a value equal to it needs ZIP64 as well.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;

// Builds a record in little-endian order whatever the machine: u16(0x1234) appends 34 12. Higher
// bits are dropped silently, so callers limit the value first.
class Bytes {
 public:
  void u16(std::uint64_t v) {
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u32(std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void append(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  std::size_t size() const { return out_.size(); }
  std::span<const std::uint8_t> view() const { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

std::uint32_t field32(std::uint64_t v) {
  return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v);
}

Expected<std::vector<std::uint8_t>, std::string> deflate_whole(
    std::span<const std::uint8_t> content) {
  z_stream zs{};
  // Negative window bits give a raw deflate stream without zlib's header and trailer, as zip
  // entries need.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Unexpected(std::string("deflate could not start"));
  // Compressed straight into a buffer of the most it can take.
  std::vector<std::uint8_t> out(deflateBound(&zs, content.size()));
  std::size_t fed = 0;
  std::size_t written = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // zlib counts in uInt: large contents go in slices.
    if (zs.avail_in == 0 && fed < content.size()) {
      const std::size_t slice = std::min<std::size_t>(content.size() - fed, 1u << 30);
      zs.next_in = const_cast<Bytef*>(content.data() + fed);
      zs.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    // The bound normally suffices; growing here keeps the loop from calling deflate with no room
    // for ever.
    if (written == out.size()) out.resize(out.size() + 64 * 1024);
    const std::size_t room = std::min<std::size_t>(out.size() - written, 1u << 30);
    zs.next_out = out.data() + written;
    zs.avail_out = static_cast<uInt>(room);
    // Z_FINISH goes with the last slice and, as fed no longer changes, with every call after it,
    // as zlib requires. Empty content finishes on the first call and still yields a short valid
    // stream.
    status = ::deflate(&zs, fed == content.size() ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR only says that no progress was possible this time; the next round brings more
    // input or room.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      std::string message = zs.msg != nullptr ? zs.msg : "deflate failed";
      deflateEnd(&zs);
      return Unexpected(std::move(message));
    }
    written += room - zs.avail_out;
  }
  deflateEnd(&zs);
  // Held until the archive is written: keep only what the stream took.
  out.resize(written);
  out.shrink_to_fit();
  return out;
}

}  // namespace

Expected<void, std::string> ZipWriter::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, and a signal may interrupt it before any; both
    // continue from where it stopped.
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(std::string(std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  // Moved only when everything is out. After a failure some bytes may be in the file that offset_
  // does not count, so the archive cannot be continued.
  offset_ += bytes.size();
  return {};
}

// Uses no writer state, so entries can be compressed ahead and added later. The checksum covers
// the uncompressed content and is taken in slices because zlib counts in uInt.
Expected<DeflatedEntry, std::string> deflate_entry(std::span<const std::uint8_t> content) {
  auto compressed = deflate_whole(content);
  if (!compressed) return Unexpected(std::move(compressed).error());
  uLong crc = ::crc32(0, nullptr, 0);
  for (std::size_t at = 0; at < content.size();) {
    const std::size_t slice = std::min<std::size_t>(content.size() - at, 1u << 30);
    crc = ::crc32(crc, content.data() + at, static_cast<uInt>(slice));
    at += slice;
  }
  return DeflatedEntry{static_cast<std::uint32_t>(crc), content.size(), std::move(*compressed)};
}

Expected<DeflatedEntry, std::string> deflate_entry(std::string_view content) {
  return deflate_entry(
      std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

Expected<void, std::string> ZipWriter::add(std::string_view name, std::string_view content) {
  return add(name,
             std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

Expected<void, std::string> ZipWriter::add(std::string_view name,
                                           std::span<const std::uint8_t> content) {
  // Checked before compressing, to spare the work for a name that cannot be stored. The overload
  // below checks again for callers who bring a compressed entry.
  if (name.size() > kMax16) return Unexpected(std::string("entry name is longer than 65535 bytes"));
  auto deflated = deflate_entry(content);
  if (!deflated) return Unexpected(std::move(deflated).error());
  return add(name, *deflated);
}

Expected<void, std::string> ZipWriter::add(std::string_view name, const DeflatedEntry& deflated) {
  if (name.size() > kMax16) return Unexpected(std::string("entry name is longer than 65535 bytes"));
  // offset_ is taken before the header is written, so it is where this local header starts.
  Written entry{std::string(name), deflated.crc32, deflated.compressed.size(),
                deflated.uncompressed_size, offset_};
  // A local header gives both sizes or neither in its ZIP64 field.
  const bool wide = entry.compressed_size >= kMax32 || entry.uncompressed_size >= kMax32;

  Bytes header;
  header.u32(kLocalSignature);
  header.u16(wide ? kVersionZip64 : kVersionDeflate);
  header.u16(kFlagUtf8Name);
  header.u16(kMethodDeflate);
  header.u16(0);  // time
  header.u16(0);  // date
  header.u32(entry.crc32);
  header.u32(wide ? kMax32 : entry.compressed_size);
  header.u32(wide ? kMax32 : entry.uncompressed_size);
  header.u16(name.size());
  // Two bytes of id, two of length and two 8-byte sizes make 20; the length written inside the
  // field, 16, leaves out the first four.
  header.u16(wide ? 20 : 0);
  header.text(name);
  if (wide) {
    header.u16(kZip64ExtraId);
    header.u16(16);
    header.u64(entry.uncompressed_size);
    header.u64(entry.compressed_size);
  }
  if (auto done = write(header.view()); !done) return done;
  if (auto done = write(deflated.compressed); !done) return done;
  // Recorded only after header and data are written, so the directory never lists an entry whose
  // write failed.
  entries_.push_back(std::move(entry));
  return {};
}

Expected<void, std::string> ZipWriter::finish() {
  const std::uint64_t directory_offset = offset_;
  for (const Written& entry : entries_) {
    // Unlike the local header, this field holds only the values whose 32-bit place is full, in
    // this fixed order. With 5 GiB deflated to 1 MiB near the start of the file, it holds the
    // uncompressed size alone: 8 bytes, or 12 with id and length.
    Bytes extra;
    if (entry.uncompressed_size >= kMax32) extra.u64(entry.uncompressed_size);
    if (entry.compressed_size >= kMax32) extra.u64(entry.compressed_size);
    if (entry.local_header_offset >= kMax32) extra.u64(entry.local_header_offset);
    const bool wide = extra.size() > 0;
    Bytes record;
    record.u32(kCentralSignature);
    record.u16(wide ? kVersionZip64 : kVersionDeflate);  // made by: MS-DOS, no attributes
    record.u16(wide ? kVersionZip64 : kVersionDeflate);
    record.u16(kFlagUtf8Name);
    record.u16(kMethodDeflate);
    record.u16(0);
    record.u16(0);
    record.u32(entry.crc32);
    record.u32(field32(entry.compressed_size));
    record.u32(field32(entry.uncompressed_size));
    record.u16(entry.name.size());
    record.u16(wide ? extra.size() + 4 : 0);
    record.u16(0);  // comment
    record.u16(0);  // disk
    record.u16(0);  // internal attributes
    record.u32(0);  // external attributes
    record.u32(field32(entry.local_header_offset));
    record.text(entry.name);
    if (wide) {
      record.u16(kZip64ExtraId);
      record.u16(extra.size());
      record.append(extra.view());
    }
    if (auto done = write(record.view()); !done) return done;
  }
  // Taken before the end records are written, so it covers the directory records alone.
  const std::uint64_t directory_size = offset_ - directory_offset;
  const std::uint64_t count = entries_.size();
  const bool wide = count >= kMax16 || directory_size >= kMax32 || directory_offset >= kMax32;
  Bytes end;
  if (wide) {
    // Nothing in end is written yet, so offset_ is where the ZIP64 end record will start; the
    // locator below points back to it.
    const std::uint64_t zip64_end_offset = offset_;
    end.u32(kZip64EndSignature);
    // Counts the bytes of this record after the size field itself: 2+2+4+4 and four times 8.
    end.u64(44);
    end.u16(kVersionZip64);
    end.u16(kVersionZip64);
    end.u32(0);
    end.u32(0);
    end.u64(count);
    end.u64(count);
    end.u64(directory_size);
    end.u64(directory_offset);
    end.u32(kZip64LocatorSignature);
    end.u32(0);
    end.u64(zip64_end_offset);
    end.u32(1);
  }
  end.u32(kEndSignature);
  end.u16(0);
  end.u16(0);
  // With 70,000 entries this holds 65535 and the real count stands in the ZIP64 record. Sizes and
  // offsets that fit keep their real value here even then.
  end.u16(count >= kMax16 ? kMax16 : count);
  end.u16(count >= kMax16 ? kMax16 : count);
  end.u32(field32(directory_size));
  end.u32(field32(directory_offset));
  end.u16(0);  // comment
  return write(end.view());
}

}  // namespace kelvo::zip
