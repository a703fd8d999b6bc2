// shell::resolve_path beside `which` on the same PATH.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "kelvo/platform/process.h"
#include "kelvo/shell/shell.h"
#include "temp_directory.h"

namespace kelvo::shell {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& path, bool executable) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(
      path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// What `which` prints for the program on that PATH, or nothing when it fails.
std::optional<std::string> which(const std::string& program, const std::string& path) {
  auto spec = platform::ProcessSpec::of("/usr/bin/which", {program});
  spec.extra_env["PATH"] = path;
  auto output = platform::run(spec);
  if (!output || output->exit_code != 0) return std::nullopt;
  std::string text = output->stdout_text;
  return text.substr(0, text.find('\n'));
}

class ResolvePathTest : public ::testing::Test {
 protected:
  ResolvePathTest() {
    make_file(dir / "d1/tool", false);  // earlier on PATH but not executable
    make_file(dir / "d2/tool", true);
    fs::create_directories(dir / "d1/tool2");  // a directory of that name
    make_file(dir / "d2/tool2", true);
    make_file(dir / "here", true);
    previous_dir = fs::current_path();
    fs::current_path(dir.path());  // the empty PATH entry names it
  }
  ~ResolvePathTest() override { fs::current_path(previous_dir); }

  testing::TempDir dir;
  fs::path previous_dir;
};

TEST_F(ResolvePathTest, BareNamesResolveAsWhichDoes) {
  const std::string d1 = (dir / "d1").string(), d2 = (dir / "d2").string();
  const char* own = std::getenv("PATH");
  struct Case {
    const char* name;
    std::string program;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"found", "tool", d2},
      {"non-executable earlier", "tool", d1 + ":" + d2},
      {"directory earlier", "tool2", d1 + ":" + d2},
      {"missing", "no-such-tool", d1 + ":" + d2},
      {"empty entry first", "here", ":" + d2},
      {"empty entry between", "here", d1 + "::" + d2},
      {"empty entry last", "here", d2 + ":"},
      {"no empty entry", "here", d1 + ":" + d2},
      {"empty PATH", "tool", ""},
      {"bash", "bash", own ? own : ""},
      {"python3", "python3", own ? own : ""},
      {"node", "node", own ? own : ""},
  };
  for (const auto& c : cases) {
    const auto expected = which(c.program, c.path);
    const auto resolved = resolve_path(c.program, c.path);
    if (expected) {
      ASSERT_TRUE(resolved.has_value()) << c.name << ": " << resolved.error().message();
      EXPECT_EQ(*resolved, *expected) << c.name;
    } else {
      ASSERT_FALSE(resolved.has_value()) << c.name << " gave " << *resolved;
      EXPECT_EQ(resolved.error().kind(), "not_found") << c.name;
      EXPECT_EQ(resolved.error().message(),
                "Not found: Executable \"" + c.program + "\" not found.")
          << c.name;
    }
  }
}

TEST_F(ResolvePathTest, PathsAreCheckedNotSearched) {
  const std::string d2_tool = (dir / "d2/tool").string();
  const std::string d1_tool = (dir / "d1/tool").string();
  EXPECT_EQ(resolve_path(d2_tool, "").value(), d2_tool);
  EXPECT_EQ(resolve_path(d1_tool, "").value(), d1_tool);      // executability is not asked
  EXPECT_EQ(resolve_path("d2/tool", "").value(), "d2/tool");  // relative to our directory
  for (const std::string& missing :
       {(dir / "d1/tool2").string(), (dir / "nope").string(), std::string("a\\b"), std::string()}) {
    auto resolved = resolve_path(missing, "/usr/bin");
    ASSERT_FALSE(resolved.has_value()) << missing;
    EXPECT_EQ(resolved.error().message(), "Not found: Executable \"" + missing + "\" not found.");
  }
}

}  // namespace
}  // namespace kelvo::shell
