#pragma once
// Finding the Node.js program among the candidates without running anything.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::headless {

// `name` as exec's PATH rule finds it: the first directory of `search_path`
// (an empty entry is the working directory) holding an executable regular
// file of that name.
std::optional<std::filesystem::path> find_on_path(const std::string& name,
                                                  const std::string& search_path);

// The first candidate found: a path with a slash or backslash when its
// metadata can be read, a bare name when it is on `search_path`.
std::optional<std::filesystem::path> find_program(const std::vector<std::string>& candidates,
                                                  const std::string& search_path);

}  // namespace kelvo::headless
