#pragma once
// Runs the Node.js scripts beside this file, which use the npm packages
// scripts/setup installs into node_modules here (from package-lock.json).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/platform/process.h"

namespace kelvo::ai::testing {

inline std::filesystem::path source_dir() {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  return source ? source : ".";
}

inline std::filesystem::path peers_dir() { return source_dir() / "tests/ai/peers"; }

inline std::filesystem::path fixture_path(std::string_view name) {
  return source_dir() / "tests/ai/ai_sse/fixtures" / name;
}

// Skips a test whose packages are not installed; in CI, where scripts/setup
// installs them, fails it instead.
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::filesystem::is_directory(peers_dir() / "node_modules")) return;
    const std::string missing =
        (peers_dir() / "node_modules").string() + " is missing (run scripts/setup)";
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << missing;
    GTEST_SKIP() << missing;
  }
};

// The script's standard output read as JSON; null (and a test failure) when
// it did not end well.
inline kelvo::Json run_peer_script(std::string_view script, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), (peers_dir() / script).string());
  auto spec = platform::ProcessSpec::of("node", std::move(arguments));
  spec.deadline = std::chrono::minutes(1);
  const auto run = platform::run(spec);
  if (!run) {
    ADD_FAILURE() << "node could not be started";
    return nullptr;
  }
  if (run->exit_code != 0) {
    ADD_FAILURE() << script << " exited with " << run->exit_code << ": " << run->stderr_text;
    return nullptr;
  }
  return kelvo::Json::parse(run->stdout_text);
}

}  // namespace kelvo::ai::testing
