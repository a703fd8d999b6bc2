/*
 * Checks how the application's directories are derived from environment variables or from one
 * given root. The environment is a lookup function backed by a map, so the tests neither read nor
 * change the real one.
 */
#include "kelvo/host/app_paths_lookup.h"

namespace kelvo::host {
namespace {

EnvLookup env_of(std::map<std::string, std::string> values) {
  // The map is captured by copy, so the lookup stays valid after env_of returns. A name not in the
  // map counts as unset.
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppPaths, FromXdgVariables) {
  auto paths =
      app_paths_from_environment(kAppIdentifier, env_of({{"HOME", "/home/u"},
                                                         {"XDG_DATA_HOME", "/d"},
                                                         {"XDG_CONFIG_HOME", "/c"},
                                                         {"XDG_CACHE_HOME", "/k"},
                                                         {"XDG_RUNTIME_DIR", "/run/user/7"}}));
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->data_dir, "/d/org.kelvo");
  EXPECT_EQ(paths->log_dir, "/d/org.kelvo/logs");
  EXPECT_EQ(paths->config_dir, "/c/org.kelvo");
  EXPECT_EQ(paths->cache_dir, "/k/org.kelvo");
  // The autostart directory is shared by the desktop's applications, so it carries no identifier,
  // unlike the others.
  EXPECT_EQ(paths->autostart_dir, "/c/autostart");
  EXPECT_EQ(paths->runtime_dir, "/run/user/7/org.kelvo");
}

TEST(AppPaths, FallsBackToHomeAndIgnoresRelativeValues) {
  auto paths = app_paths_from_environment(
      "org.kelvo.dev",
      env_of({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}, {"TMPDIR", "/var/tmp"}}));
  ASSERT_TRUE(paths);
  // The relative XDG_DATA_HOME is passed over in favour of the default below HOME.
  EXPECT_EQ(paths->data_dir, "/home/u/.local/share/org.kelvo.dev");
  EXPECT_EQ(paths->autostart_dir, "/home/u/.config/autostart");
  EXPECT_EQ(paths->cache_dir, "/home/u/.cache/org.kelvo.dev");
  // Without XDG_RUNTIME_DIR the runtime directory goes under TMPDIR, with a suffix after the
  // identifier; the test fixes only the prefix.
  EXPECT_EQ(paths->runtime_dir.parent_path(), "/var/tmp");
  EXPECT_THAT(paths->runtime_dir.filename().string(), ::testing::StartsWith("org.kelvo.dev-"));
  // With no variables set there is nothing to build on, so the result is empty.
  EXPECT_FALSE(app_paths_from_environment(kAppIdentifier, env_of({})));
}

TEST(AppPaths, UnderOneRoot) {
  auto paths = app_paths_under("/tmp/t");
  EXPECT_EQ(paths.data_dir, "/tmp/t/data/org.kelvo");
  EXPECT_EQ(paths.log_dir, "/tmp/t/data/org.kelvo/logs");
  EXPECT_EQ(paths.autostart_dir, "/tmp/t/config/autostart");
  EXPECT_EQ(paths.cache_dir, "/tmp/t/cache/org.kelvo");
}

}  // namespace
}  // namespace kelvo::host
