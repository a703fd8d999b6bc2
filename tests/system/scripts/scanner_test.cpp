// The scanner on a fixture tree, path order, ids against sha256sum, and the
// execute-bit repair against stat.

#include "kelvo/scripts/scanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/scripts/scripts.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/script_directories.h"
#include "temp_directory.h"

namespace kelvo::scripts {
namespace {

namespace fs = std::filesystem;

// Trailing line feeds are dropped, as the shell's own command substitution does, so the result
// compares directly with a plain string. If no pipe can be opened, the answer is the empty string.
std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The stream is a temporary that closes at the end of its statement, so the text is on file before
// the mode changes. The chmod sets the exact bits, whatever the umask left at creation.
void write_file(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// As text, "/s/a-b" would sort before "/s/a/b", because '-' is a lower byte than '/'. By
// components "a" is a prefix of "a-b" and comes first. Two spellings of one path, such as "/s//a/"
// and "/s/a", are less in neither direction. A leading "./" still counts, while the dot inside
// "/x/./y" does not.
TEST(PathOrder, ComparesComponentsNotText) {
  const struct {
    std::string a, b;
    bool less;
  } cases[] = {
      {"/s/a/b", "/s/a-b", true}, {"/a/b.sh", "/a-b/c.sh", true},
      {"/s/a", "/s/a/b", true},   {"/s//a/", "/s/a", false},
      {"/s/a", "/s//a/", false},  {"/x/./y", "/x/y", false},
      {"/", "a", true},           {"./a", "a", true},
      {"../a", "a", true},        {"/s/b", "/s/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

class ScannerTest : public ::testing::Test {
 protected:
  ScannerTest() {
    fs::create_directories(scripts_dir);
    fs::create_directories(scripts_dir / "sub");
    fs::create_directories(other_dir);
  }
  // Must stay the first member, since the two paths below are built from it in declaration order.
  testing::TempDir dir;
  // Canonical, so that it equals the directory path in the report even when the temporary root is
  // reached through a link.
  fs::path scripts_dir = fs::canonical(dir.path()) / "s";
  fs::path other_dir = fs::canonical(dir.path()) / "other";
};

TEST_F(ScannerTest, TakesExecutableFilesOnceAndReportsTheRest) {
  write_file(scripts_dir / "backup.sh", "#!/bin/bash\necho hi\n", 0755);
  // Mode 0701 lacks the group's execute bit and is still enough. The title's surrounding blanks
  // are trimmed, giving "Notes".
  write_file(scripts_dir / "notes", "#!/usr/bin/env python3\n# @kelvo.title  Notes \nprint(1)\n",
             0701);
  // The one execute bit here belongs to others, and that suffices. Only the last extension is
  // dropped for the display name, which leaves "archive.tar".
  write_file(scripts_dir / "archive.tar.gz", "", 0001);
  write_file(scripts_dir / ".hidden", "", 0644);
  write_file(scripts_dir / "bad.sh", "#!/bin/sh\n# @kelvo.mode loud\n", 0755);
  // The "#" title line is not taken in this .js file, so the display name falls back to the file
  // name without its extension.
  write_file(scripts_dir / "empty-title.js", "// node: no header\n# @kelvo.title x\n", 0755);
  write_file(scripts_dir / "sub" / "inner.sh", "#!/bin/sh\n", 0755);
  write_file(other_dir / "outside.sh", "#!/bin/sh\n", 0755);
  // The link leads out of the scanned directory. It is expected neither as a script nor as an
  // issue, and the same goes for sub/inner.sh, because the scan does not descend.
  fs::create_symlink(other_dir / "outside.sh", scripts_dir / "link.sh");
  fs::create_symlink(scripts_dir, dir.path() / "via-link");

  // The first three arguments resolve to one directory, so each script may appear once only. The
  // fourth does not exist and must become an issue without stopping the scan.
  const auto report = scan_directories({scripts_dir.string(), (dir.path() / "via-link").string(),
                                        scripts_dir.string(), (dir.path() / "missing").string()});
  std::vector<std::string> names, shown;
  for (const auto& script : report.scripts) {
    names.push_back(script.file_name);
    shown.push_back(script.display_name);
    EXPECT_EQ(script.directory_path, scripts_dir);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"archive.tar.gz", "backup.sh", "empty-title.js", "notes"}));
  EXPECT_EQ(shown, (std::vector<std::string>{"archive.tar", "backup", "empty-title", "Notes"}));

  std::vector<std::string> reasons;
  for (const auto& issue : report.issues)
    reasons.push_back(issue.file_name + ":" + kelvo::Json(issue)["reason"].get<std::string>());
  // The order agrees with path order: the missing directory was passed last, but "missing" sorts
  // before "s", the parent of the other two.
  EXPECT_EQ(reasons, (std::vector<std::string>{"missing:directoryUnreadable",
                                               ".hidden:notExecutable", "bad.sh:invalidHeader"}));
  const auto& hidden = report.issues[1];
  EXPECT_EQ(kelvo::Json(hidden)["fix"], "makeExecutable");
  EXPECT_EQ(hidden.message, "Script is not executable");
  EXPECT_EQ(report.issues[2].message,
            "Invalid script header: invalid mode value 'loud' (expected silent | compact | "
            "fullOutput | inline)");
  EXPECT_EQ(report.issues[0].directory_path, dir.path() / "missing");
  // Only the missing execute bit has a repair to offer; a directory that cannot be read carries a
  // null fix.
  EXPECT_TRUE(kelvo::Json(report.issues[0])["fix"].is_null());

  // A directory registered twice gives its scripts once; two scans agree, ids included.
  EXPECT_EQ(kelvo::Json(scan_directories({scripts_dir.string(), scripts_dir.string()})),
            kelvo::Json(scan_directories({scripts_dir.string()})));
}

// The id is the first 16 hex digits, or 64 bits, of the digest over the path's bytes. The second
// name adds a space and a two-byte character, which the single quotes pass through the shell
// unchanged.
TEST_F(ScannerTest, IdsAreTheShaOfTheCanonicalPath) {
  for (const std::string name : {"a.sh", "caf\xC3\xA9 script.sh"}) {
    const fs::path path = scripts_dir / name;
    // printf %s adds no line feed; one more byte would change the whole digest.
    EXPECT_EQ(dynamic_id(path),
              shell_output("printf %s '" + path.string() + "' | sha256sum | cut -c1-16"));
  }
}

TEST_F(ScannerTest, ReadsAtMost8192BytesLossily) {
  // The header runs past byte 8192: the key cut there and those after it are not seen.
  std::string text = "#!/bin/sh\n";
  while (text.size() < kHeaderBytes - 40) text += "# filler line\n";
  // 0xFF never occurs in UTF-8, so the title must come back with U+FFFD, the bytes EF BF BD, in
  // its place.
  text += "# @kelvo.title \xFFok\n";
  // With a limit of 8192 the filler stops at 8158 bytes and the title line ends at 8177, so 14 '#'
  // bring the text to 8191. The first byte of the next character is then the last one read, and
  // its second byte falls outside.
  text.resize(kHeaderBytes - 1, '#');
  text += "\xC3\xA9\n# @kelvo.mode inline\n";
  write_file(scripts_dir / "long.sh", text, 0755);
  // A name that is not UTF-8: reported, under a lossy name, and the report stays writable.
  write_file(scripts_dir / "bad\xFFname.sh", "#!/bin/sh\n", 0755);
  const auto report = scan_directories({scripts_dir.string()});
  ASSERT_EQ(report.scripts.size(), 1u);
  EXPECT_EQ(report.scripts[0].header.title, "\xEF\xBF\xBDok");
  // The mode line lies past the limit, so the mode stays at its default instead of Inline.
  EXPECT_EQ(report.scripts[0].header.mode, ScriptMode::Compact);
  ASSERT_EQ(report.issues.size(), 1u);
  EXPECT_EQ(kelvo::Json(report.issues[0])["reason"], "pathUnavailable");
  EXPECT_NO_THROW((void)kelvo::Json(report).dump());
}

class MakeExecutableTest : public ScannerTest {
 protected:
  MakeExecutableTest() {
    // EXPECT rather than ASSERT, because a googletest ASSERT returns from its function and cannot
    // be used in a constructor.
    EXPECT_TRUE(storage::script_directories::add(*connection, clock, scripts_dir.string()));
  }
  std::string mode_of(const fs::path& path) {
    return shell_output("stat -c %a '" + path.string() + "'");
  }
  // Folds both outcomes into one string, so a test can compare success and each kind of error
  // alike.
  std::string kind_of(const std::string& path) {
    auto repaired = scripts_make_executable_impl(*connection, path);
    return repaired ? "ok" : std::string(repaired.error().kind());
  }
  ManualClock clock;
  storage::DataStore store = storage::DataStore::initialize(dir.path() / "data").value();
  // Declared after the store it is drawn from, so it is destroyed first.
  storage::PooledConnection connection = store.conn().value();
};

TEST_F(MakeExecutableTest, AddsExecuteBitsOnlyToScriptsDirectlyInAWatchedDirectory) {
  write_file(scripts_dir / "a.sh", "", 0640);
  write_file(scripts_dir / "b.sh", "", 0755);
  write_file(scripts_dir / "sub" / "c.sh", "", 0640);
  write_file(other_dir / "d.sh", "", 0640);
  fs::create_symlink(other_dir / "d.sh", scripts_dir / "to-outside");
  EXPECT_EQ(kind_of((scripts_dir / "a.sh").string()), "ok");
  // 0640 with 0111 added is 0751: all three execute bits are set and the read and write bits stay
  // as they were.
  EXPECT_EQ(mode_of(scripts_dir / "a.sh"), "751");
  EXPECT_EQ(kind_of((scripts_dir / "b.sh").string()), "ok");
  EXPECT_EQ(mode_of(scripts_dir / "b.sh"), "755");
  // Its parent is "sub", which is not registered itself; being below a watched directory is not
  // enough.
  EXPECT_EQ(kind_of((scripts_dir / "sub" / "c.sh").string()), "permission_denied");
  EXPECT_EQ(kind_of((scripts_dir / "sub").string()), "validation_failure");
  EXPECT_EQ(kind_of((scripts_dir / "missing.sh").string()), "io_failure");
  // The link sits in a watched directory, but the parent of its target decides. The target's mode
  // must also be untouched after the refusal.
  EXPECT_EQ(kind_of((scripts_dir / "to-outside").string()), "permission_denied");
  EXPECT_EQ(mode_of(other_dir / "d.sh"), "640");
  // A link to a file directly in another watched directory changes that file.
  ASSERT_TRUE(storage::script_directories::add(*connection, clock, other_dir.string()));
  EXPECT_EQ(kind_of((scripts_dir / "to-outside").string()), "ok");
  EXPECT_EQ(mode_of(other_dir / "d.sh"), "751");
  ASSERT_TRUE(storage::script_directories::remove(*connection, scripts_dir.string()));
  ASSERT_TRUE(storage::script_directories::remove(*connection, other_dir.string()));
  // The registered directories are consulted on each call, so a file repaired earlier is refused
  // once its directory is gone from the store.
  EXPECT_EQ(kind_of((scripts_dir / "a.sh").string()), "permission_denied");
}

}  // namespace
}  // namespace kelvo::scripts
