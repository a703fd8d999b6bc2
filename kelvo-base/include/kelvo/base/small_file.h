#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "kelvo/base/expected.h"

namespace kelvo {

struct SmallFileLimits {
  // Anything but a regular file is refused, and a named pipe in its place is
  // not waited on.
  bool regular_only = false;
  // A larger file is refused ("File too large") rather than read.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// The whole of a small file (a /proc entry, a marker, a cache file) by plain
// read() calls: a /proc file of a process that ends meanwhile fails with
// ESRCH, which comes back as the error text rather than as a stream's
// exception.
Expected<std::string, std::string> read_small_file(const std::filesystem::path& path,
                                                   const SmallFileLimits& limits = {});

// The rest of an open file, to its end. `size_hint` is room made at once (the
// size fstat() gave); more than `max_bytes` fails as a file too large.
Expected<std::string, std::string> read_to_end(
    int fd, std::size_t size_hint = 0,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace kelvo
