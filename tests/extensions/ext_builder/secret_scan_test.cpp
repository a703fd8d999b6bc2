// The secret scan over real trees, with GNU grep as the oracle of which files
// hold the secret.

#include "secret_scan.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "temp_directory.h"

namespace kelvo::ext_builder {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The files `grep -rlF` finds holding the secret, outside node_modules and .git.
std::set<std::string> grep_holders(const fs::path& root, const std::string& secret) {
  const fs::path pattern = root.parent_path() / (root.filename().string() + ".pattern");
  testing::write_file(pattern, secret);
  const std::string command = "grep -rlF --exclude-dir=node_modules --exclude-dir=.git -f '" +
                              pattern.string() + "' '" + root.string() + "'";
  std::set<std::string> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::array<char, 4096> line{};
  while (pipe != nullptr && std::fgets(line.data(), line.size(), pipe) != nullptr) {
    std::string path = line.data();
    if (!path.empty() && path.back() == '\n') path.pop_back();
    out.insert(path);
  }
  if (pipe != nullptr) ::pclose(pipe);
  fs::remove(pattern);
  return out;
}

std::optional<std::string> found_in(const fs::path& root, const std::string& secret) {
  auto found = scan_extension_for_secret(root, secret);
  EXPECT_TRUE(found) << found.error().message();
  return found ? *found : std::nullopt;
}

// Made-up keys of the usual shapes, with the characters keys carry.
const std::vector<std::string> kSecrets = {
    "sk-ant-api03-Zx9_Qw-3rT+pL/8mN=vB2cD4eF",
    "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8",
    "AKIAZ7EXAMPLE3KEY9Q2",
    "xoxb-2048-4096-abcdEFGHijkl",
    "dGhpcyBpcyBub3QgYSByZWFsIGtleQ+/==",
};

struct Placement {
  const char* label;
  std::string (*content)(const std::string& secret);
  bool found;
};

std::string upper_or_lower(const std::string& secret) {
  std::string out = secret;
  for (char& c : out)
    c = std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c);
  return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
const std::vector<Placement> kPlacements = {
    {"as it is", [](const std::string& s) { return "const key = \"" + s + "\";\n"; }, true},
    {"inside a longer token", [](const std::string& s) { return "prefix" + s + "suffix"; }, true},
    {"in another case", [](const std::string& s) { return upper_or_lower(s); }, false},
    {"one character short",
     [](const std::string& s) { return "x" + s.substr(0, s.size() - 1) + "\n"; }, false},
    {"split by a line break",
     [](const std::string& s) { return s.substr(0, 6) + "\n" + s.substr(6); }, false},
};
#pragma GCC diagnostic pop

TEST(SecretScanTest, FindsTheSecretWhereGrepDoesAcrossShapesAndNearMisses) {
  for (const auto& secret : kSecrets) {
    for (const auto& placement : kPlacements) {
      SCOPED_TRACE(secret + " " + placement.label);
      TempDir dir;
      const fs::path root = dir / "ext";
      testing::write_file(root / "package.json", R"({"name":"ext"})");
      testing::write_file(root / "src" / "deep" / "index.ts", placement.content(secret));
      const auto oracle = grep_holders(root, secret);
      const auto found = found_in(root, secret);
      EXPECT_EQ(found.has_value(), placement.found);
      EXPECT_EQ(oracle.size(), placement.found ? 1u : 0u);
      if (found) {
        EXPECT_TRUE(oracle.contains(*found)) << *found;
      }
    }
  }
}

TEST(SecretScanTest, ReadsEveryRegularFileButThoseUnderNodeModulesAndGit) {
  const std::string secret = kSecrets[0];
  struct Case {
    const char* file;
    bool found;
  };
  const std::vector<Case> cases = {
      {"README.md", true},
      {"notes.txt", true},
      {"src/view.tsx", true},
      {"dist/index.js", true},
      {"Makefile", true},
      {".cache/state.json", true},
      {"Dist/a.js", true},
      {"Node_Modules/a.js", true},
      {"node_modules/pkg/a.js", false},
      {".git/config", false},
      {"src/node_modules/a.js", false},
      {"src/.git/HEAD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const fs::path root = dir / "ext";
    testing::write_file(root / "manifest.json", "{}");
    testing::write_file(root / c.file, "token: " + secret + "\n");
    const auto found = found_in(root, secret);
    EXPECT_EQ(found.has_value(), c.found);
    if (found) {
      EXPECT_EQ(*found, (root / c.file).string());
    }
    EXPECT_EQ(grep_holders(root, secret).size(), c.found ? 1u : 0u);
  }
}

TEST(SecretScanTest, TrimsTheSecretAndAnswersNullForBlanksAndMissingFolders) {
  TempDir dir;
  testing::write_file(dir / "ext" / "a.js", "abcSECRET123def");
  EXPECT_EQ(found_in(dir / "ext", "  SECRET123\t\n"), (dir / "ext" / "a.js").string());
  EXPECT_EQ(found_in(dir / "ext", " \t "), std::nullopt);
  EXPECT_EQ(found_in(dir / "ext", ""), std::nullopt);
  EXPECT_EQ(found_in(dir / "missing", "SECRET123"), std::nullopt);
  // A file in place of the folder is a failure, not "not found".
  auto file = scan_extension_for_secret(dir / "ext" / "a.js", "SECRET123");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().variant(), AppError::Variant::Io);
}

TEST(SecretScanTest, FollowsLinksInsideOnceAndFailsOnOneLeadingOutside) {
  const std::string secret = "sk-live-0123456789abcdef";
  TempDir dir;
  const fs::path root = dir / "ext";
  testing::write_file(root / "vendor" / "real" / "key.js", secret);
  fs::create_directories(root / "src");
  // Links to an ancestor and to itself: loops that must end.
  fs::create_directory_symlink("..", root / "src" / "up");
  fs::create_directory_symlink(root, root / "src" / "root");
  fs::create_symlink("missing.js", root / "src" / "dangling.js");
  fs::create_symlink("self", root / "src" / "self");
  const auto found = found_in(root, secret);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->ends_with("key.js")) << *found;
  EXPECT_EQ(found_in(root, "absent-secret-value"), std::nullopt);

  // A file under node_modules is read when a link elsewhere in the folder
  // leads to it, and named by the link.
  TempDir linked;
  testing::write_file(linked / "ext" / "node_modules" / "pkg" / "key.js", "xx" + secret);
  fs::create_symlink(linked / "ext" / "node_modules" / "pkg" / "key.js",
                     linked / "ext" / "config.js");
  EXPECT_EQ(found_in(linked / "ext", secret), (linked / "ext" / "config.js").string());

  // A link leading outside the folder fails the scan, whatever it holds.
  TempDir outside;
  testing::write_file(outside / "elsewhere" / "clean.js", "nothing here");
  testing::write_file(outside / "ext" / "index.js", "nothing here either");
  fs::create_symlink(outside / "elsewhere" / "clean.js", outside / "ext" / "linked.js");
  auto escaped = scan_extension_for_secret(outside / "ext", secret);
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().variant(), AppError::Variant::Io);
  EXPECT_NE(escaped.error().message().find("outside the extension folder"), std::string::npos);
}

TEST(SecretScanTest, FindsSecretsAcrossReadWindowsAndAMegabyteLongSecret) {
  TempDir dir;
  const fs::path root = dir / "ext";
  const std::string secret = "pk_test_51HxYzAbCdEfGhIjKl";
  // Straddling the first 1 MiB window's end.
  std::string big((std::size_t{1} << 20) - 10, 'a');
  big += secret;
  big += std::string(3 << 20, 'b');
  testing::write_file(root / "bundle.js", big);
  EXPECT_EQ(found_in(root, secret), (root / "bundle.js").string());

  std::string long_secret(1'000'000, 'k');
  for (std::size_t i = 0; i < long_secret.size(); i += 97) long_secret[i] = 'Q';
  TempDir huge;
  testing::write_file(huge / "ext" / "a.js", "head" + long_secret + "tail");
  EXPECT_TRUE(found_in(huge / "ext", long_secret));
  std::string near = long_secret;
  near[500'000] = 'z';
  testing::write_file(huge / "ext" / "a.js", "head" + near + "tail");
  EXPECT_EQ(found_in(huge / "ext", long_secret), std::nullopt);
}

TEST(SecretScanTest, WalksAHundredThousandFiles) {
  TempDir dir;
  const fs::path root = dir / "ext";
  for (int folder = 0; folder < 100; ++folder) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    const fs::path sub = root / ("d" + std::to_string(folder));
#pragma GCC diagnostic pop
    fs::create_directories(sub);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int file = 0; file < 1000; ++file)
      std::ofstream(sub / ("f" + std::to_string(file) + ".js")) << "export const x = " << file;
#pragma GCC diagnostic pop
  }
  EXPECT_EQ(found_in(root, "sk-never-written-anywhere"), std::nullopt);
  testing::write_file(root / "d99" / "last.js", "sk-written-once");
  EXPECT_EQ(found_in(root, "sk-written-once"), (root / "d99" / "last.js").string());
}

}  // namespace
}  // namespace kelvo::ext_builder
