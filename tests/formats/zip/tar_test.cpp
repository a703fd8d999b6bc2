// Tar.gz archives: ordinary ones land as `tar -xzf` lands them, and entries
// that try to leave the destination, or to be something other than files,
// directories and links, are refused.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kelvo/zip/extract.h"
#include "tar_fixtures.h"
#include "tools.h"

namespace kelvo::zip::testing {
namespace {

// Modes and times of everything under `root` (links by their own time).
std::map<std::string, std::pair<unsigned, long>> attributes(const std::filesystem::path& root) {
  // Keyed by the path relative to the root, so that trees in two different directories can be
  // compared as equal.
  std::map<std::string, std::pair<unsigned, long>> out;
  // By default the iterator lists links to directories without entering them, so dirlink counts as
  // one item and the files behind it are not seen twice.
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(item.path().c_str(), &info);
    // The mode of a link has no use and differs between systems, so links are given 0. For the
    // rest, 07777 keeps the permissions together with the set-id and sticky bits.
    const unsigned mode = S_ISLNK(info.st_mode) ? 0 : info.st_mode & 07777;
    out[item.path().lexically_relative(root).string()] = {mode, info.st_mtim.tv_sec};
  }
  return out;
}

// Directories, nested files, modes, links (one with a target past 100
// bytes where the format can hold it), a hard link, a name past 100 bytes and
// a larger incompressible file.
void make_source_tree(const std::filesystem::path& root, bool long_link) {
  // The path is 61 + 1 + 70 = 132 bytes long. A ustar header can still hold it as a name, split at
  // the slash into a prefix of up to 155 bytes and a name of up to 100, but the link target field
  // has no such split.
  const std::string deep = "d" + std::string(60, 'x') + "/" + std::string(70, 'n');
  write_bytes(root / "a/hello.txt", "hello\n");
  write_bytes(root / "a/b/run.sh", "#!/bin/sh\necho hi\n");
  write_bytes(root / "private", "secret");
  write_bytes(root / "empty", "");
  write_bytes(root / deep, "deep");
  write_bytes(root / "noise.bin", noise(200'000, 7));
  std::filesystem::create_directories(root / "e");
  std::filesystem::create_directories(root / "closed");
  // The order matters: making links changes the times of the directories around them, so touch
  // runs last, and -h sets the time of a link instead of its target. A fatal assertion needs a
  // function returning void, which is why this helper answers nothing.
  ASSERT_EQ(run_in(root,
                   "chmod 0755 a/b/run.sh && chmod 0600 private && chmod 0700 closed && "
                   "ln -s hello.txt a/link && ln -s a/b dirlink && " +
                       (long_link ? "ln -s '" + deep + "' longlink && " : std::string()) +
                       "ln a/hello.txt a/hard && "
                       "find . -exec touch -h -d @1700000000 {} +"),
            0);
}

// One archive format of the system's tar, with what the source tree may contain for it.
struct TarFormat {
  const char* label;
  const char* option;
  bool long_link;  // ustar cannot hold a link target past 100 bytes
};

// Uses the installed tar both to make the archives and to unpack the reference, so the expected
// result is written down nowhere in the test.
class GnuTarArchives : public ::testing::TestWithParam<TarFormat> {
 protected:
  TempDir work_;
};

// The same archive is unpacked twice, once by tar and once by extract_tar_gz, and the two trees
// have to agree.
TEST_P(GnuTarArchives, ExtractLikeTarDoes) {
  make_source_tree(work_ / "src", GetParam().long_link);
  // The archive is written beside src, so tar does not pick up its own output. Packing "." makes
  // the entry names begin with "./", which the extractor has to accept.
  ASSERT_EQ(run_in(work_ / "src",
                   std::string("tar --format=") + GetParam().option + " -czf ../fixture.tar.gz ."),
            0);
  // tar -C needs an existing directory, while the destination named "ours" is left for
  // extract_tar_gz to make.
  std::filesystem::create_directories(work_ / "reference");
  ASSERT_EQ(run_in(work_.path(), "tar -xzf fixture.tar.gz -C reference"), 0);

  const auto extracted = extract_tar_gz(work_ / "fixture.tar.gz", work_ / "ours");
  ASSERT_TRUE(extracted) << extracted.error().text();
  EXPECT_EQ(snapshot(work_ / "ours"), snapshot(work_ / "reference"));
  // Compares modes and times to the whole second, including those of directories, which are
  // disturbed by every file written into them unless they are set afterwards.
  EXPECT_EQ(attributes(work_ / "ours"), attributes(work_ / "reference"));
  struct stat original {
  }, linked{};
  ::stat((work_ / "ours/a/hello.txt").c_str(), &original);
  ::stat((work_ / "ours/a/hard").c_str(), &linked);
  // A copy of the file would have the same contents, mode and time; only the shared inode shows
  // that a hard link was made.
  EXPECT_EQ(original.st_ino, linked.st_ino);
}

// The ustar row leaves out the long link, since tar could not store its target in that format.
INSTANTIATE_TEST_SUITE_P(Formats, GnuTarArchives,
                         ::testing::Values(TarFormat{"Gnu", "gnu", true},
                                           TarFormat{"Pax", "pax", true},
                                           TarFormat{"Ustar", "ustar", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Shared base for the tests below: it turns a few Python lines into an archive and extracts it
// into a destination that does not exist yet.
class TarExtraction : public ::testing::Test {
 protected:
  Expected<void, AppError> extract(const std::string& entries,
                                   const std::string& format = "GNU_FORMAT") {
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(make_tar_gz(work_.path(), entries, "", format), 0);
    return extract_tar_gz(work_ / "archive.tar.gz", destination());
  }
  std::filesystem::path destination() const { return work_ / "dest"; }

  TempDir work_;
};

// One archive whose last entries must be refused, with the variant that tells at which stage this
// happens.
struct RefusedEntry {
  const char* label;
  const char* entries;  // Python lines; OUTSIDE and DEST are absolute directories
  const char* format;
  AppError::Variant variant;
  const char* message;  // the whole text; empty to check only the variant
};

// Takes the extract helper from TarExtraction and only the parameter part from GoogleTest, as both
// full bases would bring in the Test class twice.
class RefusedEntries : public TarExtraction, public ::testing::WithParamInterface<RefusedEntry> {};

// The earlier entry stays; nothing of the refused one, nor anything outside.
TEST_P(RefusedEntries, EndTheExtractionWithNothingOfThemWritten) {
  const RefusedEntry& c = GetParam();
  std::filesystem::create_directories(work_ / "outside");
  // canonical needs an existing path, and the destination is not there yet, so the work directory
  // is resolved and the name appended. The leading first.txt gives each archive one good entry
  // before the refused one.
  const std::string entries = "OUTSIDE = '" + (work_ / "outside").string() + "'\nDEST = '" +
                              (std::filesystem::canonical(work_.path()) / "dest").string() +
                              "'\nadd('first.txt', data=b'one')\n" + c.entries;
  const auto extracted = extract(entries, c.format);
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().variant(), c.variant) << extracted.error().text();
  // Rows with an empty message check the variant alone, for example where the text would hold a
  // very long name or a path that changes with each run.
  if (*c.message != '\0') {
    EXPECT_EQ(extracted.error().text(), c.message);
  }
  EXPECT_EQ(read_file(destination() / "first.txt"), "one");
  // The links in the table lead to this directory, so anything written through one of them would
  // show up here.
  EXPECT_TRUE(std::filesystem::is_empty(work_ / "outside"));
  // Here '../x' would land, and likewise 'a/../../b': from the destination, a/.. leads back to it
  // and the next step up reaches the work directory.
  EXPECT_FALSE(std::filesystem::exists(work_ / "x"));
  EXPECT_FALSE(std::filesystem::exists(work_ / "b"));
  // Only the good entry and the names used for links and their helpers may remain. A leftover
  // pipe, device node or directory 'a' would fail the match.
  for (const auto& item : std::filesystem::directory_iterator(destination()))
    EXPECT_THAT(item.path().filename().string(),
                ::testing::AnyOf("first.txt", "link", "hard", "chain"));
}

// Shortens the rows for entries refused because of what they say themselves.
constexpr auto kValidation = AppError::Variant::Validation;

// Validation rows are refused for their own name, type or hard link target. Io rows look harmless
// by name and fail when the path is followed through links made earlier. A symbolic link leading
// out is accepted as such; the entry beneath it is refused. For example, 'chain/../../outside'
// goes from the destination into chain, back, up to the work directory and into outside, so
// 'link/evil' would land there. A new rule about links needs rows of both kinds.
INSTANTIATE_TEST_SUITE_P(
    Entries, RefusedEntries,
    ::testing::Values(
        RefusedEntry{"RootPath", "add('/tmp/kelvo-tar-root', data=b'x')", "GNU_FORMAT", kValidation,
                     "Tar entry '/tmp/kelvo-tar-root' contains a path traversal "
                     "sequence and was rejected"},
        RefusedEntry{"ParentPath", "add('../x', data=b'x')", "GNU_FORMAT", kValidation,
                     "Tar entry '../x' contains a path traversal sequence and "
                     "was rejected"},
        RefusedEntry{"InnerParent", "add('a/../../b', data=b'x')", "USTAR_FORMAT", kValidation,
                     "Tar entry 'a/../../b' contains a path traversal sequence "
                     "and was rejected"},
        RefusedEntry{"ParentDirectory", "add('../x/', tarfile.DIRTYPE)", "GNU_FORMAT", kValidation,
                     "Tar entry '../x/' contains a path traversal sequence and "
                     "was rejected"},
        RefusedEntry{"GnuLongName", "add('../' + 'g' * 120, data=b'x')", "GNU_FORMAT", kValidation,
                     ""},
        RefusedEntry{"PaxPath", "add('../' + 'p' * 120, data=b'x')", "PAX_FORMAT", kValidation, ""},
        RefusedEntry{"HardLinkToALaterEntry",
                     "add('hard', tarfile.LNKTYPE, link='later')\nadd('later', data=b'x')",
                     "GNU_FORMAT", kValidation,
                     "Tar entry 'hard' was rejected by the archive extractor's "
                     "safety check"},
        RefusedEntry{"HardLinkOutside", "add('hard', tarfile.LNKTYPE, link=OUTSIDE + '/f')",
                     "GNU_FORMAT", kValidation,
                     "Tar entry 'hard' was rejected by the archive extractor's "
                     "safety check"},
        RefusedEntry{"HardLinkUpward", "add('hard', tarfile.LNKTYPE, link='../first.txt')",
                     "GNU_FORMAT", kValidation, ""},
        RefusedEntry{"Fifo", "add('pipe', tarfile.FIFOTYPE)", "GNU_FORMAT", kValidation,
                     "Tar entry 'pipe' was rejected by the archive extractor's "
                     "safety check"},
        RefusedEntry{"CharacterDevice", "add('null', tarfile.CHRTYPE)", "USTAR_FORMAT", kValidation,
                     "Tar entry 'null' was rejected by the archive extractor's "
                     "safety check"},
        RefusedEntry{"BlockDevice", "add('disk', tarfile.BLKTYPE)", "PAX_FORMAT", kValidation,
                     "Tar entry 'disk' was rejected by the archive extractor's "
                     "safety check"},
        RefusedEntry{"AbsoluteLinkThenEntryBeneath",
                     "add('link', tarfile.SYMTYPE, link=OUTSIDE)\nadd('link/evil', data=b'x')",
                     "GNU_FORMAT", AppError::Variant::Io, ""},
        RefusedEntry{"RelativeLinkThenDirectoryBeneath",
                     "add('link', tarfile.SYMTYPE, link='../outside')\n"
                     "add('link/sub/', tarfile.DIRTYPE)",
                     "PAX_FORMAT", AppError::Variant::Io, ""},
        RefusedEntry{"LinkClimbingOutThenEntryBeneath",
                     "add('chain/', tarfile.DIRTYPE)\n"
                     "add('link', tarfile.SYMTYPE, link='chain/../../outside')\n"
                     "add('link/evil', data=b'x')",
                     "GNU_FORMAT", AppError::Variant::Io,
                     "Failed to extract tar entry 'link/evil': the path leads outside the "
                     "destination"},
        RefusedEntry{"ChainOfLinksLeadingOut",
                     "add('chain', tarfile.SYMTYPE, link='../outside')\n"
                     "add('link', tarfile.SYMTYPE, link='chain/.')\n"
                     "add('link/evil', data=b'x')",
                     "PAX_FORMAT", AppError::Variant::Io,
                     "Failed to extract tar entry 'link/evil': the path leads outside the "
                     "destination"},
        RefusedEntry{"AbsoluteLinkBackOutOfTheDestination",
                     "add('link', tarfile.SYMTYPE, link=DEST + '/../outside')\n"
                     "add('link/evil', data=b'x')",
                     "GNU_FORMAT", AppError::Variant::Io, ""},
        RefusedEntry{"LinkLoopThenEntryBeneath",
                     "add('link', tarfile.SYMTYPE, link='link/../link')\n"
                     "add('link/evil', data=b'x')",
                     "GNU_FORMAT", AppError::Variant::Io,
                     "Failed to extract tar entry 'link/evil': Too many levels of symbolic links"},
        RefusedEntry{"LinkOutThenLinkBeneath",
                     "add('link', tarfile.SYMTYPE, link=OUTSIDE)\n"
                     "add('link/l', tarfile.SYMTYPE, link='/etc')",
                     "GNU_FORMAT", AppError::Variant::Io, ""},
        RefusedEntry{"LinkOutThenHardLinkBeneath",
                     "add('link', tarfile.SYMTYPE, link=OUTSIDE)\n"
                     "add('link/h', tarfile.LNKTYPE, link='first.txt')",
                     "PAX_FORMAT", AppError::Variant::Io, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The counterpart of RefusedEntry: links that stay inside, with both the path as written in the
// archive and the place where the file must really be.
struct LinkedEntry {
  const char* label;
  const char* entries;  // Python lines; DEST is the destination's canonical path
  const char* named;    // the path as the archive names it, through the link
  const char* lands;    // where it lies on disk
  const char* content;
};

// Shares the extract helper, and so the same layout of the work directory, with the refused cases.
class LinksInside : public TarExtraction, public ::testing::WithParamInterface<LinkedEntry> {};

// Links earlier entries made that stay inside the destination are followed
// by the entries beneath them, as tar does.
TEST_P(LinksInside, AreFollowedByEntriesBeneath) {
  const LinkedEntry& c = GetParam();
  // Resolved through the parent, since the destination is made only by the extraction. An absolute
  // link target then matches the real path even when the temporary directory lies behind a link.
  const std::string dest = (std::filesystem::canonical(work_.path()) / "dest").string();
  const auto extracted = extract("DEST = '" + dest + "'\n" + c.entries);
  ASSERT_TRUE(extracted) << extracted.error().text();
  // Reading by both paths shows that the file went to the link's target and that the link is still
  // there. Had the link been replaced by a directory, the first read would fail.
  EXPECT_EQ(read_file(destination() / c.lands), c.content);
  EXPECT_EQ(read_file(destination() / c.named), c.content);
  // The last component has to be a real file, not another link that happens to lead to the right
  // content.
  EXPECT_FALSE(std::filesystem::is_symlink(destination() / c.lands));
  // Nothing else may appear in the work directory, which would be the sign of a link followed to
  // the wrong place.
  for (const auto& item : std::filesystem::directory_iterator(work_.path()))
    EXPECT_THAT(item.path().filename().string(),
                ::testing::AnyOf("dest", "archive.tar.gz", "make_fixture.py"));
}

// Targets are resolved from the directory that holds the link: 'a/link' with '../real' goes from a
// up to the destination and into real. 'a/b/../b/.' comes down to a/b, so 'link/f' lands at a/b/f.
// Hard link targets are named from the top of the archive instead, which is why 'link/h' refers to
// 'real/f' and not to 'f'.
INSTANTIATE_TEST_SUITE_P(
    Links, LinksInside,
    ::testing::Values(
        LinkedEntry{"Relative",
                    "add('real/', tarfile.DIRTYPE)\nadd('link', tarfile.SYMTYPE, link='real')\n"
                    "add('link/f', data=b'through')",
                    "link/f", "real/f", "through"},
        LinkedEntry{"WithParentSteps",
                    "add('a/b/', tarfile.DIRTYPE)\n"
                    "add('link', tarfile.SYMTYPE, link='a/b/../b/.')\nadd('link/f', data=b'up')",
                    "link/f", "a/b/f", "up"},
        LinkedEntry{"InASubdirectoryPointingUp",
                    "add('real/', tarfile.DIRTYPE)\n"
                    "add('a/link', tarfile.SYMTYPE, link='../real')\nadd('a/link/f', data=b'x')",
                    "a/link/f", "real/f", "x"},
        LinkedEntry{"Chain",
                    "add('real/', tarfile.DIRTYPE)\nadd('second', tarfile.SYMTYPE, link='real')\n"
                    "add('link', tarfile.SYMTYPE, link='second')\nadd('link/f', data=b'chain')",
                    "link/f", "real/f", "chain"},
        LinkedEntry{"AbsoluteIntoTheDestination",
                    "add('real/', tarfile.DIRTYPE)\n"
                    "add('link', tarfile.SYMTYPE, link=DEST + '/real')\n"
                    "add('link/f', data=b'abs')",
                    "link/f", "real/f", "abs"},
        LinkedEntry{"DirectoryEntryBeneath",
                    "add('real/', tarfile.DIRTYPE)\nadd('link', tarfile.SYMTYPE, link='real')\n"
                    "add('link/sub/', tarfile.DIRTYPE)\nadd('link/sub/f', data=b'sub')",
                    "link/sub/f", "real/sub/f", "sub"},
        LinkedEntry{"HardLinkBeneath",
                    "add('real/f', data=b'shared')\nadd('link', tarfile.SYMTYPE, link='real')\n"
                    "add('link/h', tarfile.LNKTYPE, link='real/f')",
                    "link/h", "real/h", "shared"}),
    [](const auto& info) { return std::string(info.param.label); });

// A file type that, together with a name ending in a slash, has to be read as a directory.
struct SlashEndedFile {
  const char* label;
  const char* kind;  // a tarfile type
};

// One test body serves the three types, as they differ only in the type byte of the header.
class SlashEndedFiles : public TarExtraction,
                        public ::testing::WithParamInterface<SlashEndedFile> {};

// Old archivers mark directories only by the trailing slash; data such an
// entry carries is skipped.
TEST_P(SlashEndedFiles, AreDirectories) {
  // In the REGTYPE row the 7 bytes of data fill one padded block, which the reader has to step
  // over to find the header of 'old/f'. If 'old' were made as a file, the entry beneath it could
  // not be written.
  const auto extracted = extract(std::string("add('old/', tarfile.") + GetParam().kind +
                                 ", data=b'ignored', mode=0o750)\nadd('old/f', data=b'under')");
  ASSERT_TRUE(extracted) << extracted.error().text();
  EXPECT_TRUE(std::filesystem::is_directory(destination() / "old"));
  EXPECT_EQ(read_file(destination() / "old/f"), "under");
  struct stat info {};
  ASSERT_EQ(::stat((destination() / "old").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  // Writing 'old/f' changes the time of its directory, so this holds only if directory times are
  // set after the contents are in place.
  EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SlashEndedFiles,
                         ::testing::Values(SlashEndedFile{"Regular", "REGTYPE"},
                                           SlashEndedFile{"OldStyle", "AREGTYPE"},
                                           SlashEndedFile{"Contiguous", "CONTTYPE"}),
                         [](const auto& info) { return std::string(info.param.label); });

// No entry announces the directory uv-x, so it has to be made on the way to the file. The './'
// entry names the destination itself and must not be taken for an empty or climbing path.
TEST_F(TarExtraction, DotPathsAreAccepted) {
  ASSERT_TRUE(extract("add('./uv-x/uv', data=b'bin', mode=0o755)\nadd('./', tarfile.DIRTYPE)"));
  EXPECT_EQ(read_file(destination() / "uv-x/uv"), "bin");
}

// An entry with its mode in the archive, and the mode expected on disk without the set-id and
// sticky bits.
struct DroppedBits {
  const char* label;
  const char* entries;
  const char* path;
  unsigned mode;
};

// Covers files and directories with one body, since stat reads both the same way.
class SpecialBits : public TarExtraction, public ::testing::WithParamInterface<DroppedBits> {};

TEST_P(SpecialBits, AreDropped) {
  ASSERT_TRUE(extract(GetParam().entries));
  struct stat info {};
  ASSERT_EQ(::stat((destination() / GetParam().path).c_str(), &info), 0);
  // The mask keeps the special bits, so one left behind would show: 04755 would not equal 0755.
  EXPECT_EQ(info.st_mode & 07777, GetParam().mode);
  EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);
}

// 0o3775 is set-group-id (02000) and sticky (01000) over 0775, and the write bit for the group has
// to survive whatever the umask. The directory with 0555 cannot take new files for an ordinary
// user, so its final mode must wait until 'ro/f' is written.
INSTANTIATE_TEST_SUITE_P(
    Modes, SpecialBits,
    ::testing::Values(
        DroppedBits{"SetUserId", "add('tool', data=b'#!', mode=0o4755)", "tool", 0755},
        DroppedBits{"SetGroupId", "add('tool', data=b'#!', mode=0o2750)", "tool", 0750},
        DroppedBits{"StickyDirectory", "add('shared', tarfile.DIRTYPE, mode=0o3775)", "shared",
                    0775},
        DroppedBits{"ReadOnlyDirectoryStillFilled",
                    "add('ro', tarfile.DIRTYPE, mode=0o555)\n"
                    "add('ro/f', data=b'x', mode=0o444)",
                    "ro", 0555}),
    [](const auto& info) { return std::string(info.param.label); });

// The last entry takes the name of a link to 'f'. It must replace the link, because writing
// through it would leave "file now" in 'f' as well, and the first check below would fail.
TEST_F(TarExtraction, LaterEntriesReplaceEarlierOnes) {
  ASSERT_TRUE(
      extract("add('f', data=b'old')\nadd('l', tarfile.SYMTYPE, link='f')\n"
              "add('f', data=b'new')\nadd('l', data=b'file now')"));
  EXPECT_EQ(read_file(destination() / "f"), "new");
  EXPECT_FALSE(std::filesystem::is_symlink(destination() / "l"));
  EXPECT_EQ(read_file(destination() / "l"), "file now");
}

// The target is written './dir/f' while the entry is 'dir/f', so the two spellings have to lead to
// the same file. It is looked up from the destination.
TEST_F(TarExtraction, HardLinksJoinAnEarlierFile) {
  ASSERT_TRUE(extract("add('dir/f', data=b'shared')\nadd('g', tarfile.LNKTYPE, link='./dir/f')"));
  struct stat first {
  }, second{};
  ::stat((destination() / "dir/f").c_str(), &first);
  ::stat((destination() / "g").c_str(), &second);
  // Equal inodes show one file with two names; equal contents would also be true of a copy.
  EXPECT_EQ(first.st_ino, second.st_ino);
}

}  // namespace
}  // namespace kelvo::zip::testing
