// The file commands through the whole application, as the front end calls them.

#include <gtest/gtest.h>

#include <fstream>

#include "kelvo/app/application.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/managed_state.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::file_access {
namespace {

namespace fs = std::filesystem;

// Sends the file commands by name through a whole application and checks both the replies and what
// lands on disk. The fixture makes a temp directory, roots an application inside it, puts one note
// under its home and registers an extension "ext" that may read ~/Notes. Calls that name an
// extensionId are held to the declared patterns, while the host calls are held to the allowed
// directories. The tests send JSON through invoke and turn refusals into text with detail.
class FileCommandsTest : public ::testing::Test {
 protected:
  // The application's temp directory is its own, so the test's root stands
  // for a place outside home, app data and temp.
  static testing::TestAppOptions options(const fs::path& root) {
    // Runs while app is being initialized, so the folder TMPDIR names exists before the
    // application is built.
    fs::create_directories(root / "app" / "tmp");
    testing::TestAppOptions out;
    out.root = root / "app";
    out.variables = {{"TMPDIR", (root / "app" / "tmp").string()}};
    return out;
  }

  FileCommandsTest() : app(options(tmp.path())), home(app.root() / "home") {
    fs::create_directories(home / "Notes");
    // The unnamed stream closes at the end of the statement, so all eight bytes are on disk before
    // a test reads them.
    std::ofstream(home / "Notes" / "a.md") << "one\ntwo\n";
    app.app()
        .state()
        .try_get<extension_permissions::ExtensionPermissionRegistry>()
        ->register_permissions("ext", {"files:read"},
                               {{"files:read", kelvo::Json::array({"~/Notes/**"})}});
  }

  testing::InvokeResult invoke(const std::string& command, kelvo::Json args) {
    return app.invoke("main", command, args);
  }

  // A success becomes a fixed text, so comparing it with an expected refusal fails readably
  // instead of asking a success for its error. An error without developerDetail is dumped whole.
  static std::string detail(const testing::InvokeResult& reply) {
    return reply ? "(succeeded)" : reply.error().value("developerDetail", reply.error().dump());
  }

  // Declaration order matters: app is built from tmp.path() and home from app.root(), and app is
  // destroyed before tmp.
  kelvo::testing::TempDir tmp;
  testing::TestApp app;
  fs::path home;
};

TEST_F(FileCommandsTest, ExtensionReadsGoThroughTheScope) {
  const auto a = (home / "Notes" / "a.md").string();
  EXPECT_EQ(invoke("files_exists", {{"extensionId", "ext"}, {"pathStr", a}}).value(), true);
  EXPECT_EQ(invoke("files_exists", {{"extensionId", "ext"}, {"pathStr", a + ".missing"}}).value(),
            false);
  EXPECT_EQ(
      invoke("files_read_text", {{"extensionId", "ext"}, {"pathStr", a}, {"maxBytes", 3}}).value(),
      "one");
  // Six bytes would reach "one\ntw", but the chunk stops after the last whole line: four bytes,
  // end 4, and eof false because "two\n" is still unread.
  auto chunk = invoke("files_read_range",
                      {{"extensionId", "ext"}, {"pathStr", a}, {"opts", {{"maxBytes", 6}}}});
  ASSERT_TRUE(chunk) << chunk.error();
  EXPECT_EQ((*chunk)["text"], "one\n");
  EXPECT_EQ((*chunk)["end"], 4);
  EXPECT_EQ((*chunk)["eof"], false);
  // The pattern's .MD finds a.md, so globbing ignores case, and it answers with absolute paths
  // although the pattern began with a tilde.
  auto globbed = invoke("files_glob", {{"extensionId", "ext"}, {"pattern", "~/Notes/*.MD"}});
  ASSERT_TRUE(globbed) << globbed.error();
  EXPECT_EQ(*globbed, kelvo::Json::array({a}));

  // A path outside the declared patterns is reported as validation_failure, not as
  // permission_denied.
  auto outside =
      invoke("files_read_text", {{"extensionId", "ext"}, {"pathStr", (home / "x").string()}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error()["kind"], "validation_failure");
  auto unknown_align = invoke(
      "files_read_range", {{"extensionId", "ext"}, {"pathStr", a}, {"opts", {{"align", "word"}}}});
  EXPECT_FALSE(unknown_align);
}

TEST_F(FileCommandsTest, GlobbingNeedsAnExtensionCaller) {
  // A null extensionId and an absent one both count as no extension caller.
  EXPECT_EQ(detail(invoke("files_glob", {{"extensionId", nullptr}, {"pattern", "~/Notes/*"}})),
            "Validation error: files:glob requires an extension caller");
  EXPECT_EQ(detail(invoke("files_glob_entries",
                          {{"pattern", "~/Notes/*"}, {"opts", kelvo::Json::object()}})),
            "Validation error: files:globEntries requires an extension caller");
}

TEST_F(FileCommandsTest, HostWritesStayInsideHomeAndReplaceFilesWhole) {
  const auto target = home / "new" / "a" / "b" / "c.txt";
  ASSERT_TRUE(
      invoke("write_text_file_absolute", {{"pathStr", target.string()}, {"content", "first"}}));
  // The second text is shorter on purpose: overwriting in place without truncating would leave
  // "2irst".
  ASSERT_TRUE(invoke("write_text_file_absolute", {{"pathStr", target.string()}, {"content", "2"}}));
  EXPECT_EQ(invoke("read_text_file_absolute", {{"pathStr", target.string()}}).value(), "2");
  // The execute bit is set between two writes to show that replacing the content keeps the file's
  // mode.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  ASSERT_TRUE(invoke("write_binary_file_recursive",
                     {{"pathStr", target.string()}, {"content", {104, 105}}}));
  EXPECT_EQ(invoke("read_text_preview", {{"pathStr", target.string()}}).value(), "hi");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // 256 does not fit in a byte, so the array is refused rather than wrapped to 0.
  EXPECT_FALSE(
      invoke("write_binary_file_recursive", {{"pathStr", target.string()}, {"content", {256}}}));

  // A link under home cannot carry a write out of it.
  const auto outside = tmp.path() / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, home / "escape");
  auto escaped = invoke("write_text_file_absolute",
                        {{"pathStr", (home / "escape" / "x.txt").string()}, {"content", "x"}});
  ASSERT_FALSE(escaped);
  EXPECT_NE(detail(escaped).find("is outside the allowed directories"), std::string::npos);
  EXPECT_FALSE(fs::exists(outside / "x.txt"));

  EXPECT_TRUE(invoke("mkdir_absolute", {{"pathStr", (home / "made" / "deep").string()}}));
  // The target is a regular file by now, so no folder can be made at its path.
  auto over_file = invoke("mkdir_absolute", {{"pathStr", target.string()}});
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error()["kind"], "io_failure");
  EXPECT_EQ(detail(invoke("mkdir_absolute", {{"pathStr", "relative/x"}})),
            "Path must be absolute, got: 'relative/x'");
}

TEST_F(FileCommandsTest, HostPreviewAndWholeReads) {
  std::ofstream(home / "doc.pdf") << "%PDF-1.4 ...";
  // The content is plain ASCII, so the null preview cannot come from text that failed to decode.
  // It is a successful reply, unlike the refusal below.
  EXPECT_TRUE(
      invoke("read_text_preview", {{"pathStr", (home / "doc.pdf").string()}}).value().is_null());
  // A lone 0xE9 opens a three-byte UTF-8 sequence that never continues, so the whole read fails
  // instead of returning altered text.
  std::ofstream(home / "latin1.txt") << "caf\xE9";
  auto latin1 = invoke("read_text_file_absolute", {{"pathStr", (home / "latin1.txt").string()}});
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error()["kind"], "io_failure");
}

}  // namespace
}  // namespace kelvo::file_access
