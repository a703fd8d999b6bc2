// secretlint's recommended rules over the detection corpus. The corpus states, per text, what
// secretlint reports next to what we redact (the detection test holds our side), so a new
// secretlint release or a change of our rules that moves either side fails here and gets
// reviewed again.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "kelvo/base/json.h"
#include "kelvo/platform/process.h"
#include "secret_corpus.h"

namespace kelvo::clipboard {
namespace {

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

TEST(SecretlintComparison, ReportsWhatTheCorpusStates) {
  const auto corpus = load_secret_corpus();
  const auto dir = clipboard_test_dir() / "secretlint";
  // CI installs the packages through scripts/setup: their absence there is a failure.
  if (!std::filesystem::is_directory(dir / "node_modules")) {
    if (in_ci()) FAIL() << (dir / "node_modules").string() << " is missing (run scripts/setup)";
    GTEST_SKIP() << "secretlint is not installed (run scripts/setup)";
  }
  kelvo::Json texts = kelvo::Json::array();
  for (const auto& entry : corpus) texts.push_back(entry.text);
  auto spec = platform::ProcessSpec::of("node", {(dir / "scan.mjs").string()});
  spec.stdin_data = texts.dump();
  spec.deadline = std::chrono::minutes(2);
  const auto scan = platform::run(spec);
  ASSERT_TRUE(scan) << "node could not be started";
  ASSERT_EQ(scan->exit_code, 0) << scan->stderr_text;

  const auto results = kelvo::Json::parse(scan->stdout_text);
  ASSERT_EQ(results.size(), corpus.size());
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].text + (corpus[i].note.empty() ? "" : " (" + corpus[i].note + ")"));
    EXPECT_EQ(results[i].at("findings").get<std::vector<std::string>>(), corpus[i].secretlint);
  }
}

}  // namespace
}  // namespace kelvo::clipboard
