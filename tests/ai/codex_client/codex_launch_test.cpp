// The chat turn's launch arguments, argument by argument, and the isolated
// home with its link to the user's login, on real folders.

#include "kelvo/codex_client/codex_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "temp_directory.h"

namespace kelvo::codex_client {
namespace {

using kelvo::testing::TempDir;

// Compares the whole list build_codex_args returns with an expected one, then runs
// prepare_codex_home_in on folders under a temporary root and reads the resulting link back from
// disk. The login to link comes either from CODEX_HOME and HOME, which ScopedVariable sets for the
// length of a scope, or from a user folder passed as the second argument. Both variables belong to
// the whole process, so nothing else may read or change them while such a test runs. Order counts
// in the argument lists.
const std::vector<std::string> kFixedArgs = {"app-server", "--stdio",
                                             "--disable",  "shell_tool",
                                             "--disable",  "unified_exec",
                                             "--disable",  "apps",
                                             "--disable",  "multi_agent",
                                             "-c",         "web_search=\"disabled\"",
                                             "-c",         "tools.web_search=false",
                                             "-c",         "mcp_servers={}"};

// Both values go in as already quoted text, since they follow the equals sign of a "-c" setting:
// the command as a quoted string, the arguments as an array of strings.
std::vector<std::string> with_server(const std::string& command, const std::string& args) {
  auto all = kFixedArgs;
  all.insert(all.end(),
             {"-c", "mcp_servers.kelvo.command=" + command, "-c", "mcp_servers.kelvo.args=" + args,
              "-c", "mcp_servers.kelvo.default_tools_approval_mode=\"prompt\""});
  return all;
}

TEST(CodexLaunchTest, ArgumentsAreTheSixteenFixedOnesThenTheServerOfTheAllowedTools) {
  struct ArgsCase {
    const char* what;
    std::vector<std::string> tools;
    std::optional<std::filesystem::path> executable;
    std::vector<std::string> args;
  };
  // Three tools with web-search given twice must become "web-search,notes-search": the first place
  // of a name counts, and the order is otherwise the caller's. In the last case each quote and
  // backslash of the path gains a backslash, so the setting's string doesn't end early.
  const ArgsCase cases[] = {
      {"no tools", {}, "/opt/kelvo", kFixedArgs},
      {"a repeated name kept once",
       {"web-search", "notes-search", "web-search"},
       "/opt/kelvo",
       with_server(R"("/opt/kelvo")", R"(["mcp-server","--allow","web-search,notes-search"])")},
      {"a path with a quote and a backslash",
       {"calculator"},
       "/opt/my \"kelvo\"\\bin",
       with_server(R"("/opt/my \"kelvo\"\\bin")", R"(["mcp-server","--allow","calculator"])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto args = build_codex_args(c.tools, c.executable);
    EXPECT_EQ(args, c.args);
    // Sixteen is 2 for the mode, 4 pairs of "--disable" and 3 pairs of "-c"; a server adds 3 more
    // "-c" pairs, giving 22.
    EXPECT_EQ(args.size(), c.tools.empty() ? 16U : 22U);
  }
}

// CODEX_HOME and HOME for one test, put back after it.
class ScopedVariable {
 public:
  // The old value is copied before the change, because the pointer getenv returns may not survive
  // a setenv. An empty optional removes the variable, which is a different state from setting it
  // to an empty string.
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // A copy would put the old value back a second time, possibly in the middle of another scope.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept and the destructor uses it again, so the name must outlive the
  // object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

class CodexHomeTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is written and closed before the path is returned.
  std::filesystem::path write_login(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "auth.json") << R"({"token":"x"})";
    return folder / "auth.json";
  }

  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order they are declared.
  TempDir root_;
  std::filesystem::path home_ = root_.path() / "data" / "codex-home";
  std::filesystem::path user_ = root_.path() / "user";
};

TEST_F(CodexHomeTest, TheLoginIsFoundThroughCodexHomeOrHomeAndLinkedNeverCopied) {
  const auto default_login = write_login(user_ / ".codex");
  const auto named_login = write_login(root_.path() / "named codex");
  struct LoginCase {
    const char* what;
    std::optional<std::string> codex_home;
    std::filesystem::path linked;
  };
  // Blanks around the value are dropped while the one inside "named codex" stays, and a value of
  // blanks alone counts as unset. The isolated home, however its path is spelled, is passed over
  // in favour of HOME, as a link from there would point at itself.
  const LoginCase cases[] = {
      {"unset", std::nullopt, default_login},
      {"spaces around a folder", "  " + (root_.path() / "named codex").string() + " \t",
       named_login},
      {"spaces only", "   ", default_login},
      {"the isolated home itself", home_.string(), default_login},
      {"the isolated home with a trailing slash", home_.string() + "/", default_login},
      {"the isolated home with a doubled slash", (root_.path() / "data").string() + "//codex-home",
       default_login},
  };
  const ScopedVariable home("HOME", user_.string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedVariable codex_home("CODEX_HOME", c.codex_home);
    // The cases share one home, so from the second on the call meets the link of the case before:
    // it must move from the default login to the named one and back.
    const auto prepared = prepare_codex_home_in(home_, std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(*prepared, home_);
    EXPECT_TRUE(std::filesystem::is_symlink(home_ / "auth.json"));
    EXPECT_EQ(std::filesystem::read_symlink(home_ / "auth.json"), c.linked);
  }
  struct stat info {};
  ASSERT_EQ(::stat(home_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  // Nothing but the link: no temporary name is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_), {}), 1);
}

// The first call finds a login only in the .codex folder. Once the folder itself holds one too,
// that one wins and the existing link is replaced.
TEST_F(CodexHomeTest, AGivenUserFolderTakesItsOwnLoginOrItsCodexFolders) {
  const auto nested = write_login(user_ / ".codex");
  ASSERT_TRUE(prepare_codex_home_in(home_, user_));
  EXPECT_EQ(std::filesystem::read_symlink(home_ / "auth.json"), nested);
  const auto direct = write_login(user_);
  ASSERT_TRUE(prepare_codex_home_in(home_, user_));
  EXPECT_EQ(std::filesystem::read_symlink(home_ / "auth.json"), direct);
}

TEST_F(CodexHomeTest, ADanglingLinkIsReplacedAndAFolderInItsPlaceFailsTheLink) {
  const auto login = write_login(user_ / ".codex");
  std::filesystem::create_directories(home_);
  std::filesystem::create_symlink(root_.path() / "gone", home_ / "auth.json");
  ASSERT_TRUE(prepare_codex_home_in(home_, user_));
  EXPECT_EQ(std::filesystem::read_symlink(home_ / "auth.json"), login);

  // Removes the link and not the login it points to, so the next call still has a login and can
  // fail only at the folder now standing in the link's place.
  std::filesystem::remove(home_ / "auth.json");
  std::filesystem::create_directories(home_ / "auth.json");
  const auto failed = prepare_codex_home_in(home_, user_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Couldn't link your Codex login for Kelvo: "))
      << failed.error().message();
  // The one entry is that folder: a failed link leaves no temporary name either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_), {}), 1);
}

TEST_F(CodexHomeTest, WithoutALoginOrWithAForeignHomeNothingIsLinked) {
  const auto missing = prepare_codex_home_in(home_, user_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Codex login not found. Please log in using the Codex CLI first.");

  std::ofstream(root_.path() / "file") << "not a folder";
  // The user folder still has no login here, yet the error is about the home, so failing to create
  // it is reported ahead of a missing login.
  const auto under_file = prepare_codex_home_in(root_.path() / "file" / "codex-home", user_);
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().message().starts_with("Failed to create isolated CODEX_HOME at "))
      << under_file.error().message();

  // Only root can give a folder away; elsewhere the check has nothing to refuse.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder another user's";
  // With a login present, the refusal below can only come from the owner of the folder.
  write_login(user_ / ".codex");
  const auto foreign = root_.path() / "foreign";
  std::filesystem::create_directories(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
  const auto refused = prepare_codex_home_in(foreign, user_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Refusing isolated CODEX_HOME at "))
      << refused.error().message();
  EXPECT_FALSE(std::filesystem::exists(foreign / "auth.json"));
}

}  // namespace
}  // namespace kelvo::codex_client
