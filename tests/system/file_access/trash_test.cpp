// Trashing host paths into the freedesktop.org Trash.

#include "kelvo/platform/trash.h"

#include <fstream>

#include "inline_executor.h"
#include "kelvo/base/utf8.h"
#include "kelvo/file_access/file_access.h"
#include "kelvo/platform/process.h"
#include "scope_fixture.h"

namespace kelvo::file_access::scope_tests {
namespace {

// The Path= line of an info file, percent-decoded.
std::string recorded_path(const fs::path& info) {
  // Reads line by line, which works for a name with a newline only because the info file stores it
  // encoded. If several lines start with "Path=", the last one counts.
  std::ifstream in(info);
  std::string line, path;
  while (std::getline(in, line))
    if (line.rfind("Path=", 0) == 0) path = line.substr(5);
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() + 1) {
      // Two hex digits become one byte: "%25" gives 37, a percent sign, and "%0A" gives 10, a
      // newline. Values above 127 turn into raw bytes, so names that are not UTF-8 survive.
      out.push_back(static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(path[i]);
    }
  }
  return out;
}

// Trashes into a data folder below the temporary home, so the real Trash of the user is not
// touched. The executor is declared before access because members are built in that order and
// access is constructed with it.
class TrashTest : public ScopeFixture {
 protected:
  TrashTest()
      : trash_home(home / ".local" / "share" / "Trash"),
        access(dirs, executor, platform::make_freedesktop_trash(home / ".local" / "share")) {}

  fs::path trash_home;
  kelvo::testing::InlineExecutor executor;
  FileAccess access;
};

TEST_F(TrashTest, MovesItemsWithTheirOriginalPathsUnderUniqueNames) {
  // The names cover what an encoder can get wrong: a space, a "%25" that must not be decoded to
  // "%", a newline and a byte that is not UTF-8.
  for (const std::string name : {"plain.txt", "with space %25.txt", "new\nline", "bad\xFFname"}) {
    const auto item = home / "Documents" / name;
    write(item, "content");
    ASSERT_TRUE(access.trash_path(item.string())) << name;
    EXPECT_FALSE(fs::exists(item)) << name;
    EXPECT_EQ(kelvo::testing::read_file(trash_home / "files" / name), "content") << name;
    EXPECT_EQ(recorded_path(trash_home / "info" / (name + ".trashinfo")), item.string()) << name;
  }
  // The name is already taken in the Trash, so the second item gets the suffix ".2". Its info file
  // has to carry the same new name, because the two are paired by it.
  write(home / "Documents" / "plain.txt", "second");
  ASSERT_TRUE(access.trash_path((home / "Documents" / "plain.txt").string()));
  EXPECT_EQ(kelvo::testing::read_file(trash_home / "files" / "plain.txt.2"), "second");
  EXPECT_TRUE(fs::exists(trash_home / "info" / "plain.txt.2.trashinfo"));
}

// trash-cli reads the same Trash: every moved item is listed with its
// original path (it prints names that are not UTF-8 with U+FFFD).
TEST_F(TrashTest, TrashListShowsWhatWasMovedWithItsOriginalPath) {
  std::vector<fs::path> moved;
  for (const std::string name : {"plain.txt", "with space %25.txt", "new\nline", "bad\xFFname"}) {
    moved.push_back(home / "Documents" / name);
    write(moved.back(), "content");
    ASSERT_TRUE(access.trash_path(moved.back().string())) << name;
  }
  auto spec = platform::ProcessSpec::of("trash-list");
  // Both variables point trash-list at the Trash of this test. Without them it would list the one
  // of the user running it.
  spec.extra_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}};
  auto listed = platform::run(spec);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->exit_code, 0) << listed->stderr_text;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // The leading space and the closing newline pin down the whole path, so a longer or shorter one
  // does not count as found. Searching the full output also finds the name that spans two lines.
  for (const auto& path : moved)
    EXPECT_NE(listed->stdout_text.find(" " + utf8::lossy(path.string()) + "\n"), std::string::npos)
        << path << "\n"
        << listed->stdout_text;
#pragma GCC diagnostic pop
}

TEST_F(TrashTest, MovesALinkItselfAndRefusesWhatItMustNotTouch) {
  write(root / "outside" / "target.txt");
  fs::create_symlink(root / "outside" / "target.txt", home / "link");
  ASSERT_TRUE(access.trash_path((home / "link").string()));
  // symlink_status looks at the link itself, where a plain status call would follow it to the
  // target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(trash_home / "files" / "link")));
  EXPECT_TRUE(fs::exists(root / "outside" / "target.txt"));

  write(home / ".ssh" / "id_rsa");
  // The last component is not followed when trashing, but its parent folders are: a file reached
  // through this link counts as outside the home directory.
  fs::create_symlink(root / "outside", home / "out-folder");
  fs::create_symlink(home / "missing", home / "dangling");
  const std::string h = home.string();
  struct Case {
    std::string path, error;
  };
  for (const auto& c : std::vector<Case>{
           {h, "Access denied: the home directory itself cannot be moved to the trash"},
           {h + "/", "Access denied: the home directory itself cannot be moved to the trash"},
           {h + "/.", "Access denied: the home directory itself cannot be moved to the trash"},
           {"/", "Path does not name a file or directory: /"},
           {h + "/Documents/..", "Path does not name a file or directory: " + h + "/Documents/.."},
           {h + "/out-folder/target.txt",
            "Access denied: path '" + h + "/out-folder/target.txt' is outside home directory"},
           {h + "/dangling", "Path does not exist: " + h + "/dangling"},
           {"relative", "Path must be absolute: relative"},
           {h + "/.ssh/id_rsa", "Access denied: files:read: path '" + h +
                                    "/.ssh/id_rsa' is inside the protected location '" + h +
                                    "/.ssh'"},
       }) {
    // Documents has to exist, so that "Documents/.." leads to a real folder and is refused for its
    // form and not as missing.
    fs::create_directories(home / "Documents");
    auto refused = access.trash_path(c.path);
    ASSERT_FALSE(refused) << c.path;
    // All these refusals share one kind, so only the text tells them apart.
    EXPECT_EQ(refused.error().kind(), "unknown") << c.path;
    EXPECT_EQ(refused.error().text(), c.error) << c.path;
  }
  EXPECT_TRUE(fs::exists(home / ".ssh" / "id_rsa"));
  EXPECT_TRUE(fs::exists(root / "outside" / "target.txt"));
}

}  // namespace
}  // namespace kelvo::file_access::scope_tests
