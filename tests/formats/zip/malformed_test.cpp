// Damaged and malformed archives: every one gives an error, none crashes,
// hangs or writes outside the destination.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "archive_file.h"
#include "central_directory.h"
#include "decoders.h"
#include "kelvo/zip/extract.h"
#include "memory_input.h"
#include "tools.h"
#include "zip_builder.h"

namespace kelvo::zip::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Mixes the kinds of entry that take different paths: a directory, a stored file, text that
// repeats every 17 lines and so compresses well, and noise that hardly compresses at all.
std::string sample_archive() {
  std::string script;
  for (int i = 0; i < 300; ++i) script += "line " + std::to_string(i % 17) + "\n";
  return build_zip({directory("dist/"), deflated("dist/app.js", script),
                    stored("manifest.json", R"({"name":"x"})"),
                    deflated("noise.bin", noise(200, 3))});
}

// Writes the value low byte first. There is no bounds check, so at + 4 must not exceed the length.
void put32_at(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

class Malformed : public ::testing::Test {
 protected:
  Expected<void, AppError> extract(const std::string& bytes) {
    // Clears what the last call extracted, so the emptiness checks in loops see only the current
    // archive's effect.
    std::filesystem::remove_all(destination());
    write_bytes(archive(), bytes);
    return extract_zip(archive(), destination());
  }
  std::filesystem::path archive() const { return root_ / "package.kelvo"; }
  std::filesystem::path destination() const { return root_ / "dest"; }
  std::string archive_prefix() const {
    return "Failed to read zip archive \"" + archive().string() + "\": ";
  }

  TempDir root_;
};

TEST_F(Malformed, ArchivesCutAnywhereAreRefusedWhole) {
  const std::string whole = sample_archive();
  // Proves that the uncut archive extracts, so the refusals below are due to the cuts alone.
  ASSERT_TRUE(extract(whole));
  // Tries each shorter length, from the empty file to one missing only its last byte. The end
  // record closes the archive, so each cut damages or removes it, and the error must come before
  // an entry is written.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const auto extracted = extract(whole.substr(0, size));
    ASSERT_FALSE(extracted) << size;
    EXPECT_THAT(extracted.error().text(), StartsWith(archive_prefix())) << size;
    EXPECT_TRUE(std::filesystem::is_empty(destination())) << size;
  }
}

TEST_F(Malformed, NotAZipLeavesTheEmptyDestination) {
  const auto extracted = extract("this is a plain text file, not an archive");
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().variant(), AppError::Variant::Extension);
  EXPECT_THAT(extracted.error().text(), StartsWith(archive_prefix()));
  EXPECT_TRUE(std::filesystem::is_directory(destination()));

  // A file that cannot be opened is an I/O error, while one that opens but is no archive is an
  // extension error.
  const auto missing = extract_zip(root_ / "missing.kelvo", destination());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().variant(), AppError::Variant::Io);
}

TEST_F(Malformed, SpannedArchivesAreRefused) {
  const std::vector<RawEntry> entries = {stored("a.txt", "a")};
  // The disk number is set once with the plain end record alone and once with a zip64 end record
  // as well; both must give the same message.
  for (const ArchiveOptions& options :
       {ArchiveOptions{.disk_number = 1}, ArchiveOptions{.zip64_end = true, .disk_number = 1}}) {
    const auto extracted = extract(build_zip(entries, options));
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error().text(),
              archive_prefix() + "spanned or split archives are not supported");
  }
  const auto split = extract("PK\x07\x08" + build_zip(entries));
  ASSERT_FALSE(split);
  EXPECT_THAT(split.error().text(), HasSubstr("spanned or split"));
}

// Offsets and sizes pointing past the data: patched into a sound archive.
TEST_F(Malformed, OffsetsAndSizesOutsideTheArchiveAreRefused) {
  const RawEntry entry = stored("a.txt", "hello");
  const std::string sound = build_zip({entry});
  // The end record is 22 bytes long when the archive has no comment. The central directory starts
  // after the one local header and the five bytes of "hello".
  const std::size_t end = sound.size() - 22;
  const std::size_t central = local_header_size("a.txt") + 5;
  struct Patch {
    std::size_t at;
    std::uint32_t value;
    const char* message;
  };
  // The patches hit the central directory's offset, its size, its two 16-bit entry counts (hence
  // 40 in both halves), and then the entry's local header offset and compressed size. The
  // directory really holds 51 bytes, while 40 entries need at least 40 * 46 = 1840. No value is
  // 0xFFFFFFFF, because ZIP reserves that to send the reader to the zip64 fields.
  const Patch patches[] = {
      {end + 16, 0xFFFFFF00, "central directory lies outside the archive"},
      {end + 12, 0x7FFFFFFF, "central directory lies outside the archive"},
      {end + 8, 40 | (40 << 16), "central directory is too small for its entry count"},
      {central + 42, 0x00FFFFFF, "Failed to get reader for zip entry index 0: local header lies"},
      {central + 20, 0xFFFFFFF0, "stored with differing sizes"},
  };
  for (const Patch& patch : patches) {
    std::string bytes = sound;
    put32_at(bytes, patch.at, patch.value);
    const auto extracted = extract(bytes);
    ASSERT_FALSE(extracted) << patch.message;
    EXPECT_THAT(extracted.error().text(), HasSubstr(patch.message));
  }

  RawEntry overflowing = deflated("a.txt", "hello");
  overflowing.zip64 = true;
  // Adding this size to a data start s would wrap around to s - 1, which looks like a valid end,
  // so the bounds check must not rely on the plain sum.
  overflowing.declared_compressed_size = UINT64_MAX;
  const auto extracted = extract(build_zip({overflowing}));
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().text(),
            "Failed to get reader for zip entry index 0: entry data runs past the archive data");
}

TEST_F(Malformed, LocalHeadersMustAgreeWithTheCentralDirectory) {
  const std::string sound = build_zip({stored("a.txt", "hello")});
  struct Patch {
    std::size_t at;
    char value;
  };
  // The local header is at offset 0, so the patches change its signature, its method from stored
  // to deflated, a byte of its CRC and the first letter of its name. The central directory keeps
  // the original values, so each patch creates one disagreement.
  for (const Patch patch : {Patch{0, 'X'}, Patch{8, 8}, Patch{14, 1}, Patch{30, 'b'}}) {
    std::string bytes = sound;
    bytes[patch.at] = patch.value;
    const auto extracted = extract(bytes);
    ASSERT_FALSE(extracted) << patch.at;
    EXPECT_THAT(extracted.error().text(),
                StartsWith("Failed to get reader for zip entry index 0: "));
  }
}

// Random damage to a sound archive: whatever happens, the call returns and
// nothing lands outside the destination.
TEST_F(Malformed, MutatedArchivesNeverEscapeOrCrash) {
  const std::string sound = sample_archive();
  // The fixed seed makes a failure repeatable, and the round number in the message tells which
  // case it was.
  std::mt19937 random(2024);
  for (int round = 0; round < 600; ++round) {
    std::string bytes = sound;
    const int flips = 1 + static_cast<int>(random() % 4);
    // A new byte may equal the old one or fall where it does no harm, so extraction may also
    // succeed and its result is not checked.
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
    (void)extract(bytes);
    for (const auto& item : std::filesystem::directory_iterator(root_.path())) {
      const std::string name = item.path().filename().string();
      ASSERT_TRUE(name == "dest" || name == "package.kelvo") << name << " in round " << round;
    }
  }
}

// Every decoder, fed noise or damaged data, ends with output or an error.
TEST(Decoders, NoiseEndsInBoundedTime) {
  std::mt19937 random(99);
  for (const std::uint16_t method : {8, 9, 12, 14, 93, 95}) {
    for (int round = 0; round < 200; ++round) {
      const std::string input = noise(1 + random() % 2000, random());
      MemoryInput source(
          std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
      // Some noise is already refused when the decoder is created, which counts as a proper end.
      auto decoder = make_decoder({method, 0, 1u << 20}, source);
      if (!decoder) continue;
      std::vector<std::uint8_t> out(8192);
      std::size_t total = 0;
      for (;;) {
        auto produced = (*decoder)->read(out);
        if (!produced || *produced == 0) break;
        total += *produced;
        // The limit is 64 times the 1 MiB declared here. It turns a decoder that produces output
        // without end into a test failure instead of a hang.
        ASSERT_LE(total, 64u << 20) << method;
      }
    }
  }
}

// Needs the 7zz program, which packs the sample as Deflate64. The test then finds the raw
// compressed bytes through the same calls the reader uses and feeds them straight to the decoder.
TEST(Decoders, DamagedDeflate64StreamsEndInBoundedTime) {
  TempDir work;
  write_bytes(work / "src/data.bin",
              noise(20'000, 5) + noise(20'000, 5) + std::string(50'000, 'q'));
  ASSERT_EQ(run_in(work / "src", "7zz a -tzip -mm=Deflate64 ../d64.zip data.bin >/dev/null"), 0);
  auto file = ArchiveFile::open(work / "d64.zip");
  ASSERT_TRUE(file);
  auto directory = read_central_directory(*file, 10);
  ASSERT_TRUE(directory);
  const CentralEntry& entry = directory->entries.at(0);
  ASSERT_EQ(entry.method, 9);
  auto start = locate_entry_data(*file, entry, directory->offset);
  ASSERT_TRUE(start);
  std::vector<std::uint8_t> compressed(entry.compressed_size);
  ASSERT_TRUE(file->read_exact(*start, compressed));

  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> damaged = compressed;
    // Round 0 runs on the untouched stream as a control, and each later round changes at most one
    // byte.
    if (round > 0) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    MemoryInput source(damaged);
    auto decoder = make_decoder({9, 0, entry.uncompressed_size}, source);
    ASSERT_TRUE(decoder);
    // The sample has 90,000 bytes, so even full buffers take eleven reads, and the decoder must
    // carry its state from one read to the next.
    std::vector<std::uint8_t> out(8192);
    std::string produced;
    for (;;) {
      auto got = (*decoder)->read(out);
      if (!got) {
        // An error is acceptable for a damaged stream but not in the control round.
        EXPECT_GT(round, 0) << got.error();
        break;
      }
      if (*got == 0) break;
      produced.append(reinterpret_cast<const char*>(out.data()), *got);
      ASSERT_LE(produced.size(), 64u << 20);
    }
    // Only the control round has a known result. A damaged stream may decode to other bytes
    // without an error, so its output is checked for size alone.
    if (round == 0) {
      EXPECT_EQ(produced, read_file(work / "src/data.bin"));
    }
  }
}

}  // namespace
}  // namespace kelvo::zip::testing
