/*
 * Looks for a program by testing files, without starting a process. Candidates are tried in their
 * given order, and the first hit ends the search.
 */
#include "node_lookup.h"

#include <unistd.h>

#include <system_error>

namespace kelvo::headless {

std::optional<std::filesystem::path> find_on_path(const std::string& name,
                                                  const std::string& search_path) {
  std::size_t begin = 0;
  // The <= lets an empty last entry count. For "/a:" the first pass takes "/a" and sets begin to
  // 3, which equals the size, so a second pass reads "" as the working directory; begin then
  // becomes 4 and the loop ends.
  while (begin <= search_path.size()) {
    const auto end = std::min(search_path.find(':', begin), search_path.size());
    const std::string dir = search_path.substr(begin, end - begin);
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return std::filesystem::absolute(candidate, error);
    }
    begin = end + 1;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_program(const std::vector<std::string>& candidates,
                                                  const std::string& search_path) {
  for (const auto& candidate : candidates) {
    if (candidate.find_first_of("/\\") != std::string::npos) {
      std::error_code error;
      static_cast<void>(std::filesystem::status(candidate, error));
      if (!error) return std::filesystem::path(candidate);
    } else if (auto found = find_on_path(candidate, search_path)) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace kelvo::headless
