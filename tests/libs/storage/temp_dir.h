#pragma once
#include "temp_directory.h"

namespace kelvo::storage::testing {
using kelvo::testing::TempDir;
}  // namespace kelvo::storage::testing
