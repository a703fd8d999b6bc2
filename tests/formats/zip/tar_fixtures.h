#pragma once
// Tar archives for the tests: built by Python's tarfile from a few lines
// describing the entries, optionally damaged before compression.

#include <filesystem>
#include <string>

namespace kelvo::zip::testing {

// Runs, in `directory`, a Python script whose body (`entries`) calls
// add(name, kind, data, mode, link) on an open tar in `format`; then runs
// `damage` with the uncompressed bytes in `raw` (a bytearray) and writes
// archive.tar.gz. Answers the script's exit status.
int make_tar_gz(const std::filesystem::path& directory, const std::string& entries,
                const std::string& damage = "", const std::string& format = "GNU_FORMAT");

}  // namespace kelvo::zip::testing
