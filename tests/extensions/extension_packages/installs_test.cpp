// Installing from a store download and from a package file: what goes live,
// what an earlier installation keeps when an install fails, and the events.

#include <cstdlib>
#include <fstream>

#include "error_of.h"
#include "kelvo/extension_installer/extension_installer.h"
#include "package_fixture.h"

namespace kelvo::extension_installer {
namespace {

namespace fs = std::filesystem;
using testing::Files;
using testing::http_response;

using testing::error_of;

// Adds ways to install by URL and from disk and to read back the result. The view.html of a
// generated package carries its version, so its text tells which package is live.
class InstallTest : public testing::PackageFixture {
 protected:
  // Serves `files` zipped at `path`; returns the digest.
  std::string serve(const std::string& path, const Files& files) {
    const auto archive = dir / ("served" + std::to_string(served_++) + ".kelvo");
    const auto digest = testing::make_package(archive, files);
    // The route holds the archive's bytes, so later changes to the file don't reach the server.
    server.route(path, {http_response(200, testing::read_whole(archive))});
    return digest;
  }
  Installed from_url(const std::string& path, const std::string& id,
                     std::optional<std::string> checksum) {
    // Name and version are fixed, so the request says 1.0.0 even when the served package is 2.0.0.
    // That install still succeeds, while a manifest with another ID is refused.
    return run(install_from_url(app, {server.url(path), id, "Notes", "1.0.0", checksum}));
  }
  Installed from_file(const fs::path& file) { return run(install_from_file(app, file.string())); }
  std::string live_view(const std::string& id) {
    return testing::read_whole(extensions() / id / "view.html");
  }
  bool no_staging_left() { return testing::entries_starting(extensions(), ".update-").empty(); }
  int served_ = 0;
};

TEST_F(InstallTest, FromUrlWithAndWithoutDigest) {
  const auto digest = serve("/p", testing::package_files("notes", "1.0.0"));
  EXPECT_EQ(error_of(from_url("/p", "notes", digest)), "");
  EXPECT_EQ(live_view("notes"), "<html>1.0.0</html>");
  serve("/p2", testing::package_files("notes", "2.0.0"));
  EXPECT_EQ(error_of(from_url("/p2", "notes", std::nullopt)), "")
      << "null checksum: no digest check";
  EXPECT_EQ(live_view("notes"), "<html>2.0.0</html>");
  EXPECT_EQ(events_named("extensions_updated").size(), 2u);
  EXPECT_TRUE(no_staging_left());
}

TEST_F(InstallTest, FailedReinstallFromUrlKeepsTheWorkingOne) {
  // Written straight into the extensions folder, not through the installer, so no event is
  // recorded and the check for no events below holds.
  install_tree("notes", testing::package_files("notes", "1.0.0"));
  server.route("/gone", {http_response(404, "no")});
  server.route("/not-zip", {http_response(200, "this is no archive")});
  serve("/other-id", testing::package_files("other", "2.0.0"));
  serve("/no-manifest", {{"view.html", "x"}});
  serve("/no-view", {{"manifest.json", testing::manifest_json("notes", "2.0.0")}});
  // The extra text goes in just before the manifest's closing brace, so it has to begin with a
  // comma.
  serve("/mac-only",
        testing::package_files("notes", "2.0.0", R"(, "platforms": ["windows", "linux"])"));
  const auto digest = serve("/good", testing::package_files("notes", "2.0.0"));
  struct Case {
    std::string path;
    std::optional<std::string> checksum;
    std::string error_start;
  };
  // An empty error_start accepts any message, since every string starts with it; for those rows
  // the check that the error isn't empty does the work.
  const std::vector<Case> cases = {
      {"/gone", std::nullopt, "Network error: "},
      {"/not-zip", std::nullopt, ""},
      {"/other-id", std::nullopt,
       "Validation error: Package manifest ID 'other' does not match the requested extension "
       "'notes'"},
      {"/no-manifest", std::nullopt, ""},
      {"/no-view", std::nullopt,
       "Validation error: Extension package must include view.html at the root or dist/ "
       "directory"},
      {"/mac-only", std::nullopt,
       "Validation error: Extension 'Notes' does not support macos (supported platforms: "
       "windows, linux)"},
      {"/good", "sha256:" + std::string(64, '0'), "Validation error: Checksum mismatch! "},
  };
  // The cases share one installation: each failure must leave 1.0.0 live and no staging folder, or
  // the next case starts from a wrong state.
  for (const auto& c : cases) {
    const auto error = error_of(from_url(c.path, "notes", c.checksum));
    EXPECT_FALSE(error.empty()) << c.path;
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.path << ": " << error;
    EXPECT_EQ(live_view("notes"), "<html>1.0.0</html>") << c.path;
    EXPECT_TRUE(no_staging_left()) << c.path;
  }
  EXPECT_TRUE(events_named("extensions_updated").empty());
  // The package refused above for its digest installs with the right one, so the digest alone
  // caused that refusal.
  EXPECT_EQ(error_of(from_url("/good", "notes", digest)), "");
  EXPECT_EQ(live_view("notes"), "<html>2.0.0</html>");
}

TEST_F(InstallTest, FromUrlArgumentChecks) {
  // The ID is bad too, yet the message is about the URL, so an empty URL is reported before a bad
  // ID. Spaces alone count as empty.
  EXPECT_EQ(error_of(run(install_from_url(app, {"   ", "../x", "N", "1", std::nullopt}))),
            "Validation error: Download URL is required and cannot be empty");
  EXPECT_TRUE(error_of(run(install_from_url(app, {"https://x/p", "a/b", "N", "1", std::nullopt})))
                  .find("is not a safe directory name") != std::string::npos);
  EXPECT_EQ(error_of(run(install_from_url(app, {"http://x/p", "notes", "N", "1", std::nullopt}))),
            "Validation error: Extension downloads require HTTPS. Insecure URL: http://x/p");
  EXPECT_EQ(error_of(run(install_from_url(app, {"https://x/p", "kelvo", "N", "1", std::nullopt}))),
            "Validation error: Extension ID 'kelvo' is reserved for the application itself");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(InstallTest, FromFileVersionRules) {
  struct Case {
    std::string installed;  // empty: nothing installed
    std::string candidate;
    std::string error;
  };
  auto refused = [](const std::string& installed) {
    return "Validation error: Extension 'notes' v" + installed +
           " is already installed (same or newer version)";
  };
  // A pre-release ranks below its release, so 1.0.0-beta.1 gives way to 1.0.0, while 1.0.0-beta.2
  // can't replace 1.0.0. An installed "1.0" lacks the third number and blocks even 2.0.0, with the
  // same message as a newer version.
  const std::vector<Case> cases = {
      {"", "1.0.0", ""},
      {"1.1.9", "1.2.0", ""},
      {"1.2.0", "1.2.0", refused("1.2.0")},
      {"1.3.0", "1.2.0", refused("1.3.0")},
      {"1.0.0-beta.1", "1.0.0", ""},
      {"1.0.0", "1.0.0-beta.2", refused("1.0.0")},
      {"1.0", "2.0.0", refused("1.0")},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, so that the empty first column really means nothing
    // installed.
    fs::remove_all(extensions() / "notes");
    if (!c.installed.empty()) install_tree("notes", testing::package_files("notes", c.installed));
    const auto file = dir / "notes.kelvo";
    testing::make_package(file, testing::package_files("notes", c.candidate));
    EXPECT_EQ(error_of(from_file(file)), c.error) << c.installed << " -> " << c.candidate;
    // For 1.1.9 -> 1.2.0 the error is empty and the view must read 1.2.0; for 1.3.0 -> 1.2.0 it
    // must still read 1.3.0.
    const auto expected_live = c.error.empty() ? c.candidate : c.installed;
    EXPECT_EQ(live_view("notes"), "<html>" + expected_live + "</html>");
    EXPECT_TRUE(no_staging_left());
  }
}

// A large raster icon gets its small copy beside it in the package, before
// the package goes live.
TEST_F(InstallTest, FromFileWritesIconCopies) {
  // The script writes a 256 by 256 RGBA image: each row is a zero filter byte and then 256 pixels
  // of four bytes.
  const auto script = dir / "png.py", png = dir / "big.png";
  std::ofstream(script) << R"(import struct, sys, zlib
w = h = 256
raw = b"".join(b"\x00" + b"\xff\x00\x00\xff" * w for _ in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                             + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
)";
  // Needs python3 on the path. The assertion stops the test if the script fails, before a missing
  // image is read.
  ASSERT_EQ(std::system(("python3 '" + script.string() + "' '" + png.string() + "'").c_str()), 0);
  // This local hides the fixture's member of the same name, which holds file operations, not
  // package files.
  auto files = testing::package_files("notes", "1.0.0", R"(, "icon": "icon.png")");
  files["icon.png"] = testing::read_whole(png);
  const auto file = dir / "notes.kelvo";
  testing::make_package(file, files);
  ASSERT_EQ(error_of(from_file(file)), "");
  // The copy's name is a dot, the icon's file name and ".128.png".
  EXPECT_TRUE(fs::exists(extensions() / "notes" / ".icon.png.128.png"));
}

TEST_F(InstallTest, FromFileRefusalsLeaveTheExtensionsFolderAlone) {
  install_tree("notes", testing::package_files("notes", "1.0.0"));
  // A folder without a readable manifest counts as nothing installed.
  install_tree("broken", {{"manifest.json", "{"}, {"old.txt", "old"}});
  struct Case {
    std::string name;
    Files files;
    std::string error_start;
  };
  // An empty platforms list means that no platform is supported, not that all are; packages
  // without the key, such as the one for "broken" below, do install.
  const std::vector<Case> cases = {
      {"platforms.kelvo", testing::package_files("notes", "2.0.0", R"(, "platforms": [])"),
       "Validation error: Extension 'Notes' does not support macos (supported: none)"},
      {"host.kelvo", testing::package_files("kelvo", "2.0.0"),
       "Validation error: Extension ID 'kelvo' is reserved for the application itself"},
      {"incomplete.kelvo",
       {{"manifest.json", testing::manifest_json("notes", "2.0.0")}},
       "Validation error: Extension package must include view.html"},
      {"nomanifest.kelvo", {{"view.html", "x"}}, ""},
  };
  for (const auto& c : cases) {
    const auto file = dir / c.name;
    testing::make_package(file, c.files);
    const auto error = error_of(from_file(file));
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.name << ": " << error;
    EXPECT_EQ(live_view("notes"), "<html>1.0.0</html>");
    EXPECT_TRUE(no_staging_left()) << c.name;
  }
  std::ofstream(dir / "garbage.kelvo") << "not a zip";
  EXPECT_FALSE(error_of(from_file(dir / "garbage.kelvo")).empty());
  EXPECT_TRUE(no_staging_left());

  const auto file = dir / "broken.kelvo";
  // The installed manifest is just "{", so there is no version to compare and 1.0.0 goes in. The
  // whole folder is replaced, which is why old.txt goes.
  testing::make_package(file, testing::package_files("broken", "1.0.0"));
  EXPECT_EQ(error_of(from_file(file)), "");
  EXPECT_EQ(live_view("broken"), "<html>1.0.0</html>");
  EXPECT_FALSE(fs::exists(extensions() / "broken" / "old.txt")) << "no merge of old and new";
  // The one event is from the install over the broken folder; the refusals and the direct writes
  // by install_tree publish nothing.
  EXPECT_EQ(events_named("extensions_updated").size(), 1u);
}

// A reinstall whose swap fails puts the installed version back.
class RefusingPromotion final : public FileOperations {
 public:
  // Fails any move whose source is named "package" and hands the others to the real operations, so
  // the installed version can still be moved and put back.
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    if (from.filename() == "package") return std::make_error_code(std::errc::io_error);
    return real_->rename(from, to);
  }
  // Removal stays real so that the staging folder can be cleared after the failed move.
  std::error_code remove_all(const fs::path& target) override { return real_->remove_all(target); }

 private:
  std::shared_ptr<FileOperations> real_ = real_file_operations();
};

TEST_F(InstallTest, FailedSwapRollsBack) {
  // Has to be set before the first from_file: ensure_packages builds ExtensionPackages once, at
  // the first run, and hands it this pointer then. A later change would not reach it.
  files = std::make_shared<RefusingPromotion>();
  install_tree("notes", testing::package_files("notes", "1.0.0"));
  const auto file = dir / "notes.kelvo";
  testing::make_package(file, testing::package_files("notes", "2.0.0"));
  EXPECT_EQ(error_of(from_file(file)), "Platform error: Failed to promote updated extension: " +
                                           std::make_error_code(std::errc::io_error).message());
  EXPECT_EQ(live_view("notes"), "<html>1.0.0</html>");
  EXPECT_TRUE(no_staging_left());
}

}  // namespace
}  // namespace kelvo::extension_installer
