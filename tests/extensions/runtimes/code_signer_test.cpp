// The signature test and the ad-hoc re-sign against fake "codesign" scripts
// on a private search path, and the accept-all signer that runs nothing.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kelvo/runtimes/code_signer.h"
#include "private_path.h"
#include "temp_directory.h"

namespace kelvo::runtimes {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class CodeSignerTest : public ::testing::Test {
 protected:
  // A "codesign" on the private path that records its arguments, then runs `then`.
  void install_codesign(const std::string& then) {
    const auto script = bin / "codesign";
    testing::write_file(
        script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + recorded.string() + "'\n" + then + "\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string arguments() const { return fs::exists(recorded) ? read_file(recorded) : ""; }

  testing::TempDir dir;
  fs::path bin = dir / "bin";
  fs::path recorded = dir / "arguments";
  // Quotes and backslashes in the name show how the error message escapes them.
  fs::path executable = dir / "odd \"name\\\"" / "bun";
};

TEST_F(CodeSignerTest, TheExitStatusDecides) {
  struct Case {
    const char* label;
    std::optional<std::string> then;  // none: no codesign on the path
    bool valid;
    std::string resign_error;  // empty: success
  };
  const std::string refused = "Platform error: codesign ad-hoc re-sign failed for \"" +
                              (dir / "odd \\\"name\\\\\\\"").string() + "/bun\"";
  const Case cases[] = {
      {"exit 0", "exit 0", true, ""},
      {"exit 1", "exit 1", false, refused},
      {"killed by a signal", "kill -9 $$", false, refused},
      {"absent", std::nullopt, false, "IO error: cannot start codesign: No such file or directory"},
  };
  testing::write_file(executable, "#!/bin/sh\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(bin);
    fs::remove(recorded);
    fs::create_directories(bin);
    if (c.then) install_codesign(*c.then);
    const testing::PrivatePath path(bin);
    const auto signer = codesign_code_signer();
    EXPECT_EQ(signer->has_valid_signature(executable), c.valid);
    const auto resigned = signer->resign_adhoc(executable);
    EXPECT_EQ(resigned ? "" : resigned.error().message(), c.resign_error);
  }
}

TEST_F(CodeSignerTest, ArgumentsAreVerifyStrictAndAnAdHocForcedSignature) {
  testing::write_file(executable, "#!/bin/sh\n");
  install_codesign("exit 0");
  const testing::PrivatePath path(bin);
  const auto signer = codesign_code_signer();
  EXPECT_TRUE(signer->has_valid_signature(executable));
  EXPECT_TRUE(signer->resign_adhoc(executable));
  const auto name = executable.string();
  EXPECT_EQ(arguments(), "--verify\n--strict\n" + name + "\n-s\n-\n--force\n" + name + "\n");
}

TEST_F(CodeSignerTest, AcceptAllRunsNothing) {
  testing::write_file(executable, "#!/bin/sh\n");
  install_codesign("exit 1");
  const testing::PrivatePath path(bin);
  const auto signer = accept_all_code_signer();
  EXPECT_TRUE(signer->has_valid_signature(executable));
  EXPECT_TRUE(signer->resign_adhoc(executable));
  EXPECT_EQ(arguments(), "");
}

}  // namespace
}  // namespace kelvo::runtimes
