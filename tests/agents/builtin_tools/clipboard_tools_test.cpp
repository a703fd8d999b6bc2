/*
 * Runs the clipboard read and write tools against a fake clipboard that the test can fill, mark as
 * concealed or make fail. Both tools share one provider over that clipboard, so text put in by the
 * write tool can be read back through the read tool. Replies are compared as whole strings, either
 * the JSON or the failure's kind and message.
 */
#include <gtest/gtest.h>

#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/platform/clipboard.h"
#include "run_tool.h"

namespace kelvo::builtin_tools {
namespace {

using testing::failure_of;
using testing::inline_blocking;
using testing::run_tool;

// The members are initialised in the order they are declared, and each needs the one before: the
// clipboard, then the provider over it, then the tools. Keep that order when adding to them.
class ClipboardToolsTest : public ::testing::Test {
 protected:
  std::string read(const kelvo::Json& arguments = kelvo::Json::object()) {
    const auto outcome = run_tool(*read_tool_, arguments);
    return outcome ? outcome->dump() : failure_of(outcome);
  }
  std::string write(const kelvo::Json& arguments) {
    const auto outcome = run_tool(*write_tool_, arguments);
    return outcome ? outcome->dump() : failure_of(outcome);
  }

  std::shared_ptr<platform::FakeClipboard> clipboard_ = std::make_shared<platform::FakeClipboard>();
  std::shared_ptr<ClipboardProvider> provider_ = make_system_clipboard(clipboard_);
  std::shared_ptr<BuiltinTool> read_tool_ = make_clipboard_read_tool(provider_, inline_blocking());
  std::shared_ptr<BuiltinTool> write_tool_ =
      make_clipboard_write_tool(provider_, inline_blocking());
};

TEST_F(ClipboardToolsTest, ReadsTheTextWholeWithSecretsMasked) {
  const std::string empty =
      "unknown: failed to read clipboard: The clipboard contents were not available in the "
      "requested format or the clipboard is empty.";
  // An untouched clipboard and one that holds only an image get the same answer, as neither has
  // text to give.
  EXPECT_EQ(read(), empty);
  platform::ClipboardContents image;
  image.png_image = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
  clipboard_->copy_for_testing(image);
  EXPECT_EQ(read(), empty);

  platform::ClipboardContents text;
  text.text = "hello\n";
  clipboard_->copy_for_testing(text);
  // The read tool takes no arguments, so an unknown key, an array or null must change nothing in
  // the reply.
  for (const auto& arguments :
       {kelvo::Json::object(), kelvo::Json{{"foo", 1}}, kelvo::Json::array(), kelvo::Json(nullptr)})
    EXPECT_EQ(read(arguments), R"({"text":"hello\n"})") << arguments.dump();

  text.text = "key AKIA7Q2M5X9C3V8B4N6K";
  clipboard_->copy_for_testing(text);
  EXPECT_EQ(read(), R"({"text":"key [redacted: aws_access_key]"})");
  // The same text that was just returned masked is now refused outright, because one of the types
  // offered with it marks it as concealed.
  clipboard_->copy_for_testing(
      text, std::vector<std::string>{"UTF8_STRING", "org.nspasteboard.ConcealedType"});
  EXPECT_EQ(read(), "unknown: failed to read clipboard: the clipboard holds concealed content");

  clipboard_->fail_with(AppError::platform("no display"));
  EXPECT_EQ(read(), "unknown: failed to access clipboard: Platform error: no display");
}

TEST_F(ClipboardToolsTest, WritesTheTextAsGiven) {
  // Spaces and tabs at either end survive the round trip; the text is not trimmed.
  EXPECT_EQ(write({{"text", "  spaced out \t"}}), R"({"ok":true})");
  EXPECT_EQ(read(), R"({"text":"  spaced out \t"})");
  // Empty text is a valid write, and it reads back as "" and not as the error for an empty
  // clipboard.
  EXPECT_EQ(write({{"text", ""}}), R"({"ok":true})");
  EXPECT_EQ(read(), R"({"text":""})");
  // A number is not converted to text, and a bare string is not taken as the text itself.
  for (const auto& arguments :
       {kelvo::Json{{"text", 42}}, kelvo::Json::object(), kelvo::Json("text")})
    EXPECT_EQ(write(arguments),
              "validation_failure: Validation error: missing or invalid 'text' argument")
        << arguments.dump();
  clipboard_->fail_with(AppError::platform("owner gone"));
  EXPECT_EQ(write({{"text", "x"}}),
            "unknown: failed to write clipboard: Platform error: owner gone");
}

}  // namespace
}  // namespace kelvo::builtin_tools
