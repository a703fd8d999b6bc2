/*
 * Maps an operating system and architecture to a platform key by exact match in a fixed table. The
 * build's own pair comes from preprocessor macros, so it describes the target compiled for, not
 * the machine it runs on.
 */
#include "kelvo/runtimes/platform_key.h"

#include <array>

namespace kelvo::runtimes {

namespace {

struct PlatformRow {
  std::string_view os;
  std::string_view arch;
  std::string_view key;
};

constexpr std::array<PlatformRow, 6> kPlatforms = {{
    {"macos", "aarch64", "darwin-arm64"},
    {"macos", "x86_64", "darwin-x64"},
    {"linux", "aarch64", "linux-arm64"},
    {"linux", "x86_64", "linux-x64"},
    {"windows", "aarch64", "win32-arm64"},
    {"windows", "x86_64", "win32-x64"},
}};

}  // namespace

Expected<std::string, std::string> resolve_platform_key(std::string_view os,
                                                        std::string_view arch) {
  // "macos" with "aarch64" gives "darwin-arm64"; "macos" with "arm64" matches no row and ends in
  // the error.
  for (const auto& row : kPlatforms)
    if (row.os == os && row.arch == arch) return std::string(row.key);
  return Unexpected("Unsupported platform: os=" + std::string(os) + ", arch=" + std::string(arch));
}

std::string_view build_os() {
#if defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#else
  // No row has "unknown", so build_platform_key() returns the error on such a system.
  return "unknown";
#endif
}

std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "unknown";
#endif
}

Expected<std::string, std::string> build_platform_key() {
  return resolve_platform_key(build_os(), build_arch());
}

}  // namespace kelvo::runtimes
