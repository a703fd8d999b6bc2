// The writer's archives as Python's zipfile, unzip and zipinfo read them; the
// in-memory reader on archives from real archivers and from the builder.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kelvo/zip/zip_reader.h"
#include "kelvo/zip/zip_writer.h"
#include "tools.h"
#include "zip_builder.h"

namespace kelvo::zip::testing {
namespace {

struct Entry {
  std::string name, content;
};

// Returns void because the ASSERT macros leave the function with a bare return. A failure here
// marks the test as failed but does not stop the caller. The caller's descriptor handling is all
// here: finish() has to run while the file is still open.
void write_archive(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ZipWriter writer(fd);
  for (const Entry& e : entries) ASSERT_TRUE(writer.add(e.name, e.content));
  ASSERT_TRUE(writer.finish());
  ::close(fd);
}

// Uses EXPECT, not ASSERT, since it returns a value. An archive that does not open gives an empty
// vector and an unreadable entry is left out, so callers check the size before they index into the
// result.
std::vector<Entry> read_all(const std::filesystem::path& path) {
  auto archive = ZipArchive::open(path, 1'000'000);
  EXPECT_TRUE(archive) << (archive ? "" : archive.error().reason);
  std::vector<Entry> out;
  if (!archive) return out;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto name = archive->name_text(i);
    auto data = archive->read_whole(i);
    EXPECT_TRUE(name && data) << i;
    if (name && data) out.push_back({*name, *data});
  }
  return out;
}

TEST(ZipWriter, PythonUnzipAndZipinfoReadWhatItWrites) {
  TempDir work;
  // One entry of 500,000 bytes with both extremes: noise that deflate can hardly shrink, then a
  // long run of one letter that it shrinks to almost nothing.
  const std::string big = noise(300'000, 3) + std::string(200'000, 'a');
  write_archive(work / "out.zip", {{"manifest.json", "{\"a\": 1}"},
                                   {"sn\xC3\xAFppets.json", "[]"},
                                   {"empty", ""},
                                   {"assets/big.bin", big}});
  write_bytes(work / "big.bin", big);
  // A failed assert makes Python exit with 1, which run_python passes on. Flag 0x800 is bit 11,
  // which marks names as UTF-8, and a zero DOS date reads back as year 1980, month 0, day 0. The
  // last loop unpacks the 30 fixed bytes of a local header (4 + 5*2 + 3*4 + 2*2) and demands the
  // same CRC and sizes there as in the central directory.
  const std::string script = R"(import struct, zipfile
z = zipfile.ZipFile('out.zip')
assert z.testzip() is None
infos = z.infolist()
assert [i.filename for i in infos] == ['manifest.json', 'sn\u00efppets.json', 'empty', 'assets/big.bin'], infos
for i in infos:
    assert i.compress_type == 8 and i.flag_bits == 0x800, (i.filename, i.flag_bits)
    assert i.date_time == (1980, 0, 0, 0, 0, 0) and i.external_attr == 0 and i.internal_attr == 0
    assert i.extra == b'' and i.comment == b''
assert z.read('assets/big.bin') == open('big.bin', 'rb').read()
assert z.read('manifest.json') == b'{"a": 1}'
assert z.comment == b''
raw = open('out.zip', 'rb').read()
for i in infos:
    sig, need, flags, method, t, d, crc, csize, usize, nlen, xlen = struct.unpack('<IHHHHHIIIHH', raw[i.header_offset:i.header_offset + 30])
    assert sig == 0x04034b50 and flags == 0x800 and method == 8 and t == 0 and d == 0 and xlen == 0
    assert (crc, csize, usize) == (i.CRC, i.compress_size, i.file_size), i.filename
)";
  ASSERT_EQ(run_python(work.path(), script), 0);
  EXPECT_EQ(run_in(work.path(), "unzip -tq out.zip >/dev/null"), 0);
  // The status of a pipeline is that of its last command, so 0 means grep found the line.
  EXPECT_EQ(run_in(work.path(), "zipinfo -v out.zip | grep -q 'compression method:.*deflated'"), 0);
  EXPECT_EQ(read_all(work / "out.zip").size(), 4u);
}

// The classic end record counts entries in 16 bits, so 65,535 is its ceiling and 70,000 entries
// need the ZIP64 records.
TEST(ZipWriter, MoreThan65535EntriesGetZip64EndRecords) {
  TempDir work;
  std::vector<Entry> entries;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 70'000; ++i) entries.push_back({"c" + std::to_string(i) + ".json", "{}"});
#pragma GCC diagnostic pop
  write_archive(work / "many.zip", entries);
  // The ZIP64 end record (56 bytes), its locator (20) and the classic end record (22) take 98
  // bytes together, so the last 200 bytes of the file are enough to find both signatures.
  const std::string script = R"(import zipfile
z = zipfile.ZipFile('many.zip')
names = z.namelist()
assert len(names) == 70000 and names[69999] == 'c69999.json'
assert z.read('c12345.json') == b'{}'
raw = open('many.zip', 'rb').read()
assert b'PK\x06\x06' in raw[-200:] and b'PK\x06\x07' in raw[-200:]
)";
  EXPECT_EQ(run_python(work.path(), script), 0);
  const auto back = read_all(work / "many.zip");
  ASSERT_EQ(back.size(), 70'000u);
  EXPECT_EQ(back[69'999].name, "c69999.json");
}

TEST(ZipArchiveReader, ReadsEveryMethodRealArchiversWrite) {
  TempDir work;
  write_bytes(work / "src/doc.json", "{\"k\": \"" + std::string(100'000, 'v') + "\"}");
  const std::string expected = read_file(work / "src/doc.json");
  struct Case {
    const char* label;
    std::string command;
  };
  // The commands run inside src and write one level up, so the entry is named plain doc.json and
  // the archive stays out of the directory being packed. The zip64 case uses -fz to force ZIP64
  // fields on a file far too small to need them.
  const std::vector<Case> cases = {
      {"stored",
       "python3 -c \"import zipfile; "
       "zipfile.ZipFile('../a.zip','w',zipfile.ZIP_STORED).write('doc.json')\""},
      {"deflate",
       "python3 -c \"import zipfile; "
       "zipfile.ZipFile('../a.zip','w',zipfile.ZIP_DEFLATED).write('doc.json')\""},
      {"bzip2",
       "python3 -c \"import zipfile; "
       "zipfile.ZipFile('../a.zip','w',zipfile.ZIP_BZIP2).write('doc.json')\""},
      {"lzma",
       "python3 -c \"import zipfile; "
       "zipfile.ZipFile('../a.zip','w',zipfile.ZIP_LZMA).write('doc.json')\""},
      {"deflate64", "7zz a -tzip -mm=Deflate64 ../a.zip doc.json >/dev/null"},
      {"zip64", "zip -q -fz ../a.zip doc.json"},
  };
  for (const Case& c : cases) {
    // zip and 7zz update an archive that already exists, so the previous one is removed to let
    // each case start from nothing.
    std::filesystem::remove(work / "a.zip");
    ASSERT_EQ(run_in(work / "src", c.command), 0) << c.label;
    const auto back = read_all(work / "a.zip");
    ASSERT_EQ(back.size(), 1u) << c.label;
    EXPECT_EQ(back[0].name, "doc.json") << c.label;
    EXPECT_EQ(back[0].content, expected) << c.label;
  }
  // For methods 93 and 95 the command-line tool makes the compressed stream and the builder wraps
  // it unchanged; CRC and size still come from the plain text.
  for (const auto& [tool, method] : {std::pair{"zstd -q -c", 93}, std::pair{"xz -q -c", 95}}) {
    ASSERT_EQ(run_in(work / "src", std::string(tool) + " doc.json > ../packed"), 0);
    write_bytes(work / "b.zip",
                build_zip({precompressed("doc.json", expected, read_file(work / "packed"),
                                         static_cast<std::uint16_t>(method))}));
    const auto back = read_all(work / "b.zip");
    ASSERT_EQ(back.size(), 1u) << tool;
    EXPECT_EQ(back[0].content, expected) << tool;
  }
}

// Builds the Info-ZIP Unicode Path field: id 0x7075 with its low byte first, a 16-bit size,
// version 1, the CRC-32 of the name in the header, then the UTF-8 name. For "plain" and a six-byte
// replacement the size is 1 + 4 + 6 = 11, written as 0B 00. The CRC ties the field to the header
// name it was made for.
std::string unicode_path_extra(const std::string& stored, const std::string& name) {
  std::string field;
  field += '\x01';
  const std::uint32_t crc = crc32_of(stored);
  for (int i = 0; i < 4; ++i) field += static_cast<char>(crc >> (8 * i));
  field += name;
  std::string extra = "\x75\x70";
  extra += static_cast<char>(field.size() & 0xFF);
  extra += static_cast<char>(field.size() >> 8);
  return extra + field;
}

TEST(ZipArchiveReader, NamesAsTextInTheirOrder) {
  TempDir work;
  RawEntry flagged = stored("caf\xC3\xA9", "1");
  flagged.flags = 1u << 11;
  // In UTF-8 the byte E9 opens a three-byte sequence, and nothing follows it here, so the flag
  // promises text that the name does not hold.
  RawEntry bad_flagged = stored("caf\xE9", "2");
  bad_flagged.flags = 1u << 11;
  RawEntry ascii_with_path = stored("plain", "3");
  ascii_with_path.extra = unicode_path_extra("plain", "pl\xC3\xA4in");
  // The CRC is taken over "different" while the header says "other". The mismatch marks the field
  // as out of date, and the header name is expected.
  RawEntry stale_path = stored("other", "4");
  stale_path.extra = unicode_path_extra("different", "ignored");
  RawEntry latin1 = stored("na\xEFve", "5");
  write_bytes(work / "names.zip",
              build_zip({flagged, bad_flagged, ascii_with_path, stale_path, latin1}));
  auto archive = ZipArchive::open(work / "names.zip", 100);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->name_text(0).value(), "caf\xC3\xA9");
  EXPECT_FALSE(archive->name_text(1));
  EXPECT_EQ(archive->name_text(2).value(), "pl\xC3\xA4in");
  EXPECT_EQ(archive->name_text(3).value(), "other");
  ASSERT_FALSE(archive->name_text(4));
  EXPECT_EQ(archive->name_text(4).error(), "attempted to convert non-UTF8 bytes to a string/str");
}

// Damage to an entry's data shows only when that entry is read, so bad.zip has to open; the split
// and absent archives must fail at open.
TEST(ZipArchiveReader, RefusesWhatItCannotTrust) {
  TempDir work;
  RawEntry corrupt = deflated("doc.json", "{\"a\": 1}");
  // The builder writes this value into both headers, so they agree with each other and only a CRC
  // over the unpacked data can show the difference.
  corrupt.crc32 ^= 1;
  // The data unpacks to 10 bytes while both headers declare 4.
  RawEntry longer = deflated("long.json", "0123456789");
  longer.uncompressed_size = 4;
  write_bytes(work / "bad.zip", build_zip({corrupt, longer}));
  auto archive = ZipArchive::open(work / "bad.zip", 100);
  ASSERT_TRUE(archive);
  auto crc = archive->read_whole(0);
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().stage, ZipArchive::ReadStage::Data);
  EXPECT_NE(crc.error().reason.find("CRC-32"), std::string::npos);
  EXPECT_FALSE(archive->read_whole(1));

  // Noise is needed for the split: 200,000 bytes that hardly shrink fill more than three pieces of
  // 65,536 bytes, while compressible text could fit in one.
  write_bytes(work / "src/doc.json", noise(200'000, 1));
  ASSERT_EQ(run_in(work / "src", "zip -q -s 64k ../split.zip doc.json"), 0);
  auto split = ZipArchive::open(work / "split.zip", 100);
  ASSERT_FALSE(split);
  EXPECT_NE(split.error().reason.find("spanned or split"), std::string::npos);

  auto missing = ZipArchive::open(work / "absent.zip", 100);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().system);
}

}  // namespace
}  // namespace kelvo::zip::testing
