// Archives made by real archivers extract to the tree their own extractors
// give; the ones we refuse are refused before anything is written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelvo/zip/extract.h"
#include "tools.h"
#include "zip_builder.h"

namespace kelvo::zip::testing {
namespace {

// Packs one small tree with several archivers, unpacks it with our extractor into "ours" and
// compares the result with a reference, mostly the tree the archiver's own tool unpacks. Each test
// gets a fresh temporary folder holding src, fixture.zip and the outputs, so tests share no files.
// Zstandard and some Zip64 archives are assembled by hand from raw entries. The refusal tests
// check the error text and that the destination stays empty. This prefix goes before tools that
// meet the non-ASCII name, so they treat it as UTF-8.
constexpr const char* kUtf8Locale = "export LANG=C.UTF-8 LC_ALL=C.UTF-8; ";

// A small package: nested files without directory entries of their own in
// some archivers, an empty file, an empty directory, a non-ASCII name, and
// data with matches further back than 32 KiB (Deflate64's larger window).
void make_package_tree(const std::filesystem::path& root) {
  write_bytes(root / "manifest.json", R"({"name":"demo","version":"1.0.0"})");
  std::string script;
  for (int i = 0; i < 2000; ++i) script += "export const value" + std::to_string(i) + " = 1;\n";
  write_bytes(root / "dist/js/app.js", script);
  // Each repeat lies 40,000 bytes after the one before. That is beyond the 32,768 bytes Deflate
  // can look back but within Deflate64's 65,536, so the larger window has something to find.
  const std::string block = noise(40'000, 7);
  write_bytes(root / "dist/blob.bin", block + block + block + block);
  write_bytes(root / "empty.txt", "");
  write_bytes(root / "ünïcode/naïve.txt", "accents");
  // No file lives in this folder, so it survives only if the archive has an entry for it and the
  // extractor creates it.
  std::filesystem::create_directories(root / "assets");
}

class ArchiverFixture : public ::testing::Test {
 protected:
  void SetUp() override { make_package_tree(work_ / "src"); }

  Tree extract_ours() {
    // A failure is recorded but does not stop the test, so the comparison that follows still shows
    // what was written. The message is read only on failure, as a success holds no error.
    const auto extracted = extract_zip(work_ / "fixture.zip", work_ / "ours");
    EXPECT_TRUE(extracted) << (extracted ? "" : extracted.error().message());
    return snapshot(work_ / "ours");
  }

  TempDir work_;
};

struct PythonCase {
  const char* label;
  const char* compression;
  bool force_zip64;
};

class PythonArchives : public ArchiverFixture, public ::testing::WithParamInterface<PythonCase> {};

TEST_P(PythonArchives, ExtractLikePythonDoes) {
  const PythonCase& c = GetParam();
  // The compression name is pasted in as an attribute of zipfile, so it must be one of that
  // module's constants. Sorting dirs in place also fixes the order in which os.walk descends.
  // Folders get entries of their own through z.write, while files go through z.open, which is
  // where Zip64 can be forced on small files.
  const std::string script = std::string(R"(import os, zipfile
method = zipfile.)") + c.compression +
                             R"(
force_zip64 = )" + (c.force_zip64 ? "True" : "False") +
                             R"(
with zipfile.ZipFile('fixture.zip', 'w', compression=method) as z:
    for root, dirs, files in os.walk('src'):
        dirs.sort()
        for d in dirs:
            path = os.path.join(root, d)
            z.write(path, os.path.relpath(path, 'src'))
        for f in sorted(files):
            path = os.path.join(root, f)
            with open(path, 'rb') as data, z.open(os.path.relpath(path, 'src'), 'w', force_zip64=force_zip64) as out:
                out.write(data.read())
zipfile.ZipFile('fixture.zip').extractall('reference')
)";
  ASSERT_EQ(run_python(work_.path(), script), 0);
  // The reference comes from Python's extractall on the same archive, so a mistake in building the
  // archive cannot pass for one in the extractor.
  EXPECT_EQ(extract_ours(), snapshot(work_ / "reference"));
}

INSTANTIATE_TEST_SUITE_P(Methods, PythonArchives,
                         ::testing::Values(PythonCase{"stored", "ZIP_STORED", false},
                                           PythonCase{"deflate", "ZIP_DEFLATED", false},
                                           PythonCase{"bzip2", "ZIP_BZIP2", false},
                                           PythonCase{"lzma", "ZIP_LZMA", false},
                                           PythonCase{"zip64", "ZIP_DEFLATED", true}),
                         [](const auto& info) { return std::string(info.param.label); });

class SevenZipArchives : public ArchiverFixture,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(SevenZipArchives, ExtractLikeSevenZipDoes) {
  const std::string method = GetParam();
  // Runs inside src and packs ".", so the entry names have no src/ in front and match the layout
  // of the reference.
  ASSERT_EQ(run_in(work_ / "src", std::string(kUtf8Locale) + "7zz a -tzip -mm=" + method +
                                      " ../fixture.zip . >/dev/null"),
            0);
  ASSERT_EQ(
      run_in(work_.path(), std::string(kUtf8Locale) + "7zz x -oreference fixture.zip >/dev/null"),
      0);
  EXPECT_EQ(extract_ours(), snapshot(work_ / "reference"));
}

INSTANTIATE_TEST_SUITE_P(Methods, SevenZipArchives,
                         ::testing::Values("Deflate", "Deflate64", "BZip2", "LZMA", "XZ"));

TEST_F(ArchiverFixture, InfoZipArchiveWithSymlinkExtractsLinksAsTextFiles) {
  // Debian's zip stores non-ASCII names as raw bytes without the UTF-8 flag or
  // a Unicode Path field, which are names we refuse.
  std::filesystem::remove_all(work_ / "src/ünïcode");
  // The target is relative to src and is stored as text, so the same words can be compared after
  // extraction.
  std::filesystem::create_symlink("dist/js/app.js", work_ / "src/link");
  // With -y the link itself is stored; without it zip would follow the link and store the script's
  // content.
  ASSERT_EQ(run_in(work_ / "src", std::string(kUtf8Locale) + "zip -q -r -y ../fixture.zip ."), 0);
  ASSERT_EQ(run_in(work_.path(), std::string(kUtf8Locale) + "unzip -q fixture.zip -d reference"),
            0);
  ASSERT_TRUE(std::filesystem::is_symlink(work_ / "reference/link"));
  const Tree ours = extract_ours();
  // unzip restores a real link, so the reference is read with links turned into files holding
  // their target. Ours must already be a plain file with that text.
  EXPECT_EQ(ours, snapshot(work_ / "reference", /*links_as_files=*/true));
  EXPECT_FALSE(std::filesystem::is_symlink(work_ / "ours/link"));
  EXPECT_EQ(read_file(work_ / "ours/link"), "dist/js/app.js");
}

TEST_F(ArchiverFixture, ZstandardEntriesExtract) {
  // The empty folder needs an entry of its own; dist and dist/js have none and must be created
  // from the file names.
  std::vector<RawEntry> entries = {directory("assets/")};
  for (const char* name : {"manifest.json", "dist/js/app.js", "dist/blob.bin", "empty.txt"}) {
    ASSERT_EQ(run_in(work_ / "src", std::string("zstd -q -c '") + name + "' > ../one.zst"), 0);
    // Passes both the original content and the bytes zstd wrote, with 93 as the entry's
    // compression method.
    entries.push_back(
        precompressed(name, read_file(work_ / "src" / name), read_file(work_ / "one.zst"), 93));
  }
  write_bytes(work_ / "fixture.zip", build_zip(entries));
  // The hand-made archive leaves this folder out, so it is removed from src before src serves as
  // the reference.
  std::filesystem::remove_all(work_ / "src/ünïcode");
  EXPECT_EQ(extract_ours(), snapshot(work_ / "src"));
}

TEST_F(ArchiverFixture, Zip64EndRecordsAndExtrasAreRead) {
  RawEntry wide = deflated("dist/js/app.js", read_file(work_ / "src/dist/js/app.js"));
  // A small entry is enough here: the wide fields are used because they are asked for, not because
  // the sizes need them.
  wide.zip64 = true;
  write_bytes(work_ / "fixture.zip",
              build_zip({stored("manifest.json", read_file(work_ / "src/manifest.json")), wide},
                        {.zip64_end = true}));
  ASSERT_EQ(run_in(work_.path(), "unzip -q fixture.zip -d reference"), 0);
  EXPECT_EQ(extract_ours(), snapshot(work_ / "reference"));
}

// Each of these must be refused as a whole, with nothing written.
struct RefusedCase {
  const char* label;
  const char* command;
  const char* reason;
};

class RefusedArchives : public ArchiverFixture,
                        public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedArchives, AreRefusedBeforeAnyWrite) {
  // The commands name their files, all with ASCII names, so no locale prefix is needed.
  ASSERT_EQ(run_in(work_ / "src", GetParam().command), 0);
  const auto extracted = extract_zip(work_ / "fixture.zip", work_ / "ours");
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().variant(), AppError::Variant::Extension);
  EXPECT_THAT(extracted.error().text(),
              ::testing::AllOf(::testing::StartsWith("Failed to read zip archive \"" +
                                                     (work_ / "fixture.zip").string() + "\": "),
                               ::testing::HasSubstr(GetParam().reason)));
  // is_empty throws for a missing path, so this also needs the destination folder to exist after
  // the refusal.
  EXPECT_TRUE(std::filesystem::is_empty(work_ / "ours"));
}

INSTANTIATE_TEST_SUITE_P(
    Archivers, RefusedArchives,
    ::testing::Values(
        RefusedCase{"ppmd", "7zz a -tzip -mm=PPMd ../fixture.zip manifest.json dist >/dev/null",
                    "uses unsupported compression method 98"},
        RefusedCase{"zipcrypto", "zip -q -P secret ../fixture.zip manifest.json dist/js/app.js",
                    "is encrypted"},
        RefusedCase{"aes",
                    "7zz a -tzip -psecret -mem=AES256 ../fixture.zip manifest.json >/dev/null",
                    "is encrypted"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kelvo::zip::testing
