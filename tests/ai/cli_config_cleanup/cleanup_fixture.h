#pragma once
// A temporary home for the clean-up and python3 as the
// independent judge of what a rewritten file holds.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command_output.h"
#include "kelvo/base/json.h"
#include "temp_directory.h"

namespace kelvo::cli_config_cleanup::testing {

namespace fs = std::filesystem;

// No executable name of its own: only "kelvo" and the development form match.
inline const std::optional<std::string> kNoName;
using kelvo::testing::read_file;
using kelvo::testing::TempDir;
using kelvo::testing::write_file;

inline fs::path test_source_dir() {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tests" / "ai" / "cli_config_cleanup";
}

// What config_oracle.py finds comparing the two files.
inline kelvo::Json oracle(const std::string& mode, const fs::path& before, const fs::path& after) {
  const std::string out = kelvo::testing::command_output(
      "python3 '" + (test_source_dir() / "config_oracle.py").string() + "' " + mode + " '" +
      before.string() + "' '" + after.string() + "'");
  return kelvo::Json::parse(out);
}

// For each file, whether tomllib reads it: one python3 for them all.
inline std::vector<bool> tomllib_accepts(const std::vector<fs::path>& files) {
  std::string command = "python3 '" + (test_source_dir() / "toml_validity.py").string() + "'";
  for (const fs::path& file : files) command += " '" + file.string() + "'";
  std::vector<bool> verdicts;
  const std::string out = kelvo::testing::command_output(command);
  for (std::size_t from = 0; from < out.size();) {
    const std::size_t end = out.find('\n', from);
    verdicts.push_back(out.substr(from, end - from) == "valid");
    from = end == std::string::npos ? out.size() : end + 1;
  }
  return verdicts;
}

inline bool tomllib_accepts(const fs::path& file) {
  const std::vector<bool> verdicts = tomllib_accepts(std::vector<fs::path>{file});
  return verdicts.size() == 1 && verdicts[0];
}

// Names of the files left in `folder` besides `keep`.
inline std::vector<std::string> strays(const fs::path& folder, const std::string& keep) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != keep) found.push_back(entry.path().filename().string());
  }
  return found;
}

}  // namespace kelvo::cli_config_cleanup::testing
