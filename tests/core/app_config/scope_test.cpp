/*
 * Checks what a permitted command may touch: file paths, web addresses and programs. Patterns are
 * tested alone first, then through the scope that the authority builds from a command's grants.
 * File tests work on a real temporary tree with links that lead out of it, and the shell test
 * starts real child processes. A successful admission returns the path to use, and a refusal
 * returns a message that names the command and the value.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "builtin_context.h"
#include "fs_runtime_scope.h"

// POSIX leaves this declaration to the program. It is passed on so that a child gets the
// environment of the tests.
extern char** environ;

namespace kelvo::app_config {
namespace {

namespace fs = std::filesystem;

const AccessAuthority& builtin_authority() { return builtin_context().authority(); }

// The scope a call of `command` from the "main" window runs under.
CallScope scope_of(std::string_view command) {
  auto permit = builtin_authority().authorize(command, "main", "kelvo-app://localhost/");
  // Throws because the ASSERT macros return without a value and so cannot be used in a function
  // that returns one.
  if (!permit) throw std::runtime_error(permit.error());
  return builtin_authority().scope_for(command, permit->grants);
}

TEST(PathGlobTest, MatchesComponentsAndBaseDirectories) {
  // Each variable gets a different directory, so a mix-up between two of them shows as a failed
  // match.
  const BaseDirectories bases{"/data/org.kelvo", "/local/org.kelvo", "/config/org.kelvo",
                              "/opt/kelvo/res"};
  struct Case {
    std::string pattern, path;
    bool matches;
  };
  const Case cases[] = {
      {"$APPDATA/extensions/**", "/data/org.kelvo/extensions/a/b/c.json", true},
      {"$APPDATA/extensions/**", "/data/org.kelvo/extensions",
       true},  // "**" spans no component too
      {"$APPDATA/extensions", "/data/org.kelvo/extensions", true},
      {"$APPDATA/extensions", "/data/org.kelvo/extensions/a", false},
      {"$APPDATA/dev_extensions.json", "/data/org.kelvo/dev_extensions.json", true},
      {"$APPDATA/extensions/**", "/data/org.kelvo/extensionsX/a", false},
      {"$APPLOCALDATA/extensions/**", "/local/org.kelvo/extensions/x", true},
      {"$APPCONFIG", "/config/org.kelvo", true},
      {"$RESOURCE/**", "/opt/kelvo/res/icons/a.png", true},
      {"$RESOURCE/**", "/opt/kelvo/other", false},
      {"/Applications/**", "/Applications/Safari.app", true},
      {"/Applications/**", "/ApplicationsX/Safari.app", false},
      {"**/*.lnk", "/home/u/Desktop/Editor.lnk", true},
      {"**/*.lnk", "/home/u/Desktop/Editor.lnk.txt", false},
      {"/a/*/c", "/a/b/c", true},
      {"/a/*/c", "/a/b/x/c", false},
      {"/a/*", "/a/.hidden", true},
      {"/a/file?.txt", "/a/file1.txt", true},
      {"/a/file?.txt", "/a/file10.txt", false},
      {"/a/B", "/a/b", false},  // case-sensitive
      {"/a/**/z", "/a/z", true},
      {"/a/**/z", "/a/b/c/z", true},
      // Brackets, braces and backslashes name themselves.
      {"/a/[draft]/*", "/a/[draft]/x", true},
      {"/a/[draft]/*", "/a/d/x", false},
      {"/a/{b,c}", "/a/{b,c}", true},
      {"/a/{b,c}", "/a/b", false},
      {"/a/x\\*", "/a/x\\yz", true},
      {"/a/caf?", "/a/caf\u00e9", true},  // "?" is one character, not one byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.path);
    auto glob = PathGlob::parse(c.pattern);
    ASSERT_TRUE(glob) << glob.error();
    EXPECT_EQ(glob->matches(c.path, bases), c.matches);
  }
  // A base directory's own name is literal, wildcards and all.
  const BaseDirectories starred{"/data/x*", "", "", ""};
  // The directory put in for the variable is compared as plain text. If it were pasted into the
  // pattern first, its star would also match /data/xy.
  EXPECT_TRUE(PathGlob::parse("$APPDATA/a")->matches("/data/x*/a", starred));
  EXPECT_FALSE(PathGlob::parse("$APPDATA/a")->matches("/data/xy/a", starred));
  // A base directory the host has not set matches nothing.
  EXPECT_FALSE(PathGlob::parse("$APPDATA/**")->matches("/data/x", BaseDirectories{}));
}

// The cases live in a data file that the browser check also runs through the web engine's own
// URL pattern implementation, so the expectations are an engine's, not ours.
TEST(UrlPatternTest, MatchesLikeAWebEngine) {
  // Depends on KELVO_SOURCE_DIR: source_dir throws when the variable is not set.
  std::ifstream file(source_dir() / "tests/core/app_config/url_pattern_cases.json");
  const auto cases = kelvo::Json::parse(file);
  // Without this check an empty list would let the test pass with nothing compared.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string pattern_text = c["pattern"], url = c["url"];
    SCOPED_TRACE(pattern_text + " ~ " + url);
    auto pattern = UrlPattern::parse(pattern_text);
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->matches(url), c["matches"].get<bool>());
  }
}

TEST(UrlPatternTest, RefusesSyntaxOutsideTheSupportedPart) {
  // In turn: no text, no separator, no protocol, named groups in host and path, a regular
  // expression, a user name, a port that is not a number, and an empty host. Each is refused at
  // parsing, so no such pattern ever gets to match an address.
  for (std::string_view bad :
       {"", "https", "//x/*", "https://:id/*", "https://x/:id", "https://x/(.*)", "https://u@x/*",
        "https://x:port/*", "https:///x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(UrlPattern::parse(bad));
  }
}

class ScopedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files. The
    // removal that follows clears what an earlier run with the same id may have left.
    root_ = fs::temp_directory_path() / ("kelvo-scope-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    bases_ = {root_ / "data", root_ / "local", root_ / "config", root_ / "resources"};
    fs::create_directories(bases_.app_data / "extensions" / "ext");
    fs::create_directories(bases_.app_config);
    fs::create_directories(root_ / "home");
    write(bases_.app_data / "extensions" / "ext" / "manifest.json", "{}");
    write(bases_.app_config / "settings.dat", "{\"settings\":{}}");
    // The "home" directory lies beside the four base directories, so no scope variable covers it.
    // The links below point here.
    write(root_ / "home" / "notes.txt", "private");
    // Both links sit inside the admitted extensions tree and lead out of it, one to a file and one
    // to a directory. Judged by name alone they would be admitted.
    fs::create_symlink(root_ / "home" / "notes.txt", bases_.app_data / "extensions" / "link.txt");
    fs::create_directory_symlink(root_ / "home", bases_.app_data / "extensions" / "escape");
  }
  // remove_all deletes a link itself and does not follow it.
  void TearDown() override { fs::remove_all(root_); }

  // Creates or overwrites the file. The parent directory must exist, because a stream does not
  // create it and no error is reported here.
  static void write(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

  fs::path root_;
  BaseDirectories bases_;
};

TEST_F(ScopedFilesTest, FileCommandsStayInsideTheirScopes) {
  struct Case {
    std::string command;
    fs::path path;
    bool admitted;
  };
  const fs::path ext = bases_.app_data / "extensions";
  // Most of the admitted files do not exist, which writing a new file relies on. The same
  // clipboard_cache path passes for read_file and fails for read_text_file, since each command has
  // its own scope. The path with ".." steps from extensions up to the root and down into "home",
  // so it is judged by where it ends.
  const Case cases[] = {
      {"plugin:fs|read_text_file", ext / "ext" / "manifest.json", true},
      {"plugin:fs|read_text_file", bases_.app_data / "dev_extensions.json", true},
      {"plugin:fs|read_text_file", bases_.app_config / "settings.dat", true},  // global scope
      {"plugin:fs|read_text_file", root_ / "home" / "notes.txt", false},
      {"plugin:fs|read_text_file", ext / "link.txt", false},  // a link out of the scope
      {"plugin:fs|read_text_file", ext / "escape" / "notes.txt", false},
      {"plugin:fs|read_text_file", ext / ".." / ".." / "home" / "notes.txt", false},
      {"plugin:fs|read_text_file", "data/extensions/ext/manifest.json", false},  // relative
      {"plugin:fs|read_file", bases_.app_data / "clipboard_cache" / "a.png", true},
      {"plugin:fs|read_text_file", bases_.app_data / "clipboard_cache" / "a.png", false},
      {"plugin:fs|write_text_file", ext / "new.json", true},
      {"plugin:fs|write_text_file", bases_.app_data / "kelvo_data.db", false},
      {"plugin:fs|write_text_file", bases_.app_config / "settings.dat", true},
      {"plugin:fs|mkdir", ext, true},
      {"plugin:fs|mkdir", bases_.app_data, false},
      {"plugin:fs|exists", bases_.app_local_data / "extensions", true},
      {"plugin:fs|read_dir", ext / "ext", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.path.string());
    auto admitted = scope_of(c.command).admit_path(c.path, bases_);
    EXPECT_EQ(admitted.has_value(), c.admitted);
    if (!c.admitted) {
      // The message repeats the path as the caller gave it, with any ".." still in it.
      EXPECT_EQ(admitted.error(),
                c.command + ": path " + c.path.string() + " is outside the allowed scope");
    }
  }

  // What was admitted is the file that gets touched.
  auto target =
      scope_of("plugin:fs|write_text_file").admit_path(ext / "ext" / ".." / "new.json", bases_);
  ASSERT_TRUE(target) << target.error();
  // Writes to the returned path and not to the requested one. ext/ext/../new.json must land in
  // ext/new.json, and callers need to use the result in the same way so that the checked file is
  // the one opened.
  write(*target, "written");
  std::ifstream in(ext / "new.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "written");
}

TEST_F(ScopedFilesTest, PathsPickedInADialogAreAdmittedToo) {
  const CallScope scope = scope_of("plugin:fs|write_text_file");
  const fs::path picked = root_ / "home" / "notes.txt";
  FsRuntimeScope dialog_picks;
  // An empty set of picks adds nothing: the file lies outside the command's own scope and is still
  // refused.
  EXPECT_FALSE(scope.admit_path(picked, bases_, &dialog_picks));
  dialog_picks.allow_file(picked);
  EXPECT_TRUE(scope.admit_path(picked, bases_, &dialog_picks));
  // Allowing one file does not open the directory around it.
  EXPECT_FALSE(scope.admit_path(root_ / "home" / "other.txt", bases_, &dialog_picks));
  // The false keeps the permission to direct children: home/other.txt passes, home/deep/x.txt does
  // not.
  dialog_picks.allow_directory(root_ / "home", false);
  EXPECT_TRUE(scope.admit_path(root_ / "home" / "other.txt", bases_, &dialog_picks));
  EXPECT_FALSE(scope.admit_path(root_ / "home" / "deep" / "x.txt", bases_, &dialog_picks));
}

// Runs a real child process and answers what it wrote to standard output.
std::string run(const fs::path& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe. The child has no use for the
  // read end, so that is closed there.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> argv_text = {program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of argv_text, so that list must be complete before this loop and
  // must not change until the spawn is done. The null pointer marks the end of the arguments.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes the program as a path and does not search PATH, so this runs exactly the
  // file that was admitted. It returns an error number and leaves errno out of it.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[256];
  // Reading ends when no write end of the pipe is open any more. The parent closed its own copy
  // just above, as otherwise this loop would wait forever after the child had exited.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  ::close(pipe_fds[0]);
  // Checked after both pipe ends are closed, so a failed spawn leaks no descriptor. It also has to
  // come before the wait, as there is then no child to wait for.
  if (spawned != 0) throw std::runtime_error("spawn failed");
  int status = 0;
  ::waitpid(pid, &status, 0);
  return output;
}

TEST_F(ScopedFilesTest, ShellRunsOnlyTheNamedPrograms) {
  const CallScope scope = scope_of("plugin:shell|execute");
  // The scope maps the name "sh" to a fixed path, so an empty search path is enough.
  auto sh = scope.admit_program("sh", "");
  ASSERT_TRUE(sh) << sh.error();
  EXPECT_EQ(*sh, fs::path("/bin/sh"));
  // With -c, the first argument after the script becomes $0, so the output proves that arguments
  // arrive unchanged and in order.
  EXPECT_EQ(run(*sh, {"-c", "printf '%s' \"$0\"", "from-sh"}), "from-sh");

  // A bare "cmd" is found on the search path; relative entries of it are skipped.
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  write(bin / "pnpm", "#!/bin/sh\nprintf 'pnpm %s' \"$*\"\n");
  // A file written through a stream is not executable, and the script could not be started without
  // this.
  fs::permissions(bin / "pnpm", fs::perms::owner_all);
  const std::string search_path = "relative/bin:" + bin.string();
  auto pnpm = scope.admit_program("pnpm", search_path);
  ASSERT_TRUE(pnpm) << pnpm.error();
  EXPECT_EQ(*pnpm, bin / "pnpm");
  EXPECT_EQ(run(*pnpm, {"install"}), "pnpm install");

  struct Refusal {
    std::string name, message;
  };
  // Names must match the scope exactly: the full path of a permitted program and a different case
  // are both refused. "code" is a permitted name that is absent from the search path, hence its
  // different message. The path is passed in, so programs installed on the machine do not affect
  // the result.
  const Refusal refusals[] = {
      {"bash", "plugin:shell|execute: program bash is not allowed by the scope"},
      {"/bin/sh", "plugin:shell|execute: program /bin/sh is not allowed by the scope"},
      {"SH", "plugin:shell|execute: program SH is not allowed by the scope"},
      {"code", "plugin:shell|execute: program code was not found"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    auto refused = scope.admit_program(r.name, search_path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), r.message);
  }
}

TEST(CallScopeTest, HttpAndOpenerAddresses) {
  struct Case {
    std::string command, url;
    bool admitted;
  };
  const Case cases[] = {
      {"plugin:http|fetch", "https://api.example.com/v1/x", true},
      {"plugin:http|fetch", "http://localhost:8080/x", true},
      {"plugin:http|fetch", "http://127.0.0.1:11434/api/tags", true},
      {"plugin:http|fetch", "http://example.com/", false},
      {"plugin:http|fetch", "http://localhost@example.com/", false},
      {"plugin:http|fetch", "ftp://example.com/", false},
      {"plugin:http|fetch_send", "https://a.example/", true},
      {"plugin:opener|open_url", "mailto:hello@kelvo.org", true},
      {"plugin:opener|open_url", "tel:+15551234", true},
      {"plugin:opener|open_url", "http://example.com/page", true},
      {"plugin:opener|open_url", "https://example.com/page", true},
      {"plugin:opener|open_url", "file:///etc/passwd", false},
      {"plugin:opener|open_url", "javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.url);
    auto admitted = scope_of(c.command).admit_url(c.url);
    EXPECT_EQ(admitted.has_value(), c.admitted);
    if (!c.admitted) {
      EXPECT_EQ(admitted.error(), c.command + ": url " + c.url + " is not allowed by the scope");
    }
  }
}

TEST(CallScopeTest, OpenerPaths) {
  // Three of the directories are the same here, so this test does not tell which variable admitted
  // a path.
  const BaseDirectories bases{"/data/org.kelvo", "/data/org.kelvo", "/data/org.kelvo", "/opt/res"};
  const CallScope scope = scope_of("plugin:opener|open_path");
  EXPECT_TRUE(scope.admit_path("/Applications/Safari.app", bases));
  EXPECT_TRUE(scope.admit_path("/System/Applications/Notes.app", bases));
  // A shortcut is admitted by its ending, wherever it lies. The report below is also under /home/u
  // and is refused.
  EXPECT_TRUE(scope.admit_path("/home/u/Desktop/Editor.lnk", bases));
  EXPECT_TRUE(
      scope.admit_path("/data/org.kelvo/Microsoft/Windows/Start Menu/Programs/x.lnk", bases));
  EXPECT_FALSE(scope.admit_path("/home/u/Documents/report.pdf", bases));
}

}  // namespace
}  // namespace kelvo::app_config
