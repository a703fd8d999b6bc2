/*
 * Drives the image OCR tool with a scripted recognizer over real files in a temporary directory.
 * Each answer is reduced to one string, the JSON or the failure text, so successes and errors
 * compare alike. Calls run to their end through run_tool with blocking work inline, so the
 * recognizer's call count can be read straight afterwards.
 */
#include <gtest/gtest.h>

#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/ocr/fake_text_recognizer.h"
#include "run_tool.h"
#include "temp_directory.h"

namespace kelvo::builtin_tools {
namespace {

using testing::failure_of;
using testing::inline_blocking;
using testing::run_tool;

TEST(OcrImageToolTest, AnswersTheTextOrTheExtractionsError) {
  testing::TempDir dir;
  testing::write_file(dir / "empty.png", "");
  testing::write_file(dir / "shot.png", "image bytes");
  auto fake = std::make_shared<ocr::FakeTextRecognizer>(std::string(" total: 42\n"));
  const auto tool = make_ocr_image_tool(fake, inline_blocking());
  const auto answer = [&](const kelvo::Json& arguments) {
    const auto outcome = run_tool(*tool, arguments);
    return outcome ? outcome->dump() : failure_of(outcome);
  };
  EXPECT_EQ(answer({{"path", (dir / "shot.png").string()}}), R"({"text":"total: 42"})");
  EXPECT_EQ(answer({{"path", (dir / "empty.png").string()}}), R"({"text":""})");
  // Two calls have succeeded but only one reached the recognizer: an empty file is answered with
  // empty text without asking it.
  EXPECT_EQ(fake->calls(), 1);
  EXPECT_EQ(answer({{"path", dir.path().string()}}),
            "not_found: Not found: image file not found: " + dir.path().string());
  EXPECT_EQ(answer({{"path", nullptr}}),
            "validation_failure: Validation error: missing required 'path' string argument");
  fake->set_answer(Unexpected(AppError::platform("OCR request failed: recognition failed")));
  EXPECT_EQ(answer({{"path", (dir / "shot.png").string()}}),
            "platform_failure: Platform error: OCR request failed: recognition failed");
}

}  // namespace
}  // namespace kelvo::builtin_tools
