// Runtime names and the newest installed executable, on real directories.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kelvo/runtimes/runtime_names.h"
#include "manager_fixture.h"
#include "temp_directory.h"

namespace kelvo::runtimes {
namespace {

namespace fs = std::filesystem;

// The message shows which check answered, so a name that breaks two rules proves their order:
// "../bun" has a double dot and a slash and is refused for its characters.
TEST(RuntimeNames, ValidationChecksEmptinessThenDotsThenOneComponent) {
  struct Case {
    std::string name;
    std::optional<std::string> error;  // none: valid
  };
  // The explicit length of 3 keeps the NUL and the letter after it; built from the literal alone,
  // the string would end at "b".
  const std::string with_nul("b\0n", 3);
  // Only a name made up entirely of whitespace counts as empty, so " bun " passes with its spaces.
  // A single "." holds no double dot, gets past the second check and fails as a component.
  const Case cases[] = {
      {"bun", std::nullopt},
      {" bun ", std::nullopt},  // used as passed
      {"bun-1.0", std::nullopt},
      {std::string(64 * 1024, 'a'), std::nullopt},
      {"", "Runtime name cannot be empty"},
      {"  ", "Runtime name cannot be empty"},
      {"\t\n", "Runtime name cannot be empty"},
      {"../bun", "Runtime name '../bun' contains invalid characters"},
      {"a..b", "Runtime name 'a..b' contains invalid characters"},
      {"..", "Runtime name '..' contains invalid characters"},
      {"a/b", "Runtime name 'a/b' must be a single plain directory name"},
      {"a\\b", "Runtime name 'a\\b' must be a single plain directory name"},
      {"/bun", "Runtime name '/bun' must be a single plain directory name"},
      {".", "Runtime name '.' must be a single plain directory name"},
      // A NUL would cut the path short where the system reads it.
      {with_nul, "Runtime name '" + with_nul + "' must be a single plain directory name"},
  };
  for (const auto& c : cases) {
    const auto valid = validate_runtime_name(c.name);
    // Keeps 65536 letters out of a failure message.
    const std::string label = c.name.size() > 40 ? "64 KiB name" : "'" + c.name + "'";
    if (!c.error) {
      EXPECT_TRUE(valid) << label;
      continue;
    }
    ASSERT_FALSE(valid) << label;
    EXPECT_EQ(valid.error().variant(), AppError::Variant::Validation) << label;
    // The table leaves out the prefix that message() puts before a validation error.
    EXPECT_EQ(valid.error().message(), "Validation error: " + *c.error) << label;
  }
}

// No suffix is added, so the file inside a version directory has the same name as the runtime.
TEST(RuntimeNames, TheExecutableIsTheNameItself) {
  EXPECT_EQ(binary_file_name("bun"), "bun");
  EXPECT_EQ(binary_file_name("claude"), "claude");
}

// The newest version is chosen first and its executable is looked for afterwards, so a newer
// directory without one gives none even if an older one is complete.
TEST(InstalledBinaryPath, OnlyTheNewestSemanticVersionDirectoryCounts) {
  struct Case {
    const char* label;
    std::vector<std::string> with_executable;  // version directories holding bun
    // Version directories created without an executable.
    std::vector<std::string> empty_dirs;
    std::vector<std::string> plain_files;  // files, not directories, in runtimes/bun
    std::optional<std::string> expected;   // the version whose executable answers
  };
  // Two rows catch a comparison as text, which would put "1.2.0" above "1.10.0" and "1.0.0-rc.1"
  // above "1.0.0".
  const Case cases[] = {
      {"numeric order, not text order", {"1.2.0", "1.10.0"}, {}, {}, "1.10.0"},
      {"the newest lacks the executable: none", {"1.2.0"}, {"1.10.0"}, {}, std::nullopt},
      {"latest is no version", {"1.0.0", "latest"}, {}, {}, "1.0.0"},
      {"1.2 is no version", {"1.0.0", "1.2"}, {}, {}, "1.0.0"},
      {"a file named 2.0.0 is ignored", {"1.0.0"}, {}, {"2.0.0"}, "1.0.0"},
      {"a release beats its pre-release", {"1.0.0-rc.1", "1.0.0"}, {}, {}, "1.0.0"},
      {"nothing installed", {}, {}, {}, std::nullopt},
      {"only names that are no version", {"latest", "stable"}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // Made up front so that the row with nothing installed meets an empty directory, not a missing
    // one.
    fs::create_directories(dir / "bun");
    for (const auto& version : c.with_executable) write_file(dir / "bun" / version / "bun");
    for (const auto& version : c.empty_dirs) fs::create_directories(dir / "bun" / version);
    for (const auto& file : c.plain_files) write_file(dir / "bun" / file);
    const auto found = installed_binary_path(dir.path(), "bun");
    if (!c.expected) {
      // Prints the path that was found by mistake, or nothing.
      EXPECT_FALSE(found) << c.label << ": " << found.value_or("").string();
      continue;
    }
    EXPECT_EQ(found, dir / "bun" / *c.expected / "bun") << c.label;
  }
}

TEST(InstalledBinaryPath, LinksAreFollowedAndUnreadableNamesIgnored) {
  testing::TempDir dir;
  write_file(dir / "elsewhere" / "bun");
  write_file(dir / "bun" / "1.0.0" / "bun");
  // The link's name ranks above the real 1.0.0, so it wins. The answer keeps the path through the
  // link and is not resolved to the target.
  fs::create_directory_symlink(dir / "elsewhere", dir / "bun" / "2.0.0");
  EXPECT_EQ(installed_binary_path(dir.path(), "bun"), dir / "bun" / "2.0.0" / "bun");

  // A name that is not UTF-8 is never a version, however it continues.
  write_file(dir / "bun" / "9.0.0-\xff" / "bun");
  // Read as a pre-release of 9.0.0 this name would outrank 2.0.0, so the unchanged answer shows
  // that it was passed over.
  EXPECT_EQ(installed_binary_path(dir.path(), "bun"), dir / "bun" / "2.0.0" / "bun");

  // An executable that is a link to a file counts; one that is a directory does not.
  write_file(dir / "uv-real");
  fs::create_directories(dir / "uv" / "1.0.0");
  fs::create_symlink(dir / "uv-real", dir / "uv" / "1.0.0" / "uv");
  EXPECT_EQ(installed_binary_path(dir.path(), "uv"), dir / "uv" / "1.0.0" / "uv");
  fs::create_directories(dir / "claude" / "1.0.0" / "claude");
  EXPECT_FALSE(installed_binary_path(dir.path(), "claude"));
}

// Whatever is wrong, the answer is none: a missing runtime directory, a file in its place, a
// missing root or a refused name.
TEST(InstalledBinaryPath, NoRuntimeDirectoryOrAnInvalidNameIsNone) {
  testing::TempDir dir;
  // A complete installation of x, so that the none under the missing root is due to the root.
  write_file(dir / "x" / "1.0.0" / "x");
  write_file(dir / "file-not-dir");
  EXPECT_FALSE(installed_binary_path(dir.path(), "bun"));
  EXPECT_FALSE(installed_binary_path(dir.path(), "file-not-dir"));
  EXPECT_FALSE(installed_binary_path(dir / "missing-root", "x"));
  EXPECT_FALSE(installed_binary_path(dir.path(), "../x"));
  EXPECT_FALSE(installed_binary_path(dir.path(), "."));
  // Validation accepts a name of this length, but it is far longer than file systems allow for one
  // component. The failing system call must end in none and not in an exception.
  EXPECT_FALSE(installed_binary_path(dir.path(), std::string(64 * 1024, 'a')));
}

}  // namespace
}  // namespace kelvo::runtimes
