// Globbing inside an extension's declared scope.

#include "scoped_glob.h"

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>

#include "scope_fixture.h"

namespace kelvo::file_access::scope_tests {
namespace {

class ScopedGlobTest : public ScopeFixture {
 protected:
  // The tree has 11 entries under Notes, nine files and the folders old and old/deep. The visit
  // limit test depends on that number, so a file added here changes it.
  ScopedGlobTest() {
    declare({"~/Notes/**"});
    for (const auto* name : {"a.md", "B.MD", ".hidden.md", "plan.md", "x.txt", "old/a.md",
                             "old/deep/c.md", "{x}.md", "[1].md"})
      write(home / "Notes" / name);
  }

  // A refusal is reported as a test failure and then yields an empty list, so the calling test
  // goes on to its remaining checks.
  std::vector<std::string> glob(const std::string& pattern,
                                std::optional<std::uint32_t> max = std::nullopt,
                                std::uint64_t limit = kGlobVisitLimit) {
    auto found = files_glob_inner(registry, "ext", pattern, max, env(), limit);
    EXPECT_TRUE(found) << pattern << ": " << found.error().message();
    return found.value_or(std::vector<std::string>{});
  }

  // Returns a fixed text on success, so a pattern that should have been refused shows up as a
  // plain mismatch.
  std::string error_of(const std::string& pattern) {
    auto found = files_glob_inner(registry, "ext", pattern, std::nullopt, env(), kGlobVisitLimit);
    return found ? "(succeeded)" : found.error().text();
  }

  // Sorts by bytes, as the glob does by default, so callers may list names in any order. "B.MD"
  // comes before "[1].md" and "a.md".
  std::vector<std::string> notes(std::initializer_list<const char*> names) const {
    std::vector<std::string> out;
    for (const auto* name : names) out.push_back((home / "Notes" / name).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ScopedGlobTest, MatchesCaseInsensitivelyIncludingHiddenNamesAtThePatternsDepth) {
  // x.txt fails the extension, and old/a.md lies one folder deeper than the pattern reaches.
  EXPECT_EQ(glob("~/Notes/*.md"),
            notes({".hidden.md", "B.MD", "[1].md", "a.md", "plan.md", "{x}.md"}));
  EXPECT_EQ(glob("~/Notes/*.MD"), glob("~/Notes/*.md"));
  EXPECT_EQ(glob("~/Notes/**/*.md"), notes({".hidden.md", "B.MD", "[1].md", "a.md", "plan.md",
                                            "{x}.md", "old/a.md", "old/deep/c.md"}));
  EXPECT_EQ(glob("~/Notes/{a,plan}.md"), notes({"a.md", "plan.md"}));
  EXPECT_EQ(glob("~/Notes/[ab].md"), notes({"B.MD", "a.md"}));
  // Escaped braces stand for themselves, whereas the unescaped pair above lists alternatives.
  EXPECT_EQ(glob("~/Notes/\\{x\\}.md"), notes({"{x}.md"}));
  EXPECT_EQ(glob("~/Notes/plan.md"), notes({"plan.md"}));
  // Only regular files are answered, so naming a folder gives an empty list and not an error.
  EXPECT_TRUE(glob("~/Notes/old").empty());
}

TEST_F(ScopedGlobTest, CapsAfterSortingAndFiltersByModificationTime) {
  // A maximum of 0 is raised to 1 and does not mean "none" or "no limit".
  EXPECT_EQ(glob("~/Notes/*.md", 0).size(), 1u);
  EXPECT_EQ(glob("~/Notes/*.md", 2), std::vector<std::string>(notes({".hidden.md", "B.MD"})));
  for (const auto* name : {"a.md", "plan.md"}) {
    struct utimbuf times {
      1000, 1000
    };
    ::utime((home / "Notes" / name).c_str(), &times);
  }
  // The upper bound is one millisecond above the stamped 1,000,000, so the two old files pass and
  // the ones just written do not. Their equal times leave the order to the path, which puts a.md
  // before plan.md.
  auto entries = files_glob_entries_inner(
      registry, "ext", "~/Notes/*.md",
      {.sort = GlobSort::ModifiedDesc, .modified_before_ms = 1'000'001}, env(), kGlobVisitLimit);
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(entries->at(0).path, (home / "Notes/a.md").string());
  EXPECT_EQ(entries->at(0).mtime_ms, 1'000'000);
  EXPECT_EQ(entries->at(0).size, 1u);
  // Both bounds sit exactly on the stamped time. Since each is exclusive, the two files fail them
  // and the result is empty.
  auto none = files_glob_entries_inner(
      registry, "ext", "~/Notes/*.md",
      {.modified_after_ms = 1'000'000, .modified_before_ms = 1'000'000}, env(), kGlobVisitLimit);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ScopedGlobTest, NeverAnswersOrEntersLinksAndSkipsProtectedFolders) {
  fs::create_symlink(home / "Notes" / "a.md", home / "Notes" / "link.md");
  fs::create_directories(home / "Elsewhere");
  write(home / "Elsewhere" / "e.md");
  fs::create_symlink(home / "Elsewhere", home / "Notes" / "dirlink");
  EXPECT_EQ(glob("~/Notes/**/link.md"), std::vector<std::string>{});
  EXPECT_EQ(glob("~/Notes/**/e.md"), std::vector<std::string>{});

  // With the whole home declared, scope no longer hides anything here, so whatever is missing from
  // the answer is missing because of protection.
  declare({"~/**"});
  write(home / ".ssh" / "id_rsa");
  write(home / ".SSH" / "id_rsa");
  write(home / ".config" / "gcloud" / "credentials.db");
  write(home / ".config" / "settings.ini");
  write(dirs.app_data / "kelvo_data.db");
  const auto all = glob("~/**");
  // Shows that .config itself is walked while gcloud below it is skipped. Without this check an
  // empty answer would pass the loop below.
  EXPECT_NE(std::find(all.begin(), all.end(), (home / ".config" / "settings.ini").string()),
            all.end());
  for (const auto& path : all) {
    for (const char* refused : {"/.ssh/", "/.SSH/", "/gcloud/", "org.kelvo/"})
      EXPECT_EQ(path.find(refused), std::string::npos) << path;
  }
  // A walk passes over a protected folder silently, but a pattern that starts in one is refused
  // with an error.
  EXPECT_EQ(error_of("~/.ssh/*"), "files:read: path '" + (home / ".ssh").string() +
                                      "' is inside the protected location '" +
                                      (home / ".ssh").string() + "'");
}

TEST_F(ScopedGlobTest, JudgesAWalkThroughALinkByBothSpellings) {
  write(home / "Real" / "x.md");
  write(home / "Real" / "sub" / "y.md");
  fs::create_symlink(home / "Real", home / "Alias");
  // Answers carry the resolved spelling even though the pattern goes through Alias. "sub/y.md"
  // sorts before "x.md".
  const std::vector<std::string> resolved = {(home / "Real" / "sub" / "y.md").string(),
                                             (home / "Real" / "x.md").string()};
  struct Case {
    std::vector<std::string> declared;
    std::vector<std::string> answered;
  };
  // Declaring one spelling lets the walk start, so the call succeeds, but each file needs both
  // spellings covered and the answer is empty.
  for (const auto& c : std::vector<Case>{
           {{"~/Real/**", "~/Alias/**"}, resolved},
           {{"~/Real/**"}, {}},
           {{"~/Alias/**"}, {}},
       }) {
    declare(c.declared);
    EXPECT_EQ(glob("~/Alias/**/*.md"), c.answered) << c.declared.size();
  }
}

TEST_F(ScopedGlobTest, RefusesPatternsBeforeWalking) {
  registry.register_permissions("bare", {}, {});
  // This pattern also contains "..", so getting permission_denied proves that the permission is
  // checked before the pattern.
  auto permission =
      files_glob_inner(registry, "bare", "/x/../*.md", std::nullopt, env(), kGlobVisitLimit);
  EXPECT_EQ(permission.error().kind(), "permission_denied");
  struct Case {
    std::string pattern, error;
  };
  // The ".." rule looks at the text and not at path components, which is why "a..b" is refused
  // too. The last two folders do not exist, yet out of scope is reported and not an empty answer.
  for (const auto& c : std::vector<Case>{
           {"*.md",
            "files:glob pattern must begin with an absolute literal prefix to enumerate from (e.g. "
            "'C:/Steam/appcache/**'), got: '*.md'"},
           {"~/Notes/../*.md", "files:read pattern must not contain '..': '~/Notes/../*.md'"},
           {"~/a..b/*.md", "files:read pattern must not contain '..': '~/a..b/*.md'"},
           {"~/Other/*.md",
            "files:glob pattern '~/Other/*.md' is outside the declared files:read scope"},
           {"/nowhere/*.md",
            "files:glob pattern '/nowhere/*.md' is outside the declared files:read scope"},
       })
    EXPECT_EQ(error_of(c.pattern), c.error) << c.pattern;
  // Inside the scope a missing folder is simply empty.
  EXPECT_TRUE(glob("~/Notes/missing/*.md").empty());
}

TEST_F(ScopedGlobTest, StopsAtTheVisitLimit) {
  // All 11 entries are visited to find 8 matches: eight in Notes counting old, two in old counting
  // deep, and c.md. A limit equal to the total passes, and one less refuses.
  EXPECT_EQ(glob("~/Notes/**/*.md", std::nullopt, 11).size(), 8u);
  auto refused = files_glob_inner(registry, "ext", "~/Notes/**/*.md", std::nullopt, env(), 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "files:glob visited more than 10 entries under '" +
                                        (home / "Notes").string() +
                                        "' \u2014 narrow the pattern's literal prefix");
}

// The regular files bash's globstar answers for `pattern` under `base`.
std::vector<std::string> bash_glob(const fs::path& base, const std::string& pattern) {
  // nullglob drops a pattern without matches, where bash would otherwise pass on the pattern
  // itself. -f follows links, so -L is needed to leave them out. The base stands between single
  // quotes and must not contain one.
  const std::string script =
      "cd '" + base.string() + "' && shopt -s globstar nocaseglob dotglob nullglob && for f in " +
      pattern + "; do [ -f \"$f\" ] && [ ! -L \"$f\" ] && printf '%s\\n' \"$PWD/$f\"; done";
  std::string quoted = "'";
  // popen runs its command through sh, which must hand the script to bash as one argument. Each
  // single quote closes the string, adds an escaped quote and opens it again.
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::vector<std::string> out;
  FILE* pipe = ::popen(("bash -c " + quoted).c_str(), "r");
  char line[4096];
  // One path per line, so names with a newline or paths longer than the buffer do not fit this
  // helper.
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string path(line);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    out.push_back(path);
  }
  if (pipe != nullptr) ::pclose(pipe);
  // unique removes only neighbours that are equal, so it has to follow the sort. The sort also
  // replaces the order bash gives, which depends on the locale.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST_F(ScopedGlobTest, AgreesWithBashGlobstarWhereTheRulesAgree) {
  // An upper-case extension and a hidden folder make the comparison cover nocaseglob and dotglob.
  write(home / "Notes" / "Mixed" / "Case.TXT");
  write(home / "Notes" / "Mixed" / ".dot" / "z.txt");
  // Patterns where no "*" has to span "/" (the one rule bash does not share).
  for (const std::string pattern : {"**/*.md", "*.txt", "**/*.txt", "Mixed/*.txt", "[ab].md",
                                    "?.md", "old/**/*.md", "{a,plan}.md"})
    EXPECT_EQ(glob("~/Notes/" + pattern), bash_glob(home / "Notes", pattern)) << pattern;
}

}  // namespace
}  // namespace kelvo::file_access::scope_tests
