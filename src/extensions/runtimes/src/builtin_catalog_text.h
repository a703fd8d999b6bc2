#pragma once
// The text of the catalog this build falls back on, compiled in from the
// file the build names (see the area's CMakeLists.txt).

#include <string_view>

namespace kelvo::runtimes {

std::string_view builtin_catalog_text();

}  // namespace kelvo::runtimes
