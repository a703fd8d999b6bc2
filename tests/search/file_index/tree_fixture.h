#pragma once
// A real directory tree under the temporary folder, removed afterwards.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace kelvo::file_index::testing {

class TempTree {
 public:
  explicit TempTree(const std::string& label)
      : root_(std::filesystem::temp_directory_path() /
              ("kelvo-fi-" + label + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::string root() const { return root_.string(); }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  void add_file(const std::string& relative, const std::string& contents = "") const {
    const auto full = root_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << contents;
  }
  void add_folder(const std::string& relative) const {
    std::filesystem::create_directories(root_ / relative);
  }
  void add_link(const std::string& relative, const std::filesystem::path& target) const {
    const auto full = root_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::filesystem::create_symlink(target, full);
  }

 private:
  std::filesystem::path root_;
};

// The lines a shell command prints, as a set: reference tools list paths in their own order.
inline std::set<std::string> command_lines(const std::string& command) {
  std::set<std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  char line[4096];
  while (pipe && std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.insert(text);
  }
  if (pipe) ::pclose(pipe);
  return lines;
}

// Whether a program is on the PATH, so a comparison with it can be skipped when it is not.
inline bool has_program(const std::string& name) {
  return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace kelvo::file_index::testing
