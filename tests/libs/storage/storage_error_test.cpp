/*
 * Pins the text that storage errors display and what they turn into for the application. One table
 * pairs a built error with its expected answers, and a single loop puts every row through
 * message(), the AppError conversion and cause(). A second test takes the pool case through
 * to_app_error() and checks the kind string instead of the variant.
 */
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
namespace {

struct Case {
  StorageError error;
  std::string display;
  // The mapping is not one to one: database, pool and sqlite errors all become Database.
  AppError::Variant becomes;
  // The text without the display prefix: "x" where the display is "Database error: x", and empty
  // for lock(), which takes no text.
  std::string app_text;
  bool has_cause;
};

TEST(StorageErrorTest, DisplaysAndConvertsEveryVariant) {
  const Case cases[] = {
      {StorageError::database("x"), "Database error: x", AppError::Variant::Database, "x", false},
      {StorageError::pool("p"), "Pool error: p", AppError::Variant::Database, "p", false},
      {StorageError::not_found("n"), "Not found: n", AppError::Variant::NotFound, "n", false},
      {StorageError::validation("v"), "Validation error: v", AppError::Variant::Validation, "v",
       false},
      {StorageError::lock(), "Lock poisoned", AppError::Variant::Lock, "", false},
      {StorageError::encryption("e"), "Encryption error: e", AppError::Variant::Encryption, "e",
       false},
      {StorageError::sqlite({1, "no such table: t"}), "SQLite error: no such table: t",
       AppError::Variant::Database, "no such table: t", true},
      {StorageError::io("No such file"), "IO error: No such file", AppError::Variant::Io,
       "No such file", true},
      {StorageError::serialization("bad json"), "Serialization error: bad json",
       AppError::Variant::Json, "bad json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.message(), c.display);
    const AppError app(c.error);
    EXPECT_EQ(app.variant(), c.becomes);
    EXPECT_EQ(app.text(), c.app_text);
    EXPECT_EQ(c.error.cause().has_value(), c.has_cause);
  }
}

TEST(StorageErrorTest, PoolFailureReachesTheFrontEndAsDatabaseFailure) {
  const auto error = StorageError::pool("no SQLite connection available: timed out");
  const AppError app = error.to_app_error();
  EXPECT_EQ(app.kind(), "database_failure");
  EXPECT_EQ(error.message(), "Pool error: no SQLite connection available: timed out");
}

}  // namespace
}  // namespace kelvo::storage
