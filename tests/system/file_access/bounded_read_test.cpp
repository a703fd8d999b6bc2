// Bounded head and range reads, and what an extension read opens.

#include "bounded_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include "inline_executor.h"
#include "kelvo/base/json.h"
#include "kelvo/file_access/file_access.h"
#include "opened_file.h"
#include "scope_fixture.h"

namespace kelvo::file_access::scope_tests {
namespace {

// Runs each range case through a real file: written, opened as a host read opens it, then read
// with the case's options.
class BoundedReadTest : public ScopeFixture {
 protected:
  FileChunk range(const std::string& content, FileReadRangeOptions options) {
    const auto path = root / "tmp" / "range.txt";
    write(path, content);
    auto file = open_host_regular(path);
    EXPECT_TRUE(file);
    auto chunk = read_range_bounded(*file, options);
    EXPECT_TRUE(chunk) << chunk.error().message();
    // A failed EXPECT does not leave the function, so a failed read yields an empty chunk and the
    // table carries on.
    return chunk.value_or(FileChunk{});
  }
};

// The expected pair is the half-open byte range of the window to keep. Leading continuation bytes
// belong to a character begun earlier, so "\xA9z" keeps 1 to 2. An unfinished sequence at the end
// waits for the next read, so "a\xE2\x82", with two of three bytes, keeps 0 to 1. "\xFF" can begin
// no character, so no later byte would complete it and it is kept.
TEST(AlignTest, Utf8DropsTheCutCharacters) {
  struct Case {
    std::string window;
    std::pair<std::size_t, std::size_t> expected;
  };
  for (const auto& c : std::vector<Case>{{"", {0, 0}},
                                         {"ab", {0, 2}},
                                         {"\x80\x80", {2, 2}},
                                         {"\xA9z", {1, 2}},
                                         {"a\xC3", {0, 1}},
                                         {"a\xC3\xA9", {0, 3}},
                                         {"a\xE2\x82", {0, 1}},
                                         {"a\xFF", {0, 2}}})
    EXPECT_EQ(align_utf8(c.window), c.expected) << c.window;
}

// `previous` is the byte just before the window, none at the start of the file. For "b\ncd\n" from
// offset 1 it is 'a', so "b\n" is the tail of a line and goes, leaving 2 to 5; after a '\n',
// "cd\n" is whole and stays. "abcd" out of 8 bytes holds no line end, so nothing is kept, but the
// empty range stands at 4 rather than 0, which lets a reader move on.
TEST(AlignTest, LinesKeepWholeLines) {
  struct Case {
    std::string window;
    std::uint64_t start, size;
    std::optional<char> previous;
    std::pair<std::size_t, std::size_t> expected;
  };
  for (const auto& c : std::vector<Case>{
           {"ab\ncd\n", 0, 6, std::nullopt, {0, 6}},
           {"ab\ncd", 0, 5, std::nullopt, {0, 5}},  // reaches the end: last line kept
           {"ab\ncd", 0, 9, std::nullopt, {0, 3}},  // more follows: the cut line waits
           {"b\ncd\n", 1, 9, 'a', {2, 5}},          // began inside a line
           {"cd\n", 3, 9, '\n', {0, 3}},            // began at a line start
           {"abcd", 0, 8, std::nullopt, {4, 4}},    // one line longer than the window
       })
    EXPECT_EQ(align_lines(c.window, c.start, c.start + c.window.size(), c.size, c.previous),
              c.expected)
        << c.window;
}

// Pages chain: the `end` of one read is the `offset` of the next. With 4-byte windows over
// "abcdefgh\nij\n", the first two reads give no text but end at 4 and 8. The third sees "\nij\n",
// drops the rest of the long line and returns "ij\n" from 9 to 12.
TEST_F(BoundedReadTest, RangeReadsFollowTheirPagingRules) {
  struct Case {
    std::string name, content;
    FileReadRangeOptions options;
    std::string text;
    std::uint64_t start, end;
    bool eof;
  };
  // 25 lines of four bytes make the 100 bytes the first case expects.
  std::string hundred;
  for (int i = 0; i < 25; ++i) hundred += "abc\n";
  // Reading 16 bytes from the end with a limit of 10 starts the window at 6, inside "def\n"; the
  // cut "f\n" goes and the text begins at 8. Without line alignment only characters are kept
  // whole: two bytes of "a\xC3\xA9" give "a" and end at 1, and the next read from 1 gives the
  // whole character.
  for (const auto& c : std::vector<Case>{
           {"whole file", hundred, {}, hundred, 0, 100, true},
           {"empty", "", {}, "", 0, 0, true},
           {"empty unaligned", "", {.align = ReadAlign::None}, "", 0, 0, true},
           {"offset past the end", "abc\n", {.offset = 99}, "", 4, 4, true},
           {"from the end",
            "abc\ndef\nghi\njkl\n",
            {.max_bytes = 10, .from_end = true},
            "ghi\njkl\n",
            8,
            16,
            true},
           {"page one", "ab\ncd\nef", {.max_bytes = 6}, "ab\ncd\n", 0, 6, false},
           {"page two", "ab\ncd\nef", {.max_bytes = 6, .offset = 6}, "ef", 6, 8, true},
           {"long line", "abcdefgh\nij\n", {.max_bytes = 4}, "", 4, 4, false},
           {"rest of the long line",
            "abcdefgh\nij\n",
            {.max_bytes = 4, .offset = 4},
            "",
            8,
            8,
            false},
           {"after the long line",
            "abcdefgh\nij\n",
            {.max_bytes = 4, .offset = 8},
            "ij\n",
            9,
            12,
            true},
           {"letter", "a\xC3\xA9", {.max_bytes = 2, .align = ReadAlign::None}, "a", 0, 1, false},
           {"character",
            "a\xC3\xA9",
            {.max_bytes = 2, .offset = 1, .align = ReadAlign::None},
            "\xC3\xA9",
            1,
            3,
            true},
           {"tail byte",
            "a\xC3\xA9",
            {.max_bytes = 2, .offset = 2, .align = ReadAlign::None},
            "",
            3,
            3,
            true},
           {"invalid byte", "a\xFFz\n", {}, "a\xEF\xBF\xBDz\n", 0, 4, true},
           {"invalid byte inside a line window",
            "ab\n\xFF"
            "c\nde",
            {.max_bytes = 6, .offset = 1},
            "\xEF\xBF\xBD"
            "c\n",
            3,
            6,
            false},
           {"offset with fromEnd false",
            "abcdefgh\n",
            {.offset = 5, .from_end = false},
            "",
            9,
            9,
            true},
       }) {
    const auto chunk = range(c.content, c.options);
    EXPECT_EQ(chunk.text, c.text) << c.name;
    // start and end count bytes of the file, not of the text. An invalid byte becomes the
    // three-byte U+FFFD, so "a\xFFz\n" ends at 4 although its text is six bytes long.
    EXPECT_EQ(chunk.start, c.start) << c.name;
    EXPECT_EQ(chunk.end, c.end) << c.name;
    // The size is that of the whole file, however little of it the window kept.
    EXPECT_EQ(chunk.size, c.content.size()) << c.name;
    // In these cases eof is true exactly when end equals the file's size, even if the text is
    // empty.
    EXPECT_EQ(chunk.eof, c.eof) << c.name;
  }
}

TEST_F(BoundedReadTest, OffsetWithFromEndIsRefusedAfterTheOpen) {
  write(dirs.temp / "f", "abc");
  auto file = open_host_regular(dirs.temp / "f");
  ASSERT_TRUE(file);
  // The offset is 0 on purpose: giving one at all clashes with from_end, whatever its value.
  auto refused = read_range_bounded(*file, {.offset = 0, .from_end = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "offset and fromEnd cannot be used together");
  // An offset near 2^64 saturates instead of wrapping.
  auto far = read_range_bounded(*file, {.offset = ~std::uint64_t{0}});
  ASSERT_TRUE(far);
  // The file holds three bytes, so the offset is pulled back to 3.
  EXPECT_EQ(far->start, 3u);
}

// No text means the content was judged binary. "%PDF" at the start is enough without any zero
// byte, while "%PD" is one byte short of it. The search for a zero byte reaches index 8,000 but
// not 9,000. A character cut by the limit is not dropped as in range reads: three bytes of
// "ab\xC3\xA9" leave a lone \xC3, which reads as U+FFFD.
TEST_F(BoundedReadTest, TextPreviewTellsBinaryApart) {
  struct Case {
    std::string name, content;
    std::uint64_t limit;
    std::optional<std::string> text;
  };
  std::string zero_at_9000(10'000, 'a');
  zero_at_9000[9'000] = '\0';
  std::string zero_at_8000(10'000, 'a');
  zero_at_8000[8'000] = '\0';
  for (const auto& c :
       std::vector<Case>{{"pdf", "%PDF-1.7 x", 100, std::nullopt},
                         {"short", "%PD", 100, "%PD"},
                         {"zero past the probe", zero_at_9000, 10'000, zero_at_9000},
                         {"zero inside the probe", zero_at_8000, 10'000, std::nullopt},
                         {"empty", "", 100, ""},
                         {"cut character", "ab\xC3\xA9", 3, "ab\xEF\xBF\xBD"}}) {
    write(dirs.temp / "p", c.content);
    auto file = open_host_regular(dirs.temp / "p");
    ASSERT_TRUE(file);
    auto text = read_text_bounded(*file, c.limit);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.text) << c.name;
  }
}

// Nanoseconds count forward from the second even before the epoch, so -2 s plus 0.5 s is -1.5 s,
// or -1500 ms.
TEST_F(BoundedReadTest, ModificationTimesBeforeTheEpochAreNegative) {
  struct stat info {};
  info.st_mtim.tv_sec = -2;
  info.st_mtim.tv_nsec = 500'000'000;  // 1.5 s before the epoch
  EXPECT_EQ(metadata_mtime_ms(info), -1500);
  info.st_mtim.tv_sec = 1;
  info.st_mtim.tv_nsec = 999'999'999;
  // The part below a millisecond is cut off, not rounded: 1.999999999 s gives 1999.
  EXPECT_EQ(metadata_mtime_ms(info), 1999);
}

// Sets up a home with an ordinary text file, a key file under .ssh that an extension must not
// reach, and a fifo to stand for files that are not regular.
class ExtensionReadTest : public ScopeFixture {
 protected:
  ExtensionReadTest() : access(dirs, executor, nullptr) {
    write(home / "Documents" / "a.txt", "hello\n");
    write(home / ".ssh" / "id_rsa", "SECRET");
    ::mkfifo((home / "Documents" / "fifo").c_str(), 0600);
  }

  // Swaps the checked file for `replacement` just before it is opened.
  void swap_before_open(std::function<void(const fs::path&)> replace) {
    access.set_before_open_hook_for_testing(std::move(replace));
  }

  // Declared before `access`, which is constructed with it; members are built in order of
  // declaration.
  kelvo::testing::InlineExecutor executor;
  FileAccess access;
};

TEST_F(ExtensionReadTest, ReadsTheCheckedFileWithinTheLimit) {
  auto text = access.read_text(registry, "ext", (home / "Documents/a.txt").string(), 3);
  ASSERT_TRUE(text) << text.error().message();
  // The limit cuts the text to three of its six bytes and is not an error.
  EXPECT_EQ(*text, "hel");
  // A plain open of a fifo for reading blocks until a writer appears, so this case also shows that
  // the read returns at all.
  auto fifo = access.read_text(registry, "ext", (home / "Documents/fifo").string(), std::nullopt);
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().text().find("is not a regular file"), std::string::npos);
}

// The path is a regular file when it is checked and something else when it is opened, so the
// refusal has to come from what was actually opened.
TEST_F(ExtensionReadTest, AFileSwappedAfterItsCheckIsRefusedUnread) {
  const auto checked = home / "Documents" / "a.txt";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> replace;
    std::string fragment;
  };
  for (const auto& c : std::vector<Case>{
           {"link into ~/.ssh",
            [&](const fs::path& p) {
              fs::remove(p);
              fs::create_symlink(home / ".ssh" / "id_rsa", p);
            },
            "is not a regular file"},
           {"fifo",
            [&](const fs::path& p) {
              fs::remove(p);
              ::mkfifo(p.c_str(), 0600);
            },
            "is not a regular file"},
       }) {
    // The previous case left a link or fifo at this path. Removing it first makes write() create a
    // regular file again instead of meeting what the swap left.
    fs::remove(checked);
    write(checked, "hello\n");
    swap_before_open(c.replace);
    auto text = access.read_text(registry, "ext", checked.string(), std::nullopt);
    ASSERT_FALSE(text) << c.name << ": read " << *text;
    EXPECT_NE(text.error().text().find(c.fragment), std::string::npos) << c.name;
  }
  // A folder swapped for a link to /dev: the descriptor shows /dev/zero.
  fs::create_directories(home / "Documents" / "sub");
  write(home / "Documents" / "sub" / "zero", "x");
  // Here the last name in the path is no link; the folder above it is. The expected kind is
  // permission_denied rather than the regular-file message, so the refusal rests on where the
  // opened file lies.
  swap_before_open([&](const fs::path&) {
    fs::remove_all(home / "Documents" / "sub");
    fs::create_symlink("/dev", home / "Documents" / "sub");
  });
  auto zero = access.read_range(registry, "ext", (home / "Documents/sub/zero").string(), {});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind(), "permission_denied") << zero.error().message();
}

// Without an extension the host itself is asking. With no limit given, it gets the first 50,000 of
// the 60,000 bytes; a limit larger than the file returns all of it.
TEST_F(ExtensionReadTest, HostReadsAreBoundedAndRefuseNonRegularFiles) {
  write(home / "big.txt", std::string(60'000, 'a'));
  auto head = access.read_text(registry, std::nullopt, (home / "big.txt").string(), std::nullopt);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size(), 50'000u);
  auto large = access.read_text(registry, std::nullopt, (home / "big.txt").string(), 5'000'000);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->size(), 60'000u);
  auto fifo =
      access.read_text(registry, std::nullopt, (home / "Documents/fifo").string(), std::nullopt);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind(), "io_failure");
}

TEST_F(ExtensionReadTest, ExistenceIsJudgedWhereTheMissingPathWouldResolve) {
  // Both links point at names that do not exist, one under .ssh and one inside Documents, so only
  // the place they lead to tells them apart.
  fs::create_symlink(home / ".ssh" / "keys", home / "Documents" / "dangling");
  fs::create_symlink(home / "Documents" / "gone", home / "Documents" / "dangling-inside");
  const std::string d = (home / "Documents").string();
  struct Case {
    std::optional<std::string> extension;
    std::string path;
    std::optional<bool> answer;  // none: refused
    std::string kind;
  };
  // A missing path is answered false only if it would resolve to an allowed place:
  // "dangling-inside/x" leads to Documents/gone/x and is false, "dangling/x" leads under .ssh and
  // is refused. The paths with a zero byte are built with an explicit length, or the literal would
  // end at that byte. In the last case the part before it names the existing a.txt, so a path cut
  // there would wrongly answer true.
  for (const auto& c : std::vector<Case>{
           {"ext", d + "/a.txt", true, ""},
           {"ext", d + "/missing.txt", false, ""},
           {"ext", d + "/dangling-inside/x", false, ""},
           {"ext", d + "/dangling/x", std::nullopt, "permission_denied"},
           {"ext", (home / "Other/x").string(), std::nullopt, "validation_failure"},
           {"ext", "Documents/a.txt", std::nullopt, "validation_failure"},
           {"ext", d + std::string("/a\0.txt", 7), std::nullopt, "validation_failure"},
           {std::nullopt, d + "/dangling-inside", false, ""},
           {std::nullopt, d + "/a.txt", true, ""},
           {std::nullopt, "/etc/hostname", std::nullopt, "unknown"},
           {std::nullopt, d + std::string("/a.txt\0/../../x", 15), std::nullopt, "unknown"},
       }) {
    auto exists = access.exists(registry, c.extension, c.path);
    // "Does not exist" is a successful answer of false; a refusal is an error, told apart by its
    // kind.
    if (c.answer) {
      ASSERT_TRUE(exists) << c.path << ": " << exists.error().message();
      EXPECT_EQ(*exists, *c.answer) << c.path;
    } else {
      ASSERT_FALSE(exists) << c.path;
      EXPECT_EQ(exists.error().kind(), c.kind) << c.path;
    }
  }
}

// The file is one byte over the bound of 67,108,864 bytes, or 64 MiB. Reading it whole is refused
// rather than cut short, so a caller never takes a part for the whole.
TEST_F(ExtensionReadTest, WholeHostReadsStopAtTheirBound) {
  const auto huge = home / "huge.txt";
  write(huge, "");
  fs::resize_file(huge, kMaxHostReadBytes + 1);  // sparse: nothing is written
  auto whole = access.read_text_file_absolute(huge.string());
  ASSERT_FALSE(whole);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  EXPECT_EQ(whole.error().text(),
            "'" + huge.string() + "' is larger than the 67108864-byte read limit");
#pragma GCC diagnostic pop
  // A limit above the bound does not lift it, so this read is refused too. A limit below it
  // returns the head of the same file.
  auto unbounded = access.read_text(registry, std::nullopt, huge.string(), 0xFFFFFFFF);
  ASSERT_FALSE(unbounded);
  auto head = access.read_text(registry, std::nullopt, huge.string(), 5'000'000);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size(), 5'000'000u);
}

// Compares the complete JSON text, which fixes the names and order of the keys as well as the
// values. The -5 shows that a time before the epoch keeps its sign.
TEST(FileRecords, WrittenText) {
  const struct {
    kelvo::Json written;
    std::string_view text;
  } cases[] = {
      {FileChunk{"ab", 0, 2, 10, -5, true},
       R"({"text":"ab","start":0,"end":2,"size":10,"mtimeMs":-5,"eof":true})"},
      {FileGlobEntry{"/a/b", 3, 4}, R"({"path":"/a/b","size":3,"mtimeMs":4})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written.dump(), c.text);
}

}  // namespace
}  // namespace kelvo::file_access::scope_tests
