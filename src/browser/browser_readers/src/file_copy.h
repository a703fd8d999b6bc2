#pragma once
// Copies of the files the browsers keep writing.

#include <filesystem>
#include <string>

#include "kelvo/base/expected.h"

namespace kelvo::browser_readers {

// Copies the regular file `from` to the new file `to` (mode 0600), to the
// end `from` has while it is read. Anything but a regular file (a FIFO, a
// device) is refused without waiting on it. The error is the system's text.
Expected<void, std::string> copy_regular_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

// A fresh directory of mode 0700 under `parent`, which is made if missing.
Expected<std::filesystem::path, std::string> make_private_directory(
    const std::filesystem::path& parent);

}  // namespace kelvo::browser_readers
