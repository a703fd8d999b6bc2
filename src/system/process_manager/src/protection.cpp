#include <algorithm>
#include <array>

#include "kelvo/base/ascii.h"
#include "kelvo/process_manager/process_manager.h"

namespace kelvo::process_manager::protection {

namespace {

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// A user the user list cannot name counts as the system.
bool system_owned(const RawProcess& row) { return row.owner.empty() || row.owner == "root"; }

bool mac_os_rules(const RawProcess& row) {
  constexpr std::array<std::string_view, 6> kNames = {"Dock",        "Finder",      "launchd",
                                                      "kernel_task", "loginwindow", "WindowServer"};
  if (std::find(kNames.begin(), kNames.end(), row.name) != kNames.end()) return true;
  return system_owned(row) &&
         starts_with_any(row.path, {"/System/", "/usr/libexec/", "/sbin/", "/usr/sbin/"});
}

bool windows_rules(const RawProcess& row) {
  constexpr std::array<std::string_view, 7> kNames = {"system",      "smss.exe",     "csrss.exe",
                                                      "wininit.exe", "services.exe", "lsass.exe",
                                                      "winlogon.exe"};
  const auto name = ascii::lower(row.name);
  if (std::find(kNames.begin(), kNames.end(), name) != kNames.end()) return true;
  return ascii::lower(row.owner) == "system" &&
         ascii::lower(row.path).find("\\windows\\system32") != std::string::npos;
}

bool linux_rules(const RawProcess& row) {
  if (row.pid == 1 || row.pid == 2 || row.parent_pid == 2u) return true;
  return system_owned(row) && starts_with_any(row.path, {"/usr/sbin/", "/sbin/"});
}

}  // namespace

bool classify(ProcessPlatform platform, const RawProcess& row) {
  switch (platform) {
    case ProcessPlatform::MacOs:
      return mac_os_rules(row);
    case ProcessPlatform::Windows:
      return windows_rules(row);
    case ProcessPlatform::Linux:
      return linux_rules(row);
  }
  return false;
}

}  // namespace kelvo::process_manager::protection
