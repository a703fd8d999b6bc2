// The image-file text commands through the application, with tesseract as the
// engine and ImageMagick drawing the images; the clipboard is the fake one.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kelvo/ocr/ocr_service.h"
#include "kelvo/platform/clipboard.h"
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
  app.clipboard().write(
      {.text = "before", .rtf = {}, .html = {}, .png_image = {}, .files = {}, .image_file = {}});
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

}  // namespace
}  // namespace kelvo::ocr
