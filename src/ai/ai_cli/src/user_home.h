#pragma once
// Where the command-line agents keep their folders: HOME when set and not
// empty, else the account's home folder, else none.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace kelvo::ai_cli {

inline std::optional<std::filesystem::path> user_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::filesystem::path(home);
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0')
    return std::filesystem::path(entry->pw_dir);
  return std::nullopt;
}

}  // namespace kelvo::ai_cli
