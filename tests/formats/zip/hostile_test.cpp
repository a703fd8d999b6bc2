// Names, links and sizes that try to write outside the destination, or more
// than the package should, and the ordinary rules of where entries land.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kelvo/zip/extract.h"
#include "tools.h"
#include "zip_builder.h"

namespace kelvo::zip::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives each test a fresh temporary root that holds the archive and the destination side by side,
// so a write that climbs one level out of the destination shows up as an extra name in the root.
class Extraction : public ::testing::Test {
 protected:
  // Each call overwrites the archive but keeps the destination, so a second call in the same test
  // extracts over the results of the first.
  Expected<void, AppError> extract(const std::vector<RawEntry>& entries,
                                   const ExtractLimits& limits = {}) {
    write_bytes(archive(), build_zip(entries));
    return extract_zip(archive(), destination(), limits);
  }
  std::filesystem::path archive() const { return root_ / "package.kelvo"; }
  std::filesystem::path destination() const { return root_ / "dest"; }
  // Nothing but the archive and the destination may appear beside them.
  void expect_nothing_outside() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(root_.path()))
      names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    // Both names must be present, so this also proves that the destination was created, even for
    // an archive that was refused.
    EXPECT_THAT(names, ::testing::IsSupersetOf({"dest", "package.kelvo"}));
    for (const std::string& name : names)
      EXPECT_TRUE(name == "dest" || name == "package.kelvo" || name.starts_with("outside")) << name;
  }

  TempDir root_;
};

// One refused name with the error it must give. A message without {} is compared as it stands.
struct RefusedName {
  const char* name;
  AppError::Variant variant;
  const char* message;  // with {} for the name
};

class RefusedNames : public Extraction, public ::testing::WithParamInterface<RefusedName> {};

// An earlier harmless entry is not written either: names are all checked first.
TEST_P(RefusedNames, RefuseTheArchiveBeforeAnyWrite) {
  const RefusedName& c = GetParam();
  // The harmless entry comes first so that a check made entry by entry during writing would leave
  // first.txt behind and fail the emptiness check below. It also gives the duplicate and
  // file-as-parent cases something to collide with.
  const auto extracted = extract({stored("first.txt", "one"), stored(c.name, "evil")});
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().variant(), c.variant);
  std::string message = c.message;
  // Only the first {} is replaced, and a message without one is left unchanged. For "a/.." the
  // traversal text becomes "Zip entry 'a/..' contains a path traversal sequence and was rejected".
  if (const auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, c.name);
  EXPECT_EQ(extracted.error().text(), message);
  EXPECT_TRUE(std::filesystem::is_empty(destination()));
  expect_nothing_outside();
}

constexpr const char* kTraversal =
    "Zip entry '{}' contains a path traversal sequence and was rejected";
constexpr const char* kDrive =
    "Zip entry '{}' contains a drive prefix or alternate data stream and was rejected";

// Backslashes count as separators, so "a\..\b" is a traversal just like its slash form. "C:/../x"
// breaks two rules and must report the drive prefix, which fixes the order of the checks.
// "./first.txt" collides with first.txt because names are compared after the "." part is dropped.
// "//" and "\" have no parts left, so they point at the destination itself and fail as a
// directory.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNames,
    ::testing::Values(
        RefusedName{"../evil.txt", AppError::Variant::Validation, kTraversal},
        RefusedName{"a/../../b", AppError::Variant::Validation, kTraversal},
        RefusedName{"a\\..\\b", AppError::Variant::Validation, kTraversal},
        RefusedName{"a/..", AppError::Variant::Validation, kTraversal},
        RefusedName{"C:\\x.txt", AppError::Variant::Validation, kDrive},
        RefusedName{"f.txt:stream", AppError::Variant::Validation, kDrive},
        RefusedName{"C:/../x", AppError::Variant::Validation, kDrive},
        RefusedName{"first.txt", AppError::Variant::Validation,
                    "Zip entry 'first.txt' names the same target as 'first.txt' and was rejected"},
        RefusedName{
            "./first.txt", AppError::Variant::Validation,
            "Zip entry './first.txt' names the same target as 'first.txt' and was rejected"},
        RefusedName{
            "first.txt/x", AppError::Variant::Validation,
            "Zip entry 'first.txt/x' lies under the file entry 'first.txt' and was rejected"},
        RefusedName{"//", AppError::Variant::Io, "Is a directory"},
        RefusedName{"\\", AppError::Variant::Io, "Is a directory"}));

TEST_F(Extraction, NulInANameIsAnEncodingError) {
  // The explicit length of 7 keeps the bytes after the NUL; built from the bare literal, the
  // string would end after "a".
  const auto extracted = extract({stored(std::string("a\0b.txt", 7), "x")});
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().variant(), AppError::Variant::Extension);
  EXPECT_EQ(extracted.error().text(),
            "Invalid filename encoding in zip: entry 0 name contains a NUL byte");
}

// Leading separators are dropped, backslashes split like slashes, and empty or "." parts vanish,
// so "a//c.txt" lands at a/c.txt. Only a part that is exactly ".." is a traversal, which is why
// "a..b" stays an ordinary directory name. Parents such as dist/js are created although no entry
// names them.
TEST_F(Extraction, EntriesLandAtTheirSafePathInsideTheDestination) {
  const auto extracted = extract({
      stored("/abs/path.txt", "1"),
      stored("\\\\host\\share\\f.txt", "2"),
      stored("a/./b.txt", "3"),
      stored("a//c.txt", "4"),
      stored("a..b/c.txt", "5"),
      stored("dist/js/app.js", "6"),
      directory("assets/"),
      directory("empty/"),
  });
  ASSERT_TRUE(extracted) << extracted.error().message();
  EXPECT_EQ(snapshot(destination()), (Tree{{"abs", {'d', ""}},
                                           {"abs/path.txt", {'f', "1"}},
                                           {"host", {'d', ""}},
                                           {"host/share", {'d', ""}},
                                           {"host/share/f.txt", {'f', "2"}},
                                           {"a", {'d', ""}},
                                           {"a/b.txt", {'f', "3"}},
                                           {"a/c.txt", {'f', "4"}},
                                           {"a..b", {'d', ""}},
                                           {"a..b/c.txt", {'f', "5"}},
                                           {"dist", {'d', ""}},
                                           {"dist/js", {'d', ""}},
                                           {"dist/js/app.js", {'f', "6"}},
                                           {"assets", {'d', ""}},
                                           {"empty", {'d', ""}}}));
  expect_nothing_outside();
}

TEST_F(Extraction, DestinationAndExistingDirectoriesAreFine) {
  std::filesystem::create_directories(destination() / "assets");
  // The old text is longer than the new one, so a file overwritten without being truncated would
  // keep a tail and fail the comparison.
  write_bytes(destination() / "old.txt", "a much longer old text");
  ASSERT_TRUE(extract({directory("assets/"), stored("old.txt", "new")}));
  EXPECT_EQ(read_file(destination() / "old.txt"), "new");

  // Reuses the archive written by the call above and checks that missing parents of the
  // destination are created too.
  const auto nested = extract_zip(archive(), root_ / "x/y/z");
  ASSERT_TRUE(nested);
  EXPECT_EQ(read_file(root_ / "x/y/z/old.txt"), "new");
}

TEST_F(Extraction, SymlinkEntriesBecomeFilesThatNothingWritesThrough) {
  RawEntry link = stored("link", "/etc");
  // The Unix mode sits in the upper 16 bits of the external attributes, and 0120777 marks a
  // symbolic link. The link target is the entry's data, so it ends up as the text of a regular
  // file.
  link.external_attributes = 0120777u << 16;
  ASSERT_TRUE(extract({link}));
  EXPECT_FALSE(std::filesystem::is_symlink(destination() / "link"));
  EXPECT_EQ(read_file(destination() / "link"), "/etc");

  // Here the path is refused because "link" is a file entry in the same archive, so nothing
  // depends on what is on disk.
  const auto through = extract({link, stored("link/passwd", "owned")});
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().text(),
            "Zip entry 'link/passwd' lies under the file entry 'link' and was rejected");
}

// Covers a link in both positions: "sub" as a directory on the way to the file, and "f.txt" as the
// file itself. Both must fail with an I/O error and leave the link targets as they were.
TEST_F(Extraction, LinksAlreadyInTheDestinationAreNotFollowed) {
  std::filesystem::create_directories(root_ / "outside-dir");
  write_bytes(root_ / "outside.txt", "keep");
  std::filesystem::create_directories(destination());
  std::filesystem::create_directory_symlink(root_ / "outside-dir", destination() / "sub");
  std::filesystem::create_symlink(root_ / "outside.txt", destination() / "f.txt");

  for (const char* name : {"sub/x.txt", "f.txt"}) {
    const auto extracted = extract({stored(name, "owned")});
    ASSERT_FALSE(extracted) << name;
    EXPECT_EQ(extracted.error().variant(), AppError::Variant::Io) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "outside-dir"));
  EXPECT_EQ(read_file(root_ / "outside.txt"), "keep");
}

TEST_F(Extraction, FilesGetTheirStoredPermissionBitsOnly) {
  const auto with_mode = [](std::string name, std::uint32_t mode) {
    RawEntry entry = stored(std::move(name), "x");
    entry.external_attributes = mode << 16;
    return entry;
  };
  RawEntry private_dir = directory("private/");
  private_dir.external_attributes = 040700u << 16;
  // Covers a plain mode, one with the setuid bit, one narrower than the usual default, and no mode
  // at all. The private directory shows that a stored directory mode has no effect.
  ASSERT_TRUE(extract({with_mode("tool", 0100755), with_mode("setuid", 0104755),
                       with_mode("secret", 0100640), with_mode("plain", 0), private_dir}));
  const auto mode = [&](const char* name) {
    struct stat info {};
    EXPECT_EQ(::stat((destination() / name).c_str(), &info), 0);
    // Keeps the setuid, setgid and sticky bits as well as the permissions, so a setuid bit that
    // survived would show as 04755 instead of 0755.
    return info.st_mode & 07777;
  };
  // The umask can only be read by setting it, so it is put back at once. Files with a stored mode
  // get exactly that mode, whatever the umask; the others depend on it. With a umask of 022,
  // "plain" is 0644 and "private" is 0755.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode("tool"), 0755u);
  EXPECT_EQ(mode("setuid"), 0755u);
  EXPECT_EQ(mode("secret"), 0640u);
  EXPECT_EQ(mode("plain"), 0666u & ~mask);
  EXPECT_EQ(mode("private"), 0777u & ~mask);
}

TEST_F(Extraction, EncryptedEntriesRefuseTheWholeArchive) {
  RawEntry zipcrypto = stored("b.txt", "cipher");
  zipcrypto.flags = 1;
  RawEntry aes = stored("c.txt", "cipher");
  aes.method = 99;
  // The encrypted entry comes second, so an empty destination proves that the readable a.txt
  // before it was not written either. The two variants are recognised by different fields: bit 0
  // of the flags and the method number.
  for (const RawEntry& encrypted : {zipcrypto, aes}) {
    const auto extracted = extract({stored("a.txt", "plain"), encrypted});
    ASSERT_FALSE(extracted);
    EXPECT_THAT(extracted.error().text(), HasSubstr(": entry 1 is encrypted"));
    EXPECT_TRUE(std::filesystem::is_empty(destination()));
  }
}

TEST_F(Extraction, CrcMismatchFailsTheCopy) {
  RawEntry damaged = stored("x.txt", "content");
  // Flipping one bit of the recorded checksum leaves the data itself intact, so the error can only
  // come from comparing the two.
  damaged.crc32 ^= 1;
  const auto extracted = extract({damaged});
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().variant(), AppError::Variant::Extension);
  EXPECT_THAT(extracted.error().text(),
              StartsWith("Failed to copy content to \"" + (destination() / "x.txt").string() +
                         "\": CRC-32 mismatch"));
}

TEST_F(Extraction, NamesAreTakenAsUtf8OnlyWhenTheyAre) {
  RawEntry flagged = stored("bad\xff.txt", "x");
  // Bit 11 of the flags declares the name to be UTF-8, so the invalid byte FF contradicts the
  // archive's own claim. The next case has no such flag and gets a different message.
  flagged.flags = 1u << 11;
  const auto not_utf8 = extract({flagged});
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().text(),
            "Invalid filename encoding in zip: entry 0 name is not valid UTF-8");

  const auto latin1 = extract({stored("caf\xe9.txt", "x")});
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().text(),
            "Invalid filename encoding in zip: entry 0 name is neither UTF-8 nor ASCII");

  // Builds an extra field that carries a UTF-8 name together with the CRC-32 of the name in the
  // entry header, which ties the two to each other.
  const auto unicode_path = [](const std::string& stored_name, std::uint32_t crc) {
    std::string extra = "\x75\x70";
    const std::string name = "caf\xc3\xa9.txt";
    // The length covers the byte 1, the four CRC bytes and the name. The name takes 9 bytes, as
    // its accented letter needs two, so the length is 5 + 9 = 14 and the high byte is zero.
    extra += static_cast<char>((5 + name.size()) & 0xFF);
    extra += '\0';
    extra += '\x01';
    for (int shift = 0; shift < 32; shift += 8) extra += static_cast<char>((crc >> shift) & 0xFF);
    RawEntry entry = stored(stored_name, "named");
    entry.extra = extra + name;
    return entry;
  };
  ASSERT_TRUE(extract({unicode_path("caf\xe9.txt", crc32_of("caf\xe9.txt"))}));
  EXPECT_EQ(read_file(destination() / "caf\xc3\xa9.txt"), "named");
  // With the wrong CRC the extra name is not used, and the header name is neither UTF-8 nor ASCII,
  // so the archive fails as in the case before.
  EXPECT_FALSE(extract({unicode_path("caf\xe9.txt", 1234)}));
}

TEST_F(Extraction, OverlongNamesFailWithoutHarm) {
  // The name length field has 16 bits, so 65,535 is the longest name an archive can hold. The
  // refusal is expected as an I/O error, not as a validation error.
  const auto extracted = extract({stored(std::string(65'535, 'n'), "x")});
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().variant(), AppError::Variant::Io);
}

// Archives built to fill the disk meet the caps before anything is written.
TEST_F(Extraction, ZipBombsMeetTheCaps) {
  // An ASSERT returns only from this lambda, so after a failed case the test still goes on to the
  // next one.
  const auto expect_refused = [&](const Expected<void, AppError>& extracted,
                                  const std::string& reason) {
    ASSERT_FALSE(extracted);
    EXPECT_THAT(extracted.error().text(),
                ::testing::AllOf(StartsWith("Failed to read zip archive"), HasSubstr(reason)));
    EXPECT_TRUE(std::filesystem::is_empty(destination()));
  };

  // Deflate cannot shrink data much beyond 1032 to 1, so it takes a long run of one byte to pass
  // 1000. At 20 MiB the fixed overhead of the stream no longer matters.
  expect_refused(extract({deflated("zeros.bin", std::string(20u << 20, '\0'))}),
                 "entry 0 expands more than 1000 times");

  // Neither entry passes the cap alone; their sum of 1200 bytes does.
  expect_refused(
      extract({stored("a.bin", std::string(600, 'a')), stored("b.bin", std::string(600, 'b'))},
              {.max_written_bytes = 1000}),
      "entries declare more than the limit of 1000 bytes");

  RawEntry huge = stored("huge.bin", "x");
  huge.zip64 = true;
  huge.uncompressed_size = UINT64_MAX;
  // As a stored entry it would be refused for its differing sizes instead, so it is marked as
  // deflated to reach the total cap.
  huge.method = 8;
  expect_refused(extract({huge}), "entries declare more than the limit");

  std::vector<RawEntry> many;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 25'000; ++i) many.push_back(stored("f" + std::to_string(i), ""));
#pragma GCC diagnostic pop
  expect_refused(extract(many), "archive has 25000 entries, more than the limit of 20000");

  // Entry b's local record sits inside entry a's data.
  const RawEntry b = stored("b.txt", std::string(1000, 'b'));
  // Keeps b's local header and its 1000 data bytes and cuts off the central directory that follows
  // them.
  const std::string b_record = build_zip({b}).substr(0, local_header_size("b.txt") + 1000);
  RawEntry b_inside = b;
  // The first entry's data begins right after its local header, so this offset points at the copy
  // of b's record inside it. Each entry looks sound by itself; only comparing their ranges shows
  // the overlap.
  b_inside.local_offset = local_header_size("a.txt");
  expect_refused(extract({stored("a.txt", b_record), b_inside}), "entries 0 and 1 share data");
}

TEST_F(Extraction, UnderstatedSizesStopAtTheDeclaredSize) {
  RawEntry understated = deflated("big.bin", std::string(100'000, 'z'));
  understated.uncompressed_size = 10;
  const auto extracted = extract({understated});
  ASSERT_FALSE(extracted);
  EXPECT_THAT(extracted.error().text(), HasSubstr("data is longer than its declared size"));
  // The failure comes during the copy, so the file already exists, but it may hold no more than
  // the 10 declared bytes.
  EXPECT_LE(std::filesystem::file_size(destination() / "big.bin"), 10u);
}

}  // namespace
}  // namespace kelvo::zip::testing
