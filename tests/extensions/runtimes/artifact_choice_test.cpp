/*
 * Resolves runtime names against a remote and a built-in catalog and checks which version and
 * artifact come out, or which error. Small helpers build remote catalogs whose addresses spell out
 * their version and platform, so the chosen artifact can be recognised from its address. The main
 * table runs each case through resolve_artifact_from_catalog with a fixed Linux platform. The
 * remaining tests cover an unsupported platform, the choice between the two catalogs by pointer
 * identity, and the default platform of the running build.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kelvo/runtimes/artifact_choice.h"

namespace kelvo::runtimes {
namespace {

// The digest, format and path are the same throughout, so the address alone tells one artifact
// from another.
PlatformArtifact artifact(std::string url) {
  return {std::move(url), "sha256:00", ArchiveFormat::Zip, "bin/tool"};
}

RuntimeEntry entry(
    std::initializer_list<std::pair<const char*, std::vector<const char*>>> versions) {
  RuntimeEntry out;
  for (const auto& [version, platforms] : versions) {
    auto& map = out.versions[version];
    for (const char* platform : platforms)
      map[platform] = artifact(std::string("https://remote.test/") + version + "/" + platform);
  }
  return out;
}

// Fixing the platform keeps the table independent of the machine running it. The type can also
// carry a failed lookup, which a later test passes in.
const Expected<std::string, std::string> kLinux = std::string("linux-x64");

// A row that stops after url_prefix expects success, because error_text then keeps its null
// default. Failure rows leave version and url_prefix null and fill in the last two fields.
struct ChoiceCase {
  const char* label;
  // An empty optional stands for having no remote catalog, which differs from a remote that
  // doesn't list the runtime.
  std::optional<RuntimeCatalog> remote;
  const char* name;
  // On success: the version and the start of the artifact's address.
  const char* version;
  const char* url_prefix;
  // On failure.
  AppError::Variant error = AppError::Variant::NotFound;
  const char* error_text = nullptr;
};

TEST(ArtifactChoice, CasesResolveOrFailAsListed) {
  const RuntimeCatalog only_bun{{{"bun", entry({{"9.0.0", {"linux-x64"}}})}}};
  // Versions are ordered by semantic version, not as text: 1.10.0 beats 1.2.0 and its own beta,
  // and 2.0.0-rc.1 beats 1.9.9. The platform is looked up after the newest version is chosen, so
  // 2.0.0 without a Linux build is an error although 1.0.0 has one. Keys that don't parse are
  // skipped, and when none is left the message lists them in sorted order, so 1.02.3 comes before
  // v1.0.0.
  const ChoiceCase cases[] = {
      {"no remote: built-in bun", std::nullopt, "bun", "1.3.14",
       "https://release-input.invalid/placeholder/bun/1.3.14/bun-linux-x64.zip"},
      {"remote lists only bun: bun from it", only_bun, "bun", "9.0.0",
       "https://remote.test/9.0.0/"},
      {"remote lists only bun: uv built-in", only_bun, "uv", "0.11.28",
       "https://release-input.invalid/"},
      {"remote lists only bun: claude built-in", only_bun, "claude", "2.1.207",
       "https://release-input.invalid/"},
      {"a runtime only the remote lists",
       RuntimeCatalog{{{"deno", entry({{"2.0.0", {"linux-x64"}}})}}}, "deno", "2.0.0",
       "https://remote.test/2.0.0/"},
      {"newest wins over numeric text order",
       RuntimeCatalog{{{"bun", entry({{"1.2.0", {"linux-x64"}},
                                      {"1.10.0", {"linux-x64"}},
                                      {"1.10.0-beta.2", {"linux-x64"}}})}}},
       "bun", "1.10.0", "https://remote.test/1.10.0/"},
      {"a pre-release of the next major wins",
       RuntimeCatalog{{{"bun", entry({{"2.0.0-rc.1", {"linux-x64"}}, {"1.9.9", {"linux-x64"}}})}}},
       "bun", "2.0.0-rc.1", "https://remote.test/2.0.0-rc.1/"},
      {"unparsable versions take no part",
       RuntimeCatalog{{{"bun", entry({{"latest", {"linux-x64"}},
                                      {"../../x", {"linux-x64"}},
                                      {"1.0.0/../x", {"linux-x64"}},
                                      {"9.9.9-", {"linux-x64"}},
                                      {"1.0.0", {"linux-x64"}}})}}},
       "bun", "1.0.0", "https://remote.test/1.0.0/"},
      {"unknown runtime", std::nullopt, "node", nullptr, nullptr, AppError::Variant::NotFound,
       "Unknown runtime 'node'"},
      {"newest remote version lacks the platform",
       RuntimeCatalog{{{"bun", entry({{"2.0.0", {"darwin-arm64"}}, {"1.0.0", {"linux-x64"}}})}}},
       "bun", nullptr, nullptr, AppError::Variant::NotFound,
       "Runtime 'bun' v2.0.0 has no build for platform 'linux-x64'"},
      {"no published versions", RuntimeCatalog{{{"bun", RuntimeEntry{}}}}, "bun", nullptr, nullptr,
       AppError::Variant::NotFound, "Runtime 'bun' has no published versions"},
      {"no semantic version",
       RuntimeCatalog{{{"bun", entry({{"latest", {"linux-x64"}}, {"stable", {"linux-x64"}}})}}},
       "bun", nullptr, nullptr, AppError::Variant::NotFound,
       "Runtime 'bun' has no semver-parseable versions (found: latest, stable)"},
      {"leading v and leading zero do not parse",
       RuntimeCatalog{{{"bun", entry({{"v1.0.0", {"linux-x64"}}, {"1.02.3", {"linux-x64"}}})}}},
       "bun", nullptr, nullptr, AppError::Variant::NotFound,
       "Runtime 'bun' has no semver-parseable versions (found: 1.02.3, v1.0.0)"},
      {"path-like version keys are never offered",
       RuntimeCatalog{
           {{"bun", entry({{"../../x", {"linux-x64"}}, {"1.0.0/../x", {"linux-x64"}}})}}},
       "bun", nullptr, nullptr, AppError::Variant::NotFound,
       "Runtime 'bun' has no semver-parseable versions (found: ../../x, 1.0.0/../x)"},
  };
  // Rows expecting bun 1.3.14, uv 0.11.28 or claude 2.1.207 read this catalog, so they must be
  // updated whenever its versions change.
  const auto builtin = builtin_catalog();
  for (const auto& c : cases) {
    const auto resolved =
        resolve_artifact_from_catalog(c.remote ? &*c.remote : nullptr, builtin, c.name, kLinux);
    // A null error_text marks a success row. The assertions in both branches end the test at the
    // first mismatch, before an absent value or error is read.
    if (c.error_text == nullptr) {
      ASSERT_TRUE(resolved) << c.label << ": " << resolved.error().message();
      EXPECT_EQ(resolved->version, c.version) << c.label;
      EXPECT_TRUE(resolved->artifact.url.starts_with(c.url_prefix))
          << c.label << ": " << resolved->artifact.url;
    } else {
      ASSERT_FALSE(resolved) << c.label;
      EXPECT_EQ(resolved.error().variant(), c.error) << c.label;
      EXPECT_EQ(resolved.error().text(), c.error_text) << c.label;
    }
  }
}

// The failed platform lookup is passed straight in, and its text must come back unchanged under
// the Platform variant, so callers can tell it from a missing build, which is NotFound.
TEST(ArtifactChoice, AnUnsupportedPlatformIsAPlatformError) {
  const auto failure = resolve_platform_key("plan9", "mips");
  const auto resolved = resolve_artifact_from_catalog(nullptr, builtin_catalog(), "bun", failure);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().variant(), AppError::Variant::Platform);
  EXPECT_EQ(resolved.error().text(), "Unsupported platform: os=plan9, arch=mips");
}

// Compares addresses to show that the result points into one of the catalogs and isn't a merged
// copy. Both catalogs must therefore outlive the pointer. The remote bun entry lacks a Linux
// build, yet the built-in one isn't used to fill the gap.
TEST(ArtifactChoice, TheRemoteEntryIsUsedWholeNeverMerged) {
  const RuntimeCatalog remote{{{"bun", entry({{"2.0.0", {"darwin-arm64"}}})}}};
  const auto builtin = builtin_catalog();
  EXPECT_EQ(resolve_runtime_entry(&remote, builtin, "bun"), &remote.runtimes.at("bun"));
  EXPECT_EQ(resolve_runtime_entry(&remote, builtin, "uv"), &builtin.runtimes.at("uv"));
  EXPECT_EQ(resolve_runtime_entry(nullptr, builtin, "bun"), &builtin.runtimes.at("bun"));
  EXPECT_EQ(resolve_runtime_entry(&remote, builtin, "node"), nullptr);
}

TEST(ArtifactChoice, TheBuildsOwnPlatformIsTheDefault) {
  const auto resolved = resolve_artifact_from_catalog(nullptr, builtin_catalog(), "claude");
  const auto key = build_platform_key();
  // On a machine without a platform key there is no default build to compare, so the test is
  // skipped before the result is examined.
  if (!key) GTEST_SKIP() << key.error();
  ASSERT_TRUE(resolved) << resolved.error().message();
  // Compares by value, since this call to builtin_catalog() is separate from the one used for
  // resolving.
  EXPECT_EQ(resolved->artifact,
            builtin_catalog().runtimes.at("claude").versions.at("2.1.207").at(*key));
}

}  // namespace
}  // namespace kelvo::runtimes
