/*
 * Assembles ZIP archives in memory from RawEntry values. The entry helpers fill in payload,
 * method, CRC and size; a test may then change any field before build_zip serialises the lot. That
 * runs in two passes over the entries, local records first and the central directory second, with
 * the offsets noted in the first pass used in the second. The end records follow, because they
 * state where the directory lies and how long it is. Fields are written as given, without a check
 * that they agree.
 */
#include "zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace kelvo::zip::testing {
namespace {

// ZIP numbers are little-endian: 0x031E goes out as 1E 03. Bits above the 16th are dropped, and
// the wider writers are built on this one, low half first.
void put16(std::string& out, std::uint64_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint64_t value) {
  put16(out, value & 0xFFFF);
  put16(out, (value >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, value & 0xFFFFFFFF);
  put32(out, value >> 32);
}

// In a 32-bit size or offset field this value tells a reader to take the real number from the
// ZIP64 data.
constexpr std::uint32_t kWide = 0xFFFFFFFF;

// The size counts only the fields, 8 bytes each: 16 for a local header's two, 24 for the central
// header's three. Readers tell the fields apart by order alone: uncompressed size, compressed
// size, offset.
std::string zip64_extra(const std::vector<std::uint64_t>& fields) {
  std::string extra;
  put16(extra, 0x0001);
  put16(extra, fields.size() * 8);
  for (const std::uint64_t field : fields) put64(extra, field);
  return extra;
}

}  // namespace

std::uint32_t crc32_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

RawEntry stored(std::string name, const std::string& content) {
  RawEntry entry;
  entry.name = std::move(name);
  entry.payload = content;
  entry.crc32 = crc32_of(content);
  entry.uncompressed_size = content.size();
  return entry;
}

RawEntry deflated(std::string name, const std::string& content) {
  z_stream stream{};
  // Negative window bits make zlib write a raw deflate stream, without its own header and
  // checksum, which is the form ZIP method 8 holds.
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives the worst-case size, so a single Z_FINISH call can reach Z_STREAM_END; the
  // string is then cut to the bytes really written.
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return precompressed(std::move(name), content, std::move(out), 8);
}

RawEntry directory(std::string name) {
  RawEntry entry = stored(std::move(name), "");
  // The upper 16 bits hold the Unix mode, here a directory with permissions 755, and 0x10 in the
  // low bits is the DOS directory attribute.
  entry.external_attributes = (040755u << 16) | 0x10;
  return entry;
}

RawEntry precompressed(std::string name, const std::string& content, std::string payload,
                       std::uint16_t method) {
  RawEntry entry;
  entry.name = std::move(name);
  entry.payload = std::move(payload);
  entry.method = method;
  entry.crc32 = crc32_of(content);
  entry.uncompressed_size = content.size();
  return entry;
}

// 30 is the fixed part of a local header, so the payload of "doc.json" starts 38 bytes after its
// record does.
std::uint64_t local_header_size(const std::string& name) { return 30 + name.size(); }

std::string build_zip(const std::vector<RawEntry>& entries, const ArchiveOptions& options) {
  std::string out;
  std::vector<std::uint64_t> offsets;
  for (const RawEntry& entry : entries) {
    const std::uint64_t compressed = entry.declared_compressed_size.value_or(entry.payload.size());
    // The offset is noted even though no record is written, which keeps offsets[i] matched to
    // entries[i] for the central directory. Two entries can share one record this way.
    if (entry.local_offset) {
      offsets.push_back(*entry.local_offset);
      continue;
    }
    offsets.push_back(out.size());
    const std::string extra =
        (entry.zip64 ? zip64_extra({entry.uncompressed_size, compressed}) : "") + entry.extra;
    put32(out, 0x04034b50);
    // The version needed to extract: 45 means 4.5, the first with ZIP64, and 20 means 2.0.
    put16(out, entry.zip64 ? 45 : 20);
    put16(out, entry.flags);
    put16(out, entry.method);
    put32(out, 0);  // time and date
    put32(out, entry.crc32);
    put32(out, entry.zip64 ? kWide : compressed);
    put32(out, entry.zip64 ? kWide : entry.uncompressed_size);
    put16(out, entry.name.size());
    put16(out, extra.size());
    out += entry.name;
    out += extra;
    out += entry.payload;
  }
  const std::uint64_t central_offset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& entry = entries[i];
    const std::uint64_t compressed = entry.declared_compressed_size.value_or(entry.payload.size());
    // Unlike the local header, the central one also moves the record's offset into the ZIP64
    // field.
    const std::string extra =
        (entry.zip64 ? zip64_extra({entry.uncompressed_size, compressed, offsets[i]}) : "") +
        entry.extra;
    put32(out, 0x02014b50);
    // The high byte 3 names Unix as the host, which makes readers take the upper half of the
    // external attributes as a file mode.
    put16(out, 0x031E);  // made on Unix
    put16(out, entry.zip64 ? 45 : 20);
    put16(out, entry.flags);
    put16(out, entry.method);
    put32(out, 0);
    put32(out, entry.crc32);
    put32(out, entry.zip64 ? kWide : compressed);
    put32(out, entry.zip64 ? kWide : entry.uncompressed_size);
    put16(out, entry.name.size());
    put16(out, extra.size());
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, entry.external_attributes);
    put32(out, entry.zip64 ? kWide : offsets[i]);
    out += entry.name;
    out += extra;
  }
  // Measured before any end record is appended, since those do not belong to the directory.
  const std::uint64_t central_size = out.size() - central_offset;
  if (options.zip64_end) {
    const std::uint64_t zip64_end_offset = out.size();
    put32(out, 0x06064b50);
    // The length of what follows in this record, without the signature and this field: 2*2 + 2*4 +
    // 4*8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, options.disk_number);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, central_size);
    put64(out, central_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, zip64_end_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  // With ZIP64 the classic fields are filled with ones, which sends readers to the ZIP64 record;
  // the disk number is then found only there.
  put16(out, options.zip64_end ? 0xFFFF : options.disk_number);
  put16(out, options.zip64_end ? 0xFFFF : 0);
  put16(out, options.zip64_end ? 0xFFFF : entries.size());
  put16(out, options.zip64_end ? 0xFFFF : entries.size());
  put32(out, options.zip64_end ? kWide : central_size);
  put32(out, options.zip64_end ? kWide : central_offset);
  put16(out, 0);
  return out;
}

}  // namespace kelvo::zip::testing
