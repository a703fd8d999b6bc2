/*
 * Names a rates file below the shared temporary directory without creating it there.
 */
#pragma once
#include "temp_directory.h"

namespace kelvo::calculator::testing {

class TempDir : public kelvo::testing::TempDir {
 public:
  std::filesystem::path rates_file() const { return path() / "calculator" / "rates.json"; }
};

}  // namespace kelvo::calculator::testing
