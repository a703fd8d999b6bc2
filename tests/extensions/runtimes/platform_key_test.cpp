/*
 * Checks how an operating system and a processor name become a platform key, and what the build
 * says about its own target. The first table holds the pairs that have a key, the second some that
 * have none, and the last test ties the build's own names to the same keys.
 */
#include <gtest/gtest.h>

#include "kelvo/runtimes/platform_key.h"

namespace kelvo::runtimes {
namespace {

struct KeyCase {
  const char* os;
  const char* arch;
  const char* key;
};

TEST(PlatformKey, EachSupportedPairHasItsKey) {
  const KeyCase cases[] = {
      {"macos", "aarch64", "darwin-arm64"},  {"macos", "x86_64", "darwin-x64"},
      {"linux", "aarch64", "linux-arm64"},   {"linux", "x86_64", "linux-x64"},
      {"windows", "aarch64", "win32-arm64"}, {"windows", "x86_64", "win32-x64"},
  };
  for (const auto& c : cases) {
    const auto key = resolve_platform_key(c.os, c.arch);
    ASSERT_TRUE(key) << c.os << " " << c.arch;
    EXPECT_EQ(*key, c.key);
  }
}

TEST(PlatformKey, AnyOtherPairIsUnsupported) {
  // Here the key field holds the expected error text. Names must match exactly: "Linux" fails for
  // its capital letter, and "x64" fails although it is part of the key "linux-x64".
  const KeyCase cases[] = {
      {"linux", "riscv64", "Unsupported platform: os=linux, arch=riscv64"},
      {"freebsd", "x86_64", "Unsupported platform: os=freebsd, arch=x86_64"},
      {"Linux", "x86_64", "Unsupported platform: os=Linux, arch=x86_64"},
      {"linux", "x64", "Unsupported platform: os=linux, arch=x64"},
      {"", "", "Unsupported platform: os=, arch="},
  };
  for (const auto& c : cases) {
    const auto key = resolve_platform_key(c.os, c.arch);
    ASSERT_FALSE(key) << c.os << " " << c.arch;
    EXPECT_EQ(key.error(), c.key);
  }
}

TEST(PlatformKey, TheBuildNamesTheTargetItWasCompiledFor) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(build_os(), "linux");
  EXPECT_EQ(build_arch(), "x86_64");
  ASSERT_TRUE(build_platform_key());
  EXPECT_EQ(*build_platform_key(), "linux-x64");
#else
  GTEST_SKIP() << "the table above covers the other targets";
#endif
}

}  // namespace
}  // namespace kelvo::runtimes
