// Damaged tar.gz archives and archives past the caps: a clear Io error, no
// crash, no hang; and a quick mutation round over a small fixture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <random>

#include "kelvo/zip/extract.h"
#include "tar_fixtures.h"
#include "tools.h"

namespace kelvo::zip::testing {
namespace {

using ::testing::HasSubstr;

// One row of the table: the script pieces handed to make_tar_gz, and a part of the error text that
// shows which check stopped the extraction. The variant is the same Io for every row, so only the
// reason tells the failures apart.
struct DamagedArchive {
  const char* label;
  const char* entries;
  const char* damage;  // Python lines editing `raw`
  const char* format;
  const char* reason;
  // A row without limits runs under the defaults of ExtractLimits, which is where the 4096-byte
  // name cap expected by the 64 KiB rows comes from.
  ExtractLimits limits = {};
};

// GoogleTest builds a new fixture object for each row, so every archive and destination starts in
// its own directory.
class DamagedArchives : public ::testing::TestWithParam<DamagedArchive> {
 protected:
  TempDir work_;
};

// The damage happens before compression, so the gzip layer is intact here and the error has to
// come from the tar reader or from a cap.
TEST_P(DamagedArchives, FailWithAnIoError) {
  const DamagedArchive& c = GetParam();
  // A nonzero status means the Python lines themselves failed. Stopping here keeps a missing
  // archive from passing as the expected Io error.
  ASSERT_EQ(make_tar_gz(work_.path(), c.entries, c.damage, c.format), 0);
  const auto extracted = extract_tar_gz(work_ / "archive.tar.gz", work_ / "dest", c.limits);
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().variant(), AppError::Variant::Io);
  EXPECT_THAT(extracted.error().text(), HasSubstr(c.reason));
}

// Takes a pointer to member so that a table row can change one cap inline. The other caps keep
// their defaults, so they stay as they would be in ordinary use.
ExtractLimits limits_with(std::uint64_t ExtractLimits::*field, std::uint64_t value) {
  ExtractLimits limits;
  limits.*field = value;
  return limits;
}

// Holds 30 bytes of data, so the header fills bytes 0 to 511, the data 512 to 541 with padding up
// to 1024, and the closing zero blocks follow. The cuts count on this: 520 leaves 8 bytes of data,
// and 1024 + 100 leaves part of the next block.
constexpr const char* kFile = "add('file', data=b'0123456789' * 3)";

// Rows that edit the size field recompute the checksum, or they would stop at "bad header
// checksum"; 10**6 becomes 00003641100. The pax row needs no recomputing, since the header sum
// does not cover data: its length 160 becomes 999, more than the header holds. Cutting a pax
// fixture at 1024 keeps just the extended header and its one data block, so four copies before the
// whole archive put five in front of one entry. The 100000 headers shrink so well that the ratio
// cap is lifted to let the entry cap answer.
INSTANTIATE_TEST_SUITE_P(
    Archives, DamagedArchives,
    ::testing::Values(
        DamagedArchive{"BadChecksum", kFile, "raw[0] ^= 1", "GNU_FORMAT", "bad header checksum"},
        DamagedArchive{"SizePastTheEnd", kFile,
                       "raw[124:136] = b'%011o\\0' % 10**6\nheader_checksum(raw, 0)", "GNU_FORMAT",
                       "unexpected end of the archive"},
        DamagedArchive{"SizeNotANumber", kFile,
                       "raw[124:136] = b'12z4\\0\\0\\0\\0\\0\\0\\0\\0'\nheader_checksum(raw, 0)",
                       "USTAR_FORMAT", "invalid size field"},
        DamagedArchive{"CutInsideTheData", kFile, "raw = raw[:520]", "GNU_FORMAT",
                       "unexpected end of the archive"},
        DamagedArchive{"CutInsideAHeader", kFile, "raw = raw[:1024 + 100]", "GNU_FORMAT",
                       "unexpected end of the archive"},
        DamagedArchive{"MalformedPaxRecord", "add('p' * 150, data=b'x')",
                       "at = raw.find(b' path=')\nraw[at - 3:at] = b'999'", "PAX_FORMAT",
                       "malformed pax record"},
        DamagedArchive{"TooManyEntries", "add('a')\nadd('b')\nadd('c')", "", "GNU_FORMAT",
                       "more than 2 entries", limits_with(&ExtractLimits::max_entries, 2)},
        DamagedArchive{"TooManyBytes", kFile, "", "GNU_FORMAT", "more than 10 bytes",
                       limits_with(&ExtractLimits::max_written_bytes, 10)},
        DamagedArchive{"NameTooLong", "add('n' * 60)", "", "USTAR_FORMAT",
                       "a name longer than 50 bytes",
                       limits_with(&ExtractLimits::max_name_bytes, 50)},
        DamagedArchive{"LongNameHeaderTooLarge", "add('n' * 300)", "", "GNU_FORMAT",
                       "exceeds the limit of 100",
                       limits_with(&ExtractLimits::max_extension_bytes, 100)},
        DamagedArchive{"PaxHeaderTooLarge", "add('n' * 300)", "", "PAX_FORMAT",
                       "exceeds the limit of 100",
                       limits_with(&ExtractLimits::max_extension_bytes, 100)},
        DamagedArchive{"GnuLongName64KiB", "add('n' * 65536)", "", "GNU_FORMAT",
                       "a name longer than 4096 bytes"},
        DamagedArchive{"PaxPath64KiB", "add('n' * 65536)", "", "PAX_FORMAT",
                       "a name longer than 4096 bytes"},
        DamagedArchive{"ExtendedHeaderWithoutItsEntry", "add('p' * 150)", "raw = raw[:1024]",
                       "PAX_FORMAT", "an extended header without its entry"},
        DamagedArchive{"ExtendedHeaderBeforeTheEnd", "add('p' * 150)",
                       "raw = raw[:1024] + bytes(1024)", "PAX_FORMAT",
                       "an extended header without its entry"},
        DamagedArchive{"EndlessExtendedHeaders", "add('p' * 150, data=b'x')",
                       "raw = raw[:1024] * 4 + raw", "PAX_FORMAT",
                       "too many extended headers before one entry"},
        DamagedArchive{"HundredThousandEntries", "add('d/', tarfile.DIRTYPE)",
                       "raw = raw[:512] * 100000 + bytes(1024)", "USTAR_FORMAT",
                       "more than 20000 entries",
                       limits_with(&ExtractLimits::max_ratio, UINT64_MAX)}),
    [](const auto& info) { return std::string(info.param.label); });

// Data the reader skips costs as much as data it writes: it counts against
// the byte cap, and the whole stream is held to the ratio.
INSTANTIATE_TEST_SUITE_P(
    SkippedData, DamagedArchives,
    ::testing::Values(
        DamagedArchive{"LongNameData", "add('n' * 2000)", "", "GNU_FORMAT",
                       "the entries hold more than 1000 bytes of data",
                       limits_with(&ExtractLimits::max_written_bytes, 1000)},
        DamagedArchive{"PaxData", "add('n' * 2000)", "", "PAX_FORMAT",
                       "the entries hold more than 1000 bytes of data",
                       limits_with(&ExtractLimits::max_written_bytes, 1000)},
        DamagedArchive{"DataOfALinkEntry", "add('l', tarfile.SYMTYPE, link='x')",
                       "raw[124:136] = b'%011o\\0' % 4096\nheader_checksum(raw, 0)\n"
                       "raw[512:512] = bytes(4096)",
                       "USTAR_FORMAT", "the entries hold more than 1000 bytes of data",
                       limits_with(&ExtractLimits::max_written_bytes, 1000)},
        DamagedArchive{"WrittenDataPastTheRatio", "add('zeros', data=bytes(3 << 20))", "",
                       "GNU_FORMAT", "the archive expands more than 100 times",
                       limits_with(&ExtractLimits::max_ratio, 100)},
        DamagedArchive{"SkippedDataPastTheRatio", "add('d/', tarfile.DIRTYPE)",
                       "raw[124:136] = b'%011o\\0' % (3 << 20)\nheader_checksum(raw, 0)\n"
                       "raw[512:512] = bytes(3 << 20)",
                       "USTAR_FORMAT", "the archive expands more than 100 times",
                       limits_with(&ExtractLimits::max_ratio, 100)}),
    [](const auto& info) { return std::string(info.param.label); });

// Damage to the compressed file itself, after make_tar_gz has finished, so that the gzip layer is
// what reports the error.
struct DamagedFile {
  const char* label;
  long cut;  // > 0: bytes kept from the start; < 0: bytes removed from the end; 0: garbage
  const char* reason;
};

// Kept apart from DamagedArchives because its rows change the finished archive.tar.gz and share
// one set of entries.
class DamagedFiles : public ::testing::TestWithParam<DamagedFile> {
 protected:
  TempDir work_;
};

TEST_P(DamagedFiles, FailWithAnIoError) {
  // The data repeats only every 251 bytes, so the first stretch hardly compresses and the archive
  // stays longer than both cuts. An archive of 60 bytes or fewer would break the subtraction
  // below.
  ASSERT_EQ(
      make_tar_gz(work_.path(), "add('f', data=bytes((i * 7919) % 251 for i in range(20000)))"), 0);
  const std::string whole = read_file(work_ / "archive.tar.gz");
  const long cut = GetParam().cut;
  // A gzip header without extra fields takes 10 bytes and the trailer 8. Keeping 30 bytes
  // therefore stops early in the compressed data, and removing 60 takes the trailer and the last
  // 52 bytes before it.
  write_bytes(work_ / "archive.tar.gz",
              cut == 0  ? std::string("not gzip at all")
              : cut > 0 ? whole.substr(0, static_cast<std::size_t>(cut))
                        : whole.substr(0, whole.size() - static_cast<std::size_t>(-cut)));
  const auto extracted = extract_tar_gz(work_ / "archive.tar.gz", work_ / "dest");
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().variant(), AppError::Variant::Io);
  EXPECT_THAT(extracted.error().text(), HasSubstr(GetParam().reason));
}

// Zero stands for text without the gzip magic bytes, which has to be told apart from a stream that
// begins well and stops early.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFiles,
    ::testing::Values(DamagedFile{"NotGzip", 0, "invalid gzip data"},
                      DamagedFile{"CutAfterTheHeader", 30, "unexpected end of the gzip data"},
                      DamagedFile{"CutNearTheEnd", -60, "unexpected end of the gzip data"}),
    [](const auto& info) { return std::string(info.param.label); });

// The archive is never created, so the failure comes from opening it, with a message of its own
// and the same Io variant as damaged data.
TEST(TarArchive, MissingFileIsAnIoError) {
  TempDir work;
  const auto extracted = extract_tar_gz(work / "absent.tar.gz", work / "dest");
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().variant(), AppError::Variant::Io);
  EXPECT_THAT(extracted.error().text(), HasSubstr("Failed to open tar archive"));
}

// Compresses in memory, so the loops below can pack hundreds of altered tars without starting
// Python for each one.
std::string gzip(const std::string& bytes) {
  z_stream stream{};
  // A window of 15 bits is the largest; adding 16 makes zlib write a gzip header and trailer in
  // place of its own.
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is asked after the stream is set up, so it accounts for these settings. With that
  // much room a single deflate call with Z_FINISH can write the whole stream, and no loop is
  // needed.
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  // zlib declares next_in without const by default, though deflate only reads from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Drops the unused tail of the buffer; left in place, those zero bytes would follow the gzip
  // trailer in the file.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A fixture with long names, pax records and links cut every half block:
// each cut either ends cleanly between entries or fails as a short archive.
TEST(TarArchive, CutsAnywhereEndCleanlyOrFailAsShort) {
  // Both formats are cut because they store long names differently: GNU in a separate long-name
  // entry, pax as records in an extended header.
  for (const char* format : {"GNU_FORMAT", "PAX_FORMAT"}) {
    TempDir work;
    // The damage step changes nothing here. It is used to save the uncompressed tar, which the
    // loop then cuts and compresses itself.
    ASSERT_EQ(make_tar_gz(work.path(),
                          "add('dir/', tarfile.DIRTYPE)\n"
                          "add('dir/' + 'l' * 120, data=b'long' * 200)\n"
                          "add('dir/link', tarfile.SYMTYPE, link='../' + 'k' * 110)\n"
                          "add('hard', tarfile.LNKTYPE, link='dir/' + 'l' * 120)",
                          "open('seed.tar', 'wb').write(raw)", format),
              0);
    const std::string seed = read_file(work / "seed.tar");
    // Even multiples of 256 fall on a block boundary and odd ones in the middle of a block. The
    // loop begins with an empty archive and, when the size is a multiple of 256, ends with the
    // whole one.
    for (std::size_t cut = 0; cut <= seed.size(); cut += 256) {
      write_bytes(work / "archive.tar.gz", gzip(seed.substr(0, cut)));
      const auto extracted = extract_tar_gz(work / "archive.tar.gz", work / "dest");
      // Success is accepted at any cut, because an archive that ends between entries reads as
      // complete. Only the kind of failure is checked.
      if (!extracted) {
        EXPECT_EQ(extracted.error().variant(), AppError::Variant::Io);
        EXPECT_THAT(extracted.error().text(),
                    ::testing::AnyOf(HasSubstr("unexpected end of the archive"),
                                     HasSubstr("an extended header without its entry")))
            << format << " cut at " << cut;
      }
      // Each cut must start without the files of the one before, which could otherwise affect how
      // its entries land.
      std::filesystem::remove_all(work / "dest");
    }
  }
}

// Mutated modes may leave directories closed; open them so they can go.
void make_removable(const std::filesystem::path& directory) {
  ::chmod(directory.c_str(), 0700);
  // With an error code, a directory that is missing or cannot be opened gives an empty range
  // instead of an exception. Links are skipped below because chmod follows them and could change
  // something outside the tree.
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(directory, error))
    if (!item.is_symlink(error) && item.is_directory(error)) make_removable(item.path());
}

// Damaged headers (names, sizes, types, checksums recomputed or not) and
// cuts of a fixture with long names, pax records and links: every round ends,
// and nothing appears beside the destination.
TEST(TarArchive, MutatedFixturesNeverEscapeOrCrash) {
  TempDir work;
  ASSERT_EQ(make_tar_gz(work.path(),
                        "add('dir/', tarfile.DIRTYPE, mode=0o755)\n"
                        "add('dir/' + 'l' * 120, data=b'long')\n"
                        "add('dir/link', tarfile.SYMTYPE, link='../' + 'k' * 110)\n"
                        "add('hard', tarfile.LNKTYPE, link='dir/' + 'l' * 120)\n"
                        "add('dir/f', data=b'x' * 700, mode=0o4755)",
                        "open('seed.tar', 'wb').write(raw)", "PAX_FORMAT"),
            0);
  const std::string seed = read_file(work / "seed.tar");
  // The fixed seed gives the same mutations on every run, so the round number in a failure message
  // is enough to repeat it.
  std::mt19937_64 random(20261217);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = seed;
    // One to four changes per round, so that damage can also pile up in one archive.
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < steps; ++i) {
      // Drawn again for each step because an earlier cut may have shortened the bytes. The
      // remainder needs a size above zero, which the check at the end of the step ensures.
      const std::size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:
          bytes[at] = static_cast<char>(random());
          break;
        case 1:
          // Flips a single bit, for example turning '0' (0x30) into '1' (0x31), a smaller change
          // than a random byte.
          bytes[at] ^= static_cast<char>(1u << (random() % 8));
          break;
        case 2:
          // The position is always below the size, so this always shortens the archive, down to
          // nothing when it is 0.
          bytes.resize(at);
          break;
        default:
          bytes[(at / 512) * 512 + 124 + random() % 24] = static_cast<char>('0' + random() % 10);
      }
      // A cut to nothing starts again from the whole fixture, dropping the earlier changes of this
      // round.
      if (bytes.empty()) bytes = seed;
    }
    write_bytes(work / "archive.tar.gz", gzip(bytes));
    const std::filesystem::path destination = work / "dest";
    (void)extract_tar_gz(work / "archive.tar.gz", destination);
    // Whether the extraction succeeds does not matter here; what counts is which names lie next to
    // the destination afterwards.
    std::vector<std::string> beside;
    for (const auto& item : std::filesystem::directory_iterator(work.path()))
      beside.push_back(item.path().filename().string());
    // The match is exact in both directions: a stray file fails the round, and so does a missing
    // destination, even when the first header is already bad.
    EXPECT_THAT(beside, ::testing::UnorderedElementsAre("archive.tar.gz", "seed.tar",
                                                        "make_fixture.py", "dest"))
        << "round " << round;
    // Has to come before remove_all, which throws when it meets a directory it may not enter.
    make_removable(destination);
    std::filesystem::remove_all(destination);
  }
}

}  // namespace
}  // namespace kelvo::zip::testing
