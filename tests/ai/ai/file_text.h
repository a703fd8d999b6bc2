#pragma once
// Whole files as text, for the suites that check what reached the disk.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelvo::ai::testing {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace kelvo::ai::testing
