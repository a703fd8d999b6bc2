#include "parsed_reading.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/base/json_cursor.h"
#include "kelvo/base/json_text.h"

namespace kelvo::ai_types::detail {

namespace {

// Whether `value` nests deeper than `max_depth` levels, the value itself
// being level 1; walked without recursion, as the value may be of any depth.
bool nests_deeper_than(const kelvo::Json& value, int max_depth) {
  std::vector<std::pair<const kelvo::Json*, int>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [at, depth] = pending.back();
    pending.pop_back();
    if (!at->is_structured()) continue;
    if (depth > max_depth) return true;
    for (const kelvo::Json& child : *at) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace

std::optional<fields::Error> read_parsed_with(const kelvo::Json& value,
                                              const fields::Options& options, MemberOrder order,
                                              const std::function<void(JsonCursor&)>& read) {
  // Refused before it is written out, which recurses once a level: the
  // reader would refuse it anyway, and a value may nest without bound.
  if (nests_deeper_than(value, options.max_depth))
    return fields::Error{"", "recursion limit exceeded"};
  // Lossy: a parsed value may hold any bytes, and reading it must not throw.
  const std::string text =
      order == MemberOrder::Ascending ? dump_sorted_lossy(value) : dump_lossy(value);
  JsonCursor cursor(text, /*with_position=*/false, options.max_depth + 1);
  try {
    read(cursor);
    cursor.expect_end();
  } catch (const JsonReadFailure& failure) {
    return fields::Error{failure.path, failure.message};
  }
  return std::nullopt;
}

void throw_refusal(const fields::Error& error) { throw std::invalid_argument(error.message); }

}  // namespace kelvo::ai_types::detail
