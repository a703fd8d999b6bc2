// The clipboard plug-in's commands as a page calls them, on the in-memory clipboard.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "kelvo/platform/clipboard.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using json = kelvo::Json;

// Calls the plug-in's commands by name, as a page does, and compares their JSON answers with the
// state of an in-memory clipboard. The tests play both sides: call() and ok() act for the page,
// while app_.clipboard() stands for other applications and can be told to fail. The clipboard's
// change count shows whether a command wrote once or not at all. The listening test moves time on
// with advance() and reads the events the page received.
constexpr const char* kChanged = "plugin:clipboard-x://clipboard-changed";
// Each entry is appended to "has_" to form a command name, so the spelling must match the
// commands.
const std::vector<std::string> kKinds = {"text", "rtf", "html", "image", "files"};

// Gives 8 signature bytes, 64 fill bytes and "IEND", 76 in all. It is no decodable image; another
// fill letter gives an image that can be told apart.
std::string png_bytes(char fill) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, fill) + "IEND";
#pragma GCC diagnostic pop
}

json as_byte_array(const std::string& bytes) {
  json out = json::array();
  // The unsigned type matters: as a signed char the first signature byte 0x89 would enter the
  // array as -119 instead of 137.
  for (unsigned char byte : bytes) out.push_back(byte);
  return out;
}

platform::ClipboardContents text(std::string copied) {
  platform::ClipboardContents contents;
  contents.text = std::move(copied);
  return contents;
}

std::string file_bytes(const fs::path& path) {
  // A file that cannot be opened gives an empty string, so a missing file shows up as a mismatch
  // in the caller.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ClipboardPluginTest : public ::testing::Test {
 protected:
  // Handed-over images go to a directory of this test binary's own.
  static void SetUpTestSuite() {
    // Runs before the first fixture object exists, so the variable is already set when each test's
    // TestApp is built.
    runtime_ = new TempDir();
    ::setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete runtime_;
    runtime_ = nullptr;
  }

  // Hands back the raw result, for tests that expect a refusal; ok() is for commands that must
  // succeed.
  InvokeResult call(const std::string& command, const json& args = json::object()) {
    return app_.invoke("main", "plugin:clipboard-x|" + command, args);
  }

  json ok(const std::string& command, const json& args = json::object()) {
    return app_.ok("plugin:clipboard-x|" + command, args);
  }

  // The has_* answers, by kind.
  std::map<std::string, bool> declared() {
    std::map<std::string, bool> out;
    for (const auto& kind : kKinds) out[kind] = ok("has_" + kind).get<bool>();
    return out;
  }

  // Spelled out here independently of the plug-in, and one test compares it with the plug-in's own
  // answer. Tests that put files there create the folder first.
  fs::path save_folder() { return app_.app().environment().paths.data_dir / "clipboard_cache"; }

  static inline TempDir* runtime_ = nullptr;
  // A new app for each test, so contents, injected failures and listeners do not carry over.
  TestApp app_;
};

TEST_F(ClipboardPluginTest, WhatAPageWritesItReadsBack) {
  struct Case {
    const char* write;
    json args;
    std::vector<std::string> kinds;     // what has_* then answers true for
    std::map<std::string, json> reads;  // read_* answers
  };
  // The cases run in order on one clipboard, so each write must also remove what the one before it
  // left. After write_rtf stored the text "plain", for example, write_files has to make read_text
  // answer null.
  const std::vector<Case> cases = {
      {"write_text",
       {{"text", "grüße, 你好"}},
       {"text"},
       {{"text", "grüße, 你好"}, {"html", nullptr}, {"rtf", nullptr}, {"files", json::array()}}},
      {"write_html",
       {{"html", "<b>bold</b>"}, {"text", "bold"}},
       {"text", "html"},
       {{"html", "<b>bold</b>"}, {"text", "bold"}, {"rtf", nullptr}}},
      {"write_html",
       {{"html", "<i>only</i>"}},
       {"html"},
       {{"html", "<i>only</i>"}, {"text", nullptr}}},
      {"write_rtf",
       {{"rtf", "{\\rtf1\\ansi plain}"}, {"text", "plain"}},
       {"text", "rtf"},
       {{"rtf", "{\\rtf1\\ansi plain}"}, {"text", "plain"}, {"html", nullptr}}},
      {"write_files",
       {{"files", {"/home/u/a b.txt", "/home/u/ü%.png"}}},
       {"files"},
       {{"files", {"/home/u/a b.txt", "/home/u/ü%.png"}}, {"text", nullptr}}},
      {"write_image",
       {{"bytes", as_byte_array(png_bytes('a'))}},
       {"image"},
       {{"text", nullptr}, {"files", json::array()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.write) + " " + c.args.dump());
    const auto before = app_.clipboard().change_count();
    EXPECT_EQ(ok(c.write, c.args), json(nullptr));
    // One command is one change, even where it stores two formats such as HTML and text.
    EXPECT_EQ(app_.clipboard().change_count(), before + 1);
    // Covers the kinds a case does not name as well: they must answer false.
    std::map<std::string, bool> expected;
    for (const auto& kind : kKinds)
      expected[kind] = std::find(c.kinds.begin(), c.kinds.end(), kind) != c.kinds.end();
    EXPECT_EQ(declared(), expected);
    for (const auto& [kind, value] : c.reads) EXPECT_EQ(ok("read_" + kind), value) << kind;
  }
  // What the page wrote is what the clipboard holds, for other applications too.
  EXPECT_EQ(app_.clipboard().read()->png_image->size(), png_bytes('a').size());
}

TEST_F(ClipboardPluginTest, ReadsWhatAnotherApplicationCopiedAndClears) {
  // Fills the clipboard directly, past the plug-in's commands, as a copy made in another
  // application would.
  app_.clipboard().copy_for_testing({.text = "copied",
                                     .rtf = std::nullopt,
                                     .html = "<p>copied</p>",
                                     .png_image = std::nullopt,
                                     .files = {"/srv/one", "/srv/two"},
                                     .image_file = std::nullopt});
  EXPECT_EQ(
      declared(),
      (std::map<std::string, bool>{
          {"text", true}, {"rtf", false}, {"html", true}, {"image", false}, {"files", true}}));
  EXPECT_EQ(ok("read_text"), "copied");
  EXPECT_EQ(ok("read_html"), "<p>copied</p>");
  EXPECT_EQ(ok("read_files"), json({"/srv/one", "/srv/two"}));
  // A missing image reads as null, just like missing text, whereas missing files read as an empty
  // array, as the check after the clear shows.
  EXPECT_EQ(ok("read_image"), json(nullptr));

  EXPECT_EQ(ok("clear"), json(nullptr));
  for (const auto& [kind, present] : declared()) EXPECT_FALSE(present) << kind;
  EXPECT_EQ(ok("read_text"), json(nullptr));
  EXPECT_EQ(ok("read_files"), json::array());
}

TEST_F(ClipboardPluginTest, ImagesRoundTripThroughPrivateFiles) {
  const std::string png = png_bytes('b');
  ok("write_image", {{"bytes", as_byte_array(png)}});
  // The page gets the path of a file and not the image bytes.
  const fs::path handed = ok("read_image").get<std::string>();
  EXPECT_EQ(handed.parent_path(), app_.clipboard().image_directory());
  EXPECT_EQ(file_bytes(handed), png);
  struct stat info {};
  ASSERT_EQ(::stat(handed.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds. What is left must be read and write
  // for the owner only, and for the directory below the owner's full access only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(handed.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Each read hands over a file of its own, which its reader may remove.
  const fs::path again = ok("read_image").get<std::string>();
  EXPECT_NE(again, handed);
  fs::remove(handed);
  fs::remove(again);

  // The clipboard history's own images go back on the clipboard by path.
  EXPECT_EQ(ok("get_default_save_image_path"), save_folder().string());
  fs::create_directories(save_folder());
  const auto cached = save_folder() / "item-1.png";
  const std::string cached_png = png_bytes('c');
  std::ofstream(cached, std::ios::binary) << cached_png;
  // Accepted by path because the file lies in the save folder; the same call with a path outside
  // it is refused in the next test.
  ok("write_image", {{"path", cached.string()}});
  EXPECT_EQ(app_.clipboard().read()->png_image,
            std::vector<std::uint8_t>(cached_png.begin(), cached_png.end()));
}

TEST_F(ClipboardPluginTest, BadArgumentsAreRefusedAndChangeNothing) {
  TempDir outside;
  const auto foreign = outside.path() / "foreign.png";
  std::ofstream(foreign, std::ios::binary) << png_bytes('d');
  fs::create_directories(save_folder());
  // The link's own path lies inside the save folder, so a check of the path text alone would let
  // it through to the foreign file.
  fs::create_symlink(foreign, save_folder() / "link.png");
  std::ofstream(save_folder() / "notes.txt") << "not an image";
  // The target of the ".." case below: its path passes through clipboard_cache twice and still
  // ends one level above it.
  std::ofstream(save_folder().parent_path() / "x.png", std::ios::binary) << png_bytes('g');
  std::ofstream(save_folder() / "huge.png", std::ios::binary) << png_bytes('e');
  // Grows the file to 67108865 bytes, one more than 64 MiB. It still begins as a PNG, so its size
  // is the only ground for refusing it.
  fs::resize_file(save_folder() / "huge.png", (64u << 20) + 1);

  const std::string image = "plugin:clipboard-x|write_image";
  // Builds the full text of an argument error, so the cases below pin the exact wording and the
  // key that is blamed.
  const auto refused = [](const std::string& command, const std::string& key,
                          const std::string& why) {
    return "invalid args `" + key + "` for command `" + command + "`: " + why;
  };
  struct Case {
    const char* command;
    json args;
    std::string error;  // empty: the scope's refusal
  };
  // With neither bytes nor path the error names `bytes`, with both it names `path`. The non-PNG
  // cases name whichever key brought the data.
  const std::vector<Case> cases = {
      {"write_text", json::object(),
       refused("plugin:clipboard-x|write_text", "text",
               "command plugin:clipboard-x|write_text missing required key text")},
      {"write_image", json::object(),
       refused(image, "bytes", "give the image either as bytes or as a path")},
      {"write_image",
       {{"bytes", as_byte_array(png_bytes('f'))}, {"path", foreign.string()}},
       refused(image, "path", "give the image either as bytes or as a path")},
      {"write_image",
       {{"bytes", as_byte_array("GIF89a")}},
       refused(image, "bytes", "not a PNG image")},
      {"write_image", {{"bytes", json::array()}}, refused(image, "bytes", "not a PNG image")},
      {"write_image",
       {{"path", (save_folder() / "notes.txt").string()}},
       refused(image, "path", "not a PNG image")},
      {"write_image",
       {{"path", (save_folder() / "huge.png").string()}},
       (save_folder() / "huge.png").string() + " is not a file of at most 64 MiB"},
      // Outside the save folder, and links or ".." leading out of it, only as the scope admits.
      {"write_image", {{"path", foreign.string()}}, ""},
      {"write_image", {{"path", (save_folder() / "link.png").string()}}, ""},
      {"write_image",
       {{"path", (save_folder() / ".." / "clipboard_cache" / ".." / "x.png").string()}},
       ""},
      {"write_image", {{"path", "clipboard_cache/item.png"}}, ""},
      {"write_files",
       {{"files", json::array()}},
       refused("plugin:clipboard-x|write_files", "files", "no files given")},
      {"write_files",
       {{"files", {"/ok", "relative/file"}}},
       refused("plugin:clipboard-x|write_files", "files", "not an absolute path: relative/file")},
  };
  // Gives the clipboard known contents, so that a refused command which cleared or replaced them
  // would be caught after the loop.
  ok("write_text", {{"text", "kept"}});
  const auto count = app_.clipboard().change_count();
  for (const auto& c : cases) {
    auto result = call(c.command, c.args);
    ASSERT_FALSE(result) << c.command << " " << c.args.dump();
    ASSERT_TRUE(result.error().is_string()) << result.error();
    // The refusal quotes the path just as the page passed it, with links and ".." unresolved.
    // Cases without a path get an empty string here, but they have an error of their own and do
    // not use this one.
    const std::string outside_scope =
        image + ": path " + c.args.value("path", "") + " is outside the allowed scope";
    EXPECT_EQ(result.error(), c.error.empty() ? outside_scope : c.error) << c.args.dump();
  }
  EXPECT_EQ(app_.clipboard().change_count(), count);
  EXPECT_EQ(ok("read_text"), "kept");
}

TEST_F(ClipboardPluginTest, ClipboardFailuresAndOtherWindows) {
  app_.clipboard().fail_with(AppError::platform("the clipboard is gone"));
  for (const char* command : {"read_text", "has_html", "write_text", "clear"}) {
    // write_text needs this argument: without it the command would be refused for its arguments
    // and never reach the failing clipboard.
    auto result = call(command, {{"text", "x"}});
    ASSERT_FALSE(result) << command;
    EXPECT_EQ(result.error(), AppError::platform("the clipboard is gone").message());
  }
  // Cleared before the next part, so the errors there come from the permission check and not from
  // the clipboard.
  app_.clipboard().fail_with(std::nullopt);
  for (const char* window : {"hud", "snap-guides"}) {
    // Calls invoke() directly because call() is tied to the main window.
    auto result = app_.invoke(window, "plugin:clipboard-x|read_text", json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Command plugin:clipboard-x|read_text not allowed by ACL");
  }
}

TEST_F(ClipboardPluginTest, ListeningEmitsOncePerChangeUntilStopped) {
  auto& page = app_.page("main");
  // One step is enough for the listener to notice a change, so each poll() gives it one chance to
  // report.
  const auto poll = [&] { app_.advance(std::chrono::milliseconds(250)); };
  const auto counts = [&] {
    std::vector<std::uint64_t> out;
    for (const auto& event : page.events_named(kChanged))
      out.push_back(event.payload.at("changeCount").get<std::uint64_t>());
    return out;
  };
  // Copied before listening starts, so it belongs to the starting state and must not be reported.
  app_.clipboard().copy_for_testing(text("before listening"));
  ok("start_listening");
  ok("start_listening");  // still one listener
  poll();
  EXPECT_TRUE(counts().empty());

  app_.clipboard().copy_for_testing(text("one"));
  poll();
  // The second poll finds the count unchanged and must not repeat the event.
  poll();
  const auto first = app_.clipboard().change_count();
  EXPECT_EQ(counts(), std::vector<std::uint64_t>{first});
  // Raises the count by exactly one, which is why the second event is expected to carry first + 1.
  ok("write_text", {{"text", "our own"}});  // a write of ours is a change too
  poll();
  EXPECT_EQ(counts(), (std::vector<std::uint64_t>{first, first + 1}));

  ok("stop_listening");
  app_.clipboard().copy_for_testing(text("unheard"));
  poll();
  poll();
  EXPECT_EQ(counts().size(), 2u);

  ok("start_listening");
  poll();
  EXPECT_EQ(counts().size(), 2u);  // a change made while stopped is not reported later
  app_.clipboard().copy_for_testing(text("heard"));
  poll();
  // Exactly one more event: a listener left over from the earlier start would have added another.
  EXPECT_EQ(counts().size(), 3u);
  ok("stop_listening");
  // Stopping when nothing listens still has to succeed, since ok() is used for commands that must
  // not fail.
  ok("stop_listening");
}

}  // namespace
}  // namespace kelvo::testing
