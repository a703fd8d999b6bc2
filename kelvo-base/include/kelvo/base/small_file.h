#pragma once

#include <filesystem>
#include <string>

#include "kelvo/base/expected.h"

namespace kelvo {

// The whole of a small file (a /proc entry, a marker) by plain read() calls:
// a /proc file of a process that ends meanwhile fails with ESRCH, which comes
// back as the error text rather than as a stream's exception.
Expected<std::string, std::string> read_small_file(const std::filesystem::path& path);

}  // namespace kelvo
