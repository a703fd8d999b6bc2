#pragma once
// The message of a failed result and "" for a success, so that a table of
// cases can compare outcomes as text.

#include <string>

namespace kelvo::testing {

template <class Result>
std::string error_of(const Result& result) {
  return result ? std::string() : std::string(result.error().message());
}

}  // namespace kelvo::testing
