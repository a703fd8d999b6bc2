/*
 * Finds the user's base folders from the environment, with the home folder as the fallback root. A
 * path is returned whether or not it exists; nothing is created here.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "kelvo/platform/system.h"

namespace kelvo::platform {

namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values are all treated as absent, so a result can't depend on the
  // working directory.
  if (!value || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

kelvo::Expected<std::filesystem::path, std::string> home_dir() {
  if (auto home = absolute_variable("HOME")) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() gives -1 when there is no fixed limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r() also returns 0 when the user has no entry, so `found` must be checked too. The
  // path is copied out because pw_dir points into `buffer`.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return kelvo::Unexpected(std::string("unknown path"));
}

}  // namespace

kelvo::Expected<std::filesystem::path, std::string> user_dir(UserDir which) {
  const char* variable = which == UserDir::Config ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME";
  // Home skips the lookup, since `variable` holds XDG_DATA_HOME for it as well.
  if (which != UserDir::Home)
    if (auto set = absolute_variable(variable)) return *set;
  auto home = home_dir();
  if (!home) return home;
  switch (which) {
    case UserDir::Home:
      return home;
    case UserDir::Data:
    case UserDir::LocalData:
      return *home / ".local/share";
    case UserDir::Config:
      return *home / ".config";
  }
  return home;
}

}  // namespace kelvo::platform
