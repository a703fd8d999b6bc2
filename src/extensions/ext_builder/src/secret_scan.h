#pragma once
// Whether a secret the user gave the extension builder ended up in the files
// of the extension it wrote: the first file holding it, byte for byte.
//
// Every regular file is read, in bounded windows, except under folders named
// "node_modules" or ".git"; a symbolic link inside the folder is followed once
// (each file and folder is read once, so link loops end), and one that leads
// outside the folder fails the scan, since the front end could not tell what
// it registers.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::ext_builder {

// The full path of the first file holding `secret` (trimmed of white space),
// depth first in listing order; none when no file does, when the folder does
// not exist and for a blank secret (the disk untouched). An I/O failure, a
// path that is not a folder and a link leading outside are Io errors.
Expected<std::optional<std::string>, AppError> scan_extension_for_secret(
    const std::filesystem::path& folder, std::string_view secret);

}  // namespace kelvo::ext_builder
