#pragma once
// What a shell command prints on its standard output, its standard error
// dropped: for tests that ask an outside tool (sha256sum, minisign, python3)
// to check or make their fixtures.

#include <cstdio>
#include <string>

namespace kelvo::testing {

inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace kelvo::testing
