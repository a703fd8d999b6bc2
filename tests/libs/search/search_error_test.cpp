/*
 * Checks the JSON object and the debug text that search errors turn into. Each wire object is
 * compared whole, so a key that is added, dropped or renamed fails the test just as a changed
 * value does.
 */
#include "kelvo/search/search_error.h"

#include "kelvo/base/json.h"

namespace kelvo::search {
namespace {

using json = kelvo::Json;

TEST(SearchError, WireObjectPerVariant) {
  struct Case {
    SearchError error;
    json wire;
  };
  // Among these, only the IO error may be retried and only the poisoned lock is fatal. The context
  // is an empty object, not null, when the error has nothing to put there, and an empty id still
  // yields a "target" key. Quotes and line breaks pass into the detail unchanged.
  const Case cases[] = {
      {SearchError::lock_error(),
       {{"source", "rust"},
        {"kind", "search_lock_poisoned"},
        {"severity", "fatal"},
        {"retryable", false},
        {"context", json::object()},
        {"developerDetail", "Index lock poisoned"}}},
      {SearchError::json("bad"),
       {{"source", "rust"},
        {"kind", "search_json_failure"},
        {"severity", "error"},
        {"retryable", false},
        {"context", json::object()},
        {"developerDetail", "JSON serialization/deserialization error: bad"}}},
      {SearchError::io("gone"),
       {{"source", "rust"},
        {"kind", "search_io_failure"},
        {"severity", "error"},
        {"retryable", true},
        {"context", json::object()},
        {"developerDetail", "IO error: gone"}}},
      {SearchError::not_found(""),
       {{"source", "rust"},
        {"kind", "search_not_found"},
        {"severity", "warning"},
        {"retryable", false},
        {"context", {{"target", ""}}},
        {"developerDetail", "Item not found with ID: "}}},
      {SearchError::other("say \"hi\"\nbye"),
       {{"source", "rust"},
        {"kind", "search_other"},
        {"severity", "error"},
        {"retryable", false},
        {"context", {{"detail", "say \"hi\"\nbye"}}},
        {"developerDetail", "Invalid item data: say \"hi\"\nbye"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(json(c.error), c.wire) << c.error.debug_string();
}

TEST(SearchError, DebugFormNamesTheVariant) {
  // An error without a payload prints its bare name; a payload follows in parentheses.
  EXPECT_EQ(SearchError::lock_error().debug_string(), "LockError");
  EXPECT_EQ(SearchError::not_found("cmd_x").debug_string(), "NotFound(cmd_x)");
}

}  // namespace
}  // namespace kelvo::search
