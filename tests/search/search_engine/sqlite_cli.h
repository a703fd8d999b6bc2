#pragma once
// The sqlite3 command-line shell as an independent peer of our storage code:
// it plants rows we cannot write through the API and reads back what a save
// wrote.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace kelvo::testing {

// Runs `sql` on `database` and answers the shell's output, rows one a line,
// columns separated by "|".
inline std::string sqlite3_cli(const std::filesystem::path& database, const std::string& sql) {
  const auto script = std::filesystem::path(database.string() + ".sql");
  std::ofstream(script) << sql << "\n";
  const std::string command =
      "sqlite3 -batch '" + database.string() + "' < '" + script.string() + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(script);
  return output;
}

}  // namespace kelvo::testing
