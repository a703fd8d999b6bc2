// The text commands through the application, with tesseract as the engine
// and ImageMagick drawing the images; the clipboard is the fake one. The
// screen capture drags, by xdotool, over text laid on a private X server's root.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "kelvo/platform/clipboard.h"
#include "ocr_service.h"
#include "private_xvfb.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::ocr {
namespace {

using kelvo::testing::TempDir;
using kelvo::testing::TestApp;

TEST(OcrEvaluation, TitlesPreviewOneShortLineInItsRedactedForm) {
  struct Case {
    std::string recognized;
    bool has_text;
    std::string text;
    std::string title;
  };
  const std::string thirty(30, 'x');
  std::string accents;
  for (int i = 0; i < 30; ++i) accents += "\xc3\xa9";
  const Case cases[] = {
      {" \n\t ", false, "", "No text found in selected area"},
      {"  Hello  \n", true, "Hello", "Text copied: \"Hello\""},
      {thirty, true, thirty, "Text copied: \"" + thirty + "\""},
      {thirty + "y", true, thirty + "y", "Text copied to clipboard"},
      {"two\nlines", true, "two\nlines", "Text copied to clipboard"},
      // Thirty characters of two bytes each are still one short line.
      {accents, true, accents, "Text copied: \"" + accents + "\""},
  };
  for (const auto& c : cases) {
    const auto evaluation = evaluate_ocr_text(c.recognized);
    EXPECT_EQ(evaluation.has_text, c.has_text) << c.recognized;
    EXPECT_EQ(evaluation.text, c.text) << c.recognized;
    EXPECT_EQ(evaluation.hud_title, c.title) << c.recognized;
  }
  const auto secret = evaluate_ocr_text("key AKIAIOSFODNN7EXAMPLE");
  EXPECT_EQ(secret.text.find("AKIAIOSFODNN7EXAMPLE"), std::string::npos) << secret.text;
  EXPECT_FALSE(secret.kinds.empty());
  EXPECT_EQ(secret.hud_title, "Text copied: \"" + secret.text + "\"");
}

std::filesystem::path draw(const TempDir& dir, const std::string& name, const std::string& text) {
  const auto path = dir.path() / name;
  std::string command =
      "convert -size 900x200 xc:white -font DejaVu-Sans-Mono -pointsize 48 "
      "-fill black";
  if (!text.empty()) command += " -annotate +40+120 '" + text + "'";
  command += " '" + path.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

std::string detail(const testing::InvokeResult& result) {
  if (result) return "(succeeded)";
  return result.error().value("developerDetail", result.error().dump());
}

std::string hud_title(TestApp& app) {
  const auto hud = app.ok("get_hud_state");
  return hud.is_null() ? "" : hud.value("title", "");
}

class OcrCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v convert >/dev/null && command -v tesseract >/dev/null") != 0)
      GTEST_SKIP() << "ImageMagick or tesseract is missing";
  }
  TempDir dir;
  TestApp app;
};

TEST_F(OcrCommandsTest, RecognizeReturnsTheTextAndNullForAnImageWithoutText) {
  const auto words = draw(dir, "words.png", "HELLO KELVO");
  EXPECT_EQ(app.ok("ocr_recognize_image_file", {{"imagePath", words.string()}}), "HELLO KELVO");
  const auto blank = draw(dir, "blank.png", "");
  EXPECT_TRUE(app.ok("ocr_recognize_image_file", {{"imagePath", blank.string()}}).is_null());
  std::ofstream(dir.path() / "empty.png");
  EXPECT_TRUE(
      app.ok("ocr_recognize_image_file", {{"imagePath", (dir.path() / "empty.png").string()}})
          .is_null());
  const auto missing = dir.path() / "missing.png";
  EXPECT_EQ(
      detail(app.invoke("main", "ocr_recognize_image_file", {{"imagePath", missing.string()}})),
      "Not found: image file not found: " + missing.string());
  EXPECT_EQ(app.clipboard().read()->text, std::nullopt) << "recognising copies nothing";
}

TEST_F(OcrCommandsTest, CopyPutsTheTextOnTheClipboardAndTellsTheHud) {
  ASSERT_TRUE(app.clipboard().write({.text = "before"}));
  std::ofstream(dir.path() / "empty.png");
  EXPECT_TRUE(app.ok("ocr_copy_image_text", {{"imagePath", (dir.path() / "empty.png").string()}})
                  .is_null());
  EXPECT_EQ(hud_title(app), "No text found in image");
  const auto blank = draw(dir, "blank.png", "");
  EXPECT_TRUE(app.ok("ocr_copy_image_text", {{"imagePath", blank.string()}}).is_null());
  EXPECT_EQ(hud_title(app), "No text found in image");
  EXPECT_EQ(app.clipboard().read()->text, "before");

  const auto words = draw(dir, "words.png", "HELLO KELVO");
  EXPECT_EQ(app.ok("ocr_copy_image_text", {{"imagePath", words.string()}}), "HELLO KELVO");
  EXPECT_EQ(app.clipboard().read()->text, "HELLO KELVO");
  EXPECT_EQ(hud_title(app), "Text copied: \"HELLO KELVO\"");
  EXPECT_EQ(std::filesystem::exists(words), true) << "the file stays where it is";

  EXPECT_EQ(detail(app.invoke("main", "ocr_copy_image_text", {{"imagePath", dir.path().string()}})),
            "Not found: image file not found: " + dir.path().string());
}

class OcrCaptureCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb xsetroot xdotool convert tesseract >/dev/null") != 0)
      GTEST_SKIP() << "Xvfb, xsetroot, xdotool, ImageMagick or tesseract is missing";
    if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    const auto bitmap = dir_.path() / "text.xbm";
    ASSERT_EQ(std::system(("convert -size 480x120 xc:white -font DejaVu-Sans-Mono -pointsize 40 "
                           "-fill black -annotate +30+75 'KELVO READS' -monochrome '" +
                           bitmap.string() + "'")
                              .c_str()),
              0);
    ASSERT_EQ(xvfb_.run("xsetroot -bitmap '" + bitmap.string() + "'"), 0);
    app_ = std::make_unique<TestApp>(
        testing::TestAppOptions{.variables = {{"DISPLAY", xvfb_.display()}}});
    ASSERT_TRUE(app_->clipboard().write({.text = "before"}));
  }

  // Sends the capture, then moves the clock past the pause after the hide and
  // has `peer` act on the display until the capture answers.
  testing::InvokeResult capture_while(const std::string& peer,
                                      const kelvo::Json& args = kelvo::Json::object()) {
    auto call = app_->page("main").begin("ocr_capture_screen_text", args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!call.replied() && std::chrono::steady_clock::now() < deadline) {
      app_->advance(std::chrono::milliseconds(150));
      xvfb_.run(peer);
    }
    if (!call.replied()) {
      ADD_FAILURE() << "no answer to " << peer;
      xvfb_.run("xdotool key Escape");
    }
    return app_->await_reply(call);
  }

  testing::PrivateXvfb xvfb_{"480x120x24"};
  TempDir dir_;
  std::unique_ptr<TestApp> app_;
};

TEST_F(OcrCaptureCommandTest, ADraggedRegionsTextIsCopiedAndAnnounced) {
  const auto copied =
      capture_while("xdotool mousemove 10 20 mousedown 1 mousemove 410 100 mouseup 1");
  ASSERT_TRUE(copied) << detail(copied);
  EXPECT_EQ(*copied, "KELVO READS");
  EXPECT_EQ(app_->clipboard().read()->text, "KELVO READS");
  EXPECT_EQ(hud_title(*app_), "Text copied: \"KELVO READS\"");
}

TEST_F(OcrCaptureCommandTest, EscapeAndABlankRegionAnswerWithoutCopying) {
  const auto cancelled = capture_while("xdotool key Escape");
  ASSERT_TRUE(cancelled) << detail(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_EQ(hud_title(*app_), "") << "a cancelled capture shows no HUD";
  // White space only, left of the text.
  const auto blank = capture_while("xdotool mousemove 0 0 mousedown 1 mousemove 20 119 mouseup 1");
  ASSERT_TRUE(blank) << detail(blank);
  EXPECT_TRUE(blank->is_null());
  EXPECT_EQ(hud_title(*app_), "No text found in selected area");
  EXPECT_EQ(app_->clipboard().read()->text, "before");
}

TEST_F(OcrCaptureCommandTest, AnUnknownExtensionIsRefusedBeforeAnythingIsGrabbed) {
  const auto refused =
      app_->invoke("main", "ocr_capture_screen_text", {{"extensionId", "ext.unknown"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(detail(refused).find("not registered"), std::string::npos) << detail(refused);
  EXPECT_EQ(app_->clipboard().read()->text, "before");
}

}  // namespace
}  // namespace kelvo::ocr
