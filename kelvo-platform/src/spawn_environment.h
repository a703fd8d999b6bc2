#pragma once
// What both process runners hand posix_spawn: the child's environment and the
// null-terminated pointer arrays over it.

#include <string>
#include <vector>

#include "kelvo/platform/process.h"

extern char** environ;

namespace kelvo::platform::detail {

// Ours with the ProcessSpec's additions, which win over inherited names.
inline std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    if (!spec.extra_env.contains(text.substr(0, text.find('=')))) result.push_back(std::move(text));
  }
  for (const auto& [name, value] : spec.extra_env) result.push_back(name + "=" + value);
  return result;
}

// Views into `strings`, which must outlive the result.
inline std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace kelvo::platform::detail
