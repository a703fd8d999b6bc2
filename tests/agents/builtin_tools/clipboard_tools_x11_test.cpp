// The clipboard tools on the real X11 clipboard under a private Xvfb, with
// xclip as the other application: what it copies the read tool returns (or
// refuses), and what the write tool copies it pastes byte for byte. Skipped
// only when Xvfb or xclip is not installed.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/platform/clipboard_x11.h"
#include "private_xvfb.h"
#include "quiet_child.h"
#include "run_tool.h"
#include "temp_directory.h"

namespace kelvo::builtin_tools {
namespace {

using kelvo::testing::on_path;
using kelvo::testing::run_quietly;
using testing::failure_of;
using testing::inline_blocking;
using testing::run_tool;

// Builds the tools over a real X11 clipboard for each test, with a display of its own, so the
// tests neither see nor disturb the clipboard of the user's session.
class ClipboardToolsX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping or a failed assertion returns from SetUp, and googletest then does not run the test
    // body, so the bodies can use the members without checking them.
    if (!on_path("Xvfb") || !on_path("xclip")) GTEST_SKIP() << "Xvfb or xclip is not installed";
    xvfb_.emplace();
    ASSERT_FALSE(xvfb_->display().empty());
    platform::X11ClipboardOptions options;
    // The clipboard is pointed at the private display by name; it must not fall back on the
    // DISPLAY of the environment.
    options.display = xvfb_->display();
    options.image_directory = files_.path() / "images";
    clipboard_ = platform::make_x11_clipboard(options);
    ASSERT_TRUE(clipboard_);
    const auto provider = make_system_clipboard(clipboard_);
    read_tool_ = make_clipboard_read_tool(provider, inline_blocking());
    write_tool_ = make_clipboard_write_tool(provider, inline_blocking());
  }

  std::string read() {
    const auto outcome = run_tool(*read_tool_, kelvo::Json::object());
    return outcome ? outcome->dump() : failure_of(outcome);
  }

  // xclip takes the clipboard with `bytes` under `type`, and stays its owner.
  void xclip_copy(const std::string& type, const std::string& bytes) {
    const auto file = files_.path() / "in.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    // The count is taken before xclip starts. Taken afterwards, it could already include the new
    // copy, and the wait below would never see it rise.
    const auto before = clipboard_->change_count();
    ASSERT_EQ(run_quietly({"xclip", "-display", xvfb_->display(), "-selection", "clipboard", "-t",
                           type, "-i", file.string()}),
              0);
    // The clipboard notices a new owner some time after xclip returns, so this polls for up to 300
    // times 10 ms, about three seconds. Reading earlier could give the answer of the previous
    // case.
    for (int i = 0; i < 300 && clipboard_->change_count() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(clipboard_->change_count(), before) << "the copy was not noticed";
  }

  // Uses EXPECT and not ASSERT because googletest's fatal assertions only work in functions that
  // return void.
  std::string xclip_paste() {
    const auto out = files_.path() / "out.bin";
    // The shell is needed for the redirection. Going through a file keeps trailing newlines, so
    // the comparison covers every byte.
    EXPECT_EQ(run_quietly({"sh", "-c",
                           "xclip -display " + xvfb_->display() +
                               " -selection clipboard -o -t UTF8_STRING > '" + out.string() + "'"}),
              0);
    return kelvo::testing::read_file(out);
  }

  // Members are destroyed in reverse order: the tools and the clipboard go before the display they
  // are connected to, and the directory goes last.
  kelvo::testing::TempDir files_;
  // Optional, so that the server is created only after SetUp has found both programs.
  std::optional<kelvo::testing::PrivateXvfb> xvfb_;
  std::shared_ptr<platform::Clipboard> clipboard_;
  std::shared_ptr<BuiltinTool> read_tool_;
  std::shared_ptr<BuiltinTool> write_tool_;
};

TEST_F(ClipboardToolsX11Test, ReadsWhatAnotherApplicationCopied) {
  const std::string empty =
      "unknown: failed to read clipboard: The clipboard contents were not available in the "
      "requested format or the clipboard is empty.";
  EXPECT_EQ(read(), empty);  // nobody owns it yet

  struct Case {
    std::string type;
    std::string bytes;
    std::string answer;
  };
  // The cases run in order on one clipboard, each replacing the last. The image case is just the
  // eight-byte PNG signature, which is enough since only its type is offered and no text.
  const std::vector<Case> cases{
      {"UTF8_STRING", "caf\xc3\xa9 line\n\tsecond", R"({"text":"café line\n\tsecond"})"},
      {"UTF8_STRING", "key AKIA7Q2M5X9C3V8B4N6K", R"({"text":"key [redacted: aws_access_key]"})"},
      {"image/png", std::string("\x89PNG\r\n\x1a\n", 8), empty},
      {"org.nspasteboard.ConcealedType", "hunter2",
       "unknown: failed to read clipboard: the clipboard holds concealed content"},
  };
  for (const auto& c : cases) {
    // A fatal failure inside xclip_copy only leaves that helper; this wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(xclip_copy(c.type, c.bytes));
    EXPECT_EQ(read(), c.answer) << c.type;
  }
}

TEST_F(ClipboardToolsX11Test, WhatItWritesAnotherApplicationPastes) {
  // The empty string comes last, after real text, so a write that left the old contents in place
  // would show up in the paste.
  for (const std::string text : {"  spaced out \t", "multi\nline \xe2\x9c\x93", ""}) {
    const auto outcome = run_tool(*write_tool_, {{"text", text}});
    ASSERT_TRUE(outcome) << failure_of(outcome);
    EXPECT_EQ(outcome->dump(), R"({"ok":true})");
    EXPECT_EQ(xclip_paste(), text);
    // The tool also has to read back its own copy, when no other application owns the clipboard.
    EXPECT_EQ(read(), (kelvo::Json{{"text", text}}.dump()));
  }
}

}  // namespace
}  // namespace kelvo::builtin_tools
