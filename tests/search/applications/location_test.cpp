/*
 * Checks how a folder path typed by the user is cleaned and judged, and how the reveal and
 * administrator actions refuse a path. Tables pair an input with its expected result, and the
 * input is streamed into each expectation so that a failing row names itself. Cases that need a
 * real file, folder or link create one in a temp directory.
 */
#include <gtest/gtest.h>

#include "desktop_tree.h"
#include "location.h"
#include "scan_paths.h"

namespace kelvo::applications {
namespace {
namespace fs = std::filesystem;

TEST(NormalizeScanPath, CaseTable) {
  // Blanks around the text have to go before the slashes at its end, so "  /Apps//  " gives
  // "/Apps". A lone "/" survives but "///" becomes empty. "a/" gives "a": a relative path is not
  // refused at this stage.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  /Apps//  ", "/Apps"}, {"/", "/"}, {"///", ""}, {"", ""}, {" \t", ""}, {"a/", "a"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_scan_path(in), out) << in;
}

TEST(ValidateUserScanPath, CaseTable) {
  kelvo::testing::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / "Apps/inner");
  fs::create_directories(dir / "taken");
  testing::write_file(dir / "file.txt", "x");
  fs::create_directory_symlink(home / "Apps", dir / "link");
  // The blank entry must match nothing. The slash after taken means the duplicate row passes only
  // if the comparison ignores a trailing slash.
  const std::vector<std::string> existing = {"", dir.path().string() + "/taken/"};
  const auto canonical_apps = fs::canonical(home / "Apps").string();
  struct Case {
    std::string input;
    std::optional<std::string> path;
    std::optional<std::string> error;
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // A row expects either a path or an error code, never both. The upper-case FILE scheme must
  // still be recognised, home itself is refused while folders inside it pass, and the link row
  // must return the folder it points to.
  const std::vector<Case> cases = {
      {"   ", {}, "empty"},
      {"~/Apps", {}, "tilde_unsupported"},
      {"FILE:///Apps", {}, "file_url_unsupported"},
      {"Apps", {}, "relative"},
      {(dir / "missing").string(), {}, "not_found"},
      {(dir / "file.txt").string(), {}, "not_directory"},
      {"/", {}, "filesystem_root"},
      {home.string(), {}, "home_directory"},
      {(dir / "taken").string(), {}, "duplicate"},
      {" " + (home / "Apps").string() + " ", canonical_apps, {}},
      {(dir / "link").string(), canonical_apps, {}},
      {(home / "Apps/inner").string(), fs::canonical(home / "Apps/inner").string(), {}},
  };
#pragma GCC diagnostic pop
  for (const auto& c : cases) {
    const auto got = validate_user_scan_path(c.input, existing, home);
    EXPECT_EQ(got.normalized_path, c.path) << c.input;
    EXPECT_EQ(got.error, c.error) << c.input;
  }
}

std::pair<std::string, std::string> kind_and_text(const AppError& error) {
  return {std::string(error.kind()), error.text()};
}

TEST(LocationActions, RevealAndRunAsAdministratorRefusals) {
  kelvo::testing::TempDir dir;
  const auto app = (dir / "viewer.desktop").string();
  // The upper-case extension checks that case is ignored: this file must get the Windows-only
  // refusal below, not the one about extensions.
  const auto exe = (dir / "TOOL.EXE").string();
  testing::write_file(app, "x");
  testing::write_file(exe, "x");
  const std::string store = "shell:AppsFolder\\Pkg_x!App";
  EXPECT_EQ(validate_reveal_path(app).value(), app);
  // The path is not trimmed here: a blank in front makes it relative, and a blank behind makes it
  // name a file that does not exist.
  const std::vector<std::tuple<std::string, std::string, std::string>> reveal = {
      {"   ", "validation_failure", "path must be non-empty"},
      {store, "platform_failure", "Microsoft Store apps have no file location"},
      {"relative/x", "validation_failure", "path must be absolute: relative/x"},
      {" " + app, "validation_failure", "path must be absolute:  " + app},
      {app + " ", "not_found", "application does not exist: " + app + " "},
  };
  for (const auto& [path, kind, text] : reveal) {
    auto result = validate_reveal_path(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(kind_and_text(result.error()), std::pair(kind, text)) << path;
  }
  const std::vector<std::tuple<std::string, std::string, std::string>> admin = {
      {store, "platform_failure", "Microsoft Store apps cannot be run as administrator"},
      {exe, "platform_failure", "Run as administrator is only available on Windows"},
      {app, "validation_failure", "only .lnk and .exe can be run as administrator: " + app},
      {"  ", "validation_failure", "path must be non-empty"},
  };
  for (const auto& [path, kind, text] : admin)
    EXPECT_EQ(kind_and_text(run_as_administrator(path)), std::pair(kind, text)) << path;
}

}  // namespace
}  // namespace kelvo::applications
