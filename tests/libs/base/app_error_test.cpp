/*
 * Checks how application errors look once serialized and how other modules' errors turn into them.
 * Each variant fixes its kind, severity and retry flag, and adds its own context and detail text.
 * The second half defines a small error type with a conversion method and passes it through
 * functions that return early on failure. There the conversion happens during propagation, with no
 * call to it in the functions themselves.
 */
#include "kelvo/base/app_error.h"

#include "kelvo/base/expected.h"

namespace kelvo {
namespace {

using json = kelvo::Json;

struct ErrorCase {
  const char* name;
  AppError error;
  json expected;
};

TEST(AppErrorTest, SerialisesEachVariantToItsSixMembers) {
  // Context values are strings even for numbers: a version of -4 is written "-4". A quota limit of
  // 0 leaves the context empty although the detail text still gives both figures; with a limit of
  // 10 both appear. A retry delay of 0, by contrast, is kept as "0".
  const std::vector<ErrorCase> cases = {
      {"other",
       AppError::other("boom"),
       {{"kind", "unknown"},
        {"severity", "error"},
        {"retryable", false},
        {"context", json::object()},
        {"developerDetail", "boom"}}},
      {"selection permission",
       AppError::permission("ACCESSIBILITY_PERMISSION_REQUIRED"),
       {{"kind", "permission_denied"},
        {"severity", "warning"},
        {"retryable", false},
        {"context", {{"permission", "ACCESSIBILITY_PERMISSION_REQUIRED"}}},
        {"developerDetail", "Permission denied: ACCESSIBILITY_PERMISSION_REQUIRED"}}},
      {"quota, zero limit",
       AppError::sync_quota_exceeded(5, 0),
       {{"kind", "sync_quota_exceeded"},
        {"severity", "warning"},
        {"retryable", false},
        {"context", json::object()},
        {"developerDetail", "Sync quota exceeded: used 5 bytes of 0 bytes"}}},
      {"quota",
       AppError::sync_quota_exceeded(5, 10),
       {{"kind", "sync_quota_exceeded"},
        {"severity", "warning"},
        {"retryable", false},
        {"context", {{"usedBytes", "5"}, {"limitBytes", "10"}}},
        {"developerDetail", "Sync quota exceeded: used 5 bytes of 10 bytes"}}},
      {"rate limited",
       AppError::sync_rate_limited(0),
       {{"kind", "sync_rate_limited"},
        {"severity", "warning"},
        {"retryable", true},
        {"context", {{"retryAfter", "0"}}},
        {"developerDetail", "Sync rate limited: retry after 0s"}}},
      {"run failed",
       AppError::run_failed("r1", "exit 3"),
       {{"kind", "run_failed"},
        {"severity", "warning"},
        {"retryable", false},
        {"context", {{"id", "r1"}}},
        {"developerDetail", "run r1 failed: exit 3"}}},
      {"finalize behind",
       AppError::sync_finalize_behind(-4),
       {{"kind", "sync_finalize_behind"},
        {"severity", "warning"},
        {"retryable", true},
        {"context", {{"plaintextMaxVersion", "-4"}}},
        {"developerDetail", "Sync finalize behind: plaintext max version -4"}}},
      {"mcp permission",
       AppError::mcp_permission_required("s", "t"),
       {{"kind", "mcp_permission_required"},
        {"severity", "warning"},
        {"retryable", false},
        {"context", {{"serverId", "s"}, {"toolId", "t"}}},
        {"developerDetail", "mcp_permission_required: server=s tool=t"}}},
      {"lock",
       AppError::lock(),
       {{"kind", "lock_poisoned"},
        {"severity", "fatal"},
        {"retryable", false},
        {"context", json::object()},
        {"developerDetail", "Lock poisoned"}}},
      {"io",
       AppError::io("No such file"),
       {{"kind", "io_failure"},
        {"severity", "error"},
        {"retryable", true},
        {"context", json::object()},
        {"developerDetail", "IO error: No such file"}}},
  };
  for (const auto& c : cases) {
    json expected = c.expected;
    // The sixth member is the same for all variants, so it is added here and not repeated in the
    // table.
    expected["source"] = std::string(kErrorSource);
    EXPECT_EQ(json(c.error), expected) << c.name;
  }
}

TEST(AppErrorTest, StorageStyleFailuresAreDatabaseFailures) {
  const AppError e = AppError::database("pool timed out");
  EXPECT_EQ(e.kind(), "database_failure");
  EXPECT_EQ(e.message(), "Database error: pool timed out");
}

// A module's own error, as the storage, platform and host layers have theirs.
struct ParseError {
  std::string line;
  // This method is what lets the error become an AppError, both when propagated and when passed to
  // the constructor.
  AppError to_app_error() const { return AppError::validation(line); }
};

Expected<int, ParseError> parse(bool readable) {
  if (!readable) return Unexpected(ParseError{"line 3"});
  return 21;
}

Expected<int, AppError> doubled(bool readable) {
  // On failure this returns from the function with the converted error; on success value is the
  // plain int, so 21 gives 42.
  KELVO_TRY(auto value, parse(readable));
  return value * 2;
}

Expected<void, AppError> checked(bool readable) {
  // The form without a variable drops the value and passes on only a failure.
  KELVO_TRY(parse(readable));
  return {};
}

TEST(AppErrorTest, ModuleErrorsBecomeTheirAppErrorWhenPropagated) {
  EXPECT_EQ(doubled(true).value(), 42);
  EXPECT_TRUE(checked(true));
  // Three routes to the same error: propagation with a value, propagation without one, and direct
  // construction.
  for (const AppError& error :
       {doubled(false).error(), checked(false).error(), AppError(ParseError{"line 3"})}) {
    EXPECT_EQ(error.variant(), AppError::Variant::Validation);
    EXPECT_EQ(error.message(), "Validation error: line 3");
  }
}

}  // namespace
}  // namespace kelvo
