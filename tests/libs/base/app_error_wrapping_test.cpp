/*
 * Checks that errors built from a standard error code, a system exception or a JSON parse
 * exception keep the original text behind their own prefix.
 */
#include "kelvo/base/app_error.h"

namespace kelvo {
namespace {

TEST(AppErrorWrappingTest, KeepsTheWrappedErrorsText) {
  const auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
  const AppError from_code = AppError::io(missing);
  EXPECT_EQ(from_code.kind(), "io_failure");
  EXPECT_TRUE(from_code.retryable());
  EXPECT_EQ(from_code.message(), "IO error: " + missing.message());

  const AppError from_exception = AppError::io(std::system_error(missing, "open settings.dat"));
  // A system error's text already joins the caller's words and the code's message with a colon, so
  // the code's message appears once.
  EXPECT_EQ(from_exception.message(), "IO error: open settings.dat: " + missing.message());

  try {
    const auto parsed = kelvo::Json::parse("{");
    FAIL() << "parse accepted a broken document: " << parsed;
  } catch (const kelvo::Json::exception& e) {
    const AppError error = AppError::json(e);
    EXPECT_EQ(error.kind(), "json_failure");
    EXPECT_FALSE(error.retryable());
    EXPECT_EQ(error.message(), std::string("JSON error: ") + e.what());
  }
}

}  // namespace
}  // namespace kelvo
