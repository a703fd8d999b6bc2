// The AI module's error leaves it as the AppError its variant names, with the
// display texts the callers show.

#include "kelvo/ai_types/ai_error.h"

#include <gtest/gtest.h>

namespace kelvo::ai_types {
namespace {

// Runs a table of AiError values through to_app_error() and compares the variant, kind and message
// of each result with literals. Three rows come from AiError's own factories; the last wraps an
// AppError of the Database variant, which must come back out with that variant.
TEST(AiErrorTest, BecomesTheAppErrorOfItsVariant) {
  const struct {
    AiError error;
    AppError::Variant variant;
    std::string kind;
    std::string message;
  } cases[] = {
      {AiError::other("Overloaded"), AppError::Variant::Other, "unknown", "Overloaded"},
      {AiError::validation("Unknown AI provider: x"), AppError::Variant::Validation,
       "validation_failure", "Validation error: Unknown AI provider: x"},
      {AiError::network("connection refused"), AppError::Variant::Network, "network_failure",
       "Network error: connection refused"},
      {AiError(AppError::database("disk I/O error")), AppError::Variant::Database,
       "database_failure", "Database error: disk I/O error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const AppError converted = c.error.to_app_error();
    EXPECT_EQ(converted.variant(), c.variant);
    EXPECT_EQ(converted.kind(), c.kind);
    EXPECT_EQ(converted.message(), c.message);
    // The prefix belongs to AiError's own message() too: "connection refused" already reads
    // "Network error: connection refused" before conversion, while Other adds none.
    EXPECT_EQ(c.error.message(), c.message);
  }
}

}  // namespace
}  // namespace kelvo::ai_types
