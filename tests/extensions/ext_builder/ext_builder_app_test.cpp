// The extension builder driven as the front end drives it, through the
// application's commands: a stored key, the runtime check, a build whose
// lines reach every window, an answer, then the scan, the listing, the
// developer registration and discovery of what it wrote.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kelvo/base/json.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::ext_builder {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kAppKey = "sk-ant-api03-APP_fake+key/for-tests==";
constexpr const char* kBuilderEventName = "kelvo:ext-builder:event";

void put(const fs::path& file, const std::string& content, bool executable = false) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  if (executable)
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::vector<std::string> builder_lines(testing::TestPage& page) {
  std::vector<std::string> out;
  for (const auto& event : page.events_named(kBuilderEventName))
    out.push_back(event.payload.get<std::string>());
  return out;
}

// The relay runs on the reactor's thread: wait for the lines, bounded.
std::vector<std::string> wait_for_lines(testing::TestPage& page, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (builder_lines(page).size() < count && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return builder_lines(page);
}

std::string all_logs(const fs::path& root) {
  std::string out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().starts_with("kelvo") && entry.path().extension() == ".log")
      out += testing::read_file(entry.path());
  return out;
}

TEST(ExtBuilderAppTest, BuildsAnExtensionThatIsScannedListedRegisteredAndDiscovered) {
  testing::TempDir share;
  const fs::path fakes = KELVO_FAKE_SIDECAR_DIR;
  put(share / "bun", testing::read_file(fakes / "bun"), true);
  put(share / "claude", "#!/bin/sh\nexit 0\n", true);
  put(share.path() / "ext-builder" / "sidecar.js", testing::read_file(fakes / "sidecar.js"));
  testing::TestAppOptions options;
  options.resource_dir = share.path();
  testing::TestApp app(options);
  auto& main = app.page("main");
  auto& settings = app.page("settings");

  const fs::path target = app.root() / "home" / "KelvoExtensions";
  const fs::path spec = app.root() / "spec";
  put(spec / "expected.json", kelvo::Json{{"key", kAppKey}}.dump());
  fs::create_directories(target);

  EXPECT_EQ(app.refused("ext_builder_start", {{"prompt", "normal"},
                                              {"targetDir", target.string()},
                                              {"capabilitySpecDir", spec.string()}}),
            "Anthropic API key is not configured. Please set your API key in Settings → AI.");
  app.ok("ai_save_credential",
         {{"target", {{"type", "provider"}, {"id", "anthropic"}}}, {"secret", kAppKey}});
  EXPECT_EQ(app.ok("ext_builder_check_runtimes"), kelvo::Json::array());
  EXPECT_EQ(app.ok("ext_builder_start", {{"prompt", "normal a pomodoro timer"},
                                         {"targetDir", target.string()},
                                         {"capabilitySpecDir", spec.string()}})
                .dump(),
            R"({"status":"started"})");
  ASSERT_EQ(wait_for_lines(main, 3).size(), 3u);
  app.ok("ext_builder_answer", {{"line", R"({"kind":"answer","questionId":"q1","value":"yes"})"}});
  const auto lines = wait_for_lines(main, 5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(wait_for_lines(settings, 5), lines);  // every window, the same strings
  const auto done = kelvo::Json::parse(lines[4]);
  ASSERT_EQ(done["kind"], "done");
  const std::string folder = done["path"];

  EXPECT_TRUE(
      app.ok("scan_extension_for_secret", {{"path", folder}, {"secret", kAppKey}}).is_null());
  const auto listed = app.ok("list_created_extensions");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "pomodoro-timer");
  EXPECT_EQ(listed[0]["path"], folder);
  EXPECT_EQ(app.ok("search_created_extensions", {{"query", " POMODORO "}}), listed);
  EXPECT_EQ(app.ok("search_created_extensions", {{"query", "0.1.0"}}), kelvo::Json::array());

  app.ok("register_dev_extension", {{"extensionId", "pomodoro-timer"}, {"path", folder}});
  EXPECT_THAT(app.ok("discover_extensions").dump(), HasSubstr(R"("id":"pomodoro-timer")"));

  app.ok("ext_builder_cancel");
  EXPECT_EQ(app.refused("ext_builder_answer", {{"line", "x"}}), "no active build");
  // The sidecar printed the key on its error stream: the log holds it masked.
  const std::string logs = all_logs(app.root());
  EXPECT_THAT(logs, HasSubstr("[ext-builder stderr]"));
  EXPECT_THAT(logs, Not(HasSubstr(kAppKey)));
}

}  // namespace
}  // namespace kelvo::ext_builder
