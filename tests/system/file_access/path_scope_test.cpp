// The path gate: lexical and resolved checks for extensions, the host checks.

#include "path_scope.h"

#include <sys/stat.h>

#include "scope_fixture.h"

namespace kelvo::file_access::scope_tests {
namespace {

// Tests how paths are normalized, resolved and then accepted or refused, both for extensions with
// declared patterns and for the host with its fixed directories. The fixture tests share home,
// root, dirs and registry: each lays out files and links under them, calls one check directly, and
// compares the error kind and text. env() is called afresh after a change to dirs or to the disk,
// because the protected roots it carries depend on both.
TEST(NormalizePathTest, IsLexical) {
  struct Case {
    Path in, out;
  };
  // Nothing here touches the disk. A ".." at the top has nothing left to remove and is dropped:
  // "/a/b/../../.." goes to "/a", then "/", and stays "/". A relative path loses its leading ".."
  // in the same way, so "../a" becomes "a".
  for (const auto& c : std::vector<Case>{{"/a/b/../c", "/a/c"},
                                         {"/../etc", "/etc"},
                                         {"../a", "a"},
                                         {"/a/./b//c/", "/a/b/c"},
                                         {"/a/b/../../..", "/"}})
    EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

using PathScopeTest = ScopeFixture;

// None of the listed files is created, so an accepted path shows that this check looks at the text
// alone. The upper-case HOME case is refused for the same reason: the comparison is by exact
// letters.
TEST_F(PathScopeTest, HostCheckIsLexicalAndCaseSensitive) {
  struct Case {
    std::string path;
    std::optional<std::string> error;
  };
  const std::string h = home.string();
  // Starts with the closing quote so that it can follow the path directly. The message repeats the
  // path as it was passed in, with its ".." parts, not the normalized form.
  const std::string denied = "' is outside the allowed directories (home, app data, or temp)";
  for (const auto& c : std::vector<Case>{
           {h + "/a.txt", std::nullopt},
           {dirs.app_data.string() + "/x", std::nullopt},
           {dirs.temp.string(), std::nullopt},
           {"Documents/x.txt", "Path must be absolute, got: 'Documents/x.txt'"},
           {h + "/../../etc/hosts", "Access denied: '" + h + "/../../etc/hosts" + denied},
           {"/tmp/x", "Access denied: '/tmp/x" + denied},
           {root.string() + "/HOME/a.txt",
            "Access denied: '" + root.string() + "/HOME/a.txt" + denied},
       }) {
    auto result = validate_path_allowed(c.path, dirs);
    // An empty error marks a path that must be accepted; the loop moves on because such a result
    // has no error to read.
    if (!c.error) {
      EXPECT_TRUE(result) << c.path;
      continue;
    }
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().kind(), "unknown");
    EXPECT_EQ(result.error().text(), *c.error);
  }
}

// The lists are compared as vectors, so their order counts too: app data first, then the legacy
// folder, then the own directories.
TEST_F(PathScopeTest, ScopeEnvProtectsAppDataAndTheLegacyFolderWhileItExists) {
  dirs.own_directories = {root / "config"};
  EXPECT_EQ(env().protected_roots, (std::vector<Path>{dirs.app_data, root / "config"}));
  // Creating the folder between two env() calls is the only change, so the extra entry comes from
  // its existence on disk.
  fs::create_directories(home / ".local" / "share" / "org.kelvo.app");
  EXPECT_EQ(env().protected_roots,
            (std::vector<Path>{dirs.app_data, home / ".local" / "share" / "org.kelvo.app",
                               root / "config"}));
  // Without a home directory the whole environment fails instead of coming back with fewer
  // protected roots. The function is called directly here because its error is wanted.
  dirs.home.reset();
  EXPECT_EQ(extension_scope_env(dirs).error().text(), "Cannot resolve home dir: unknown path");
}

// Several cases break more than one rule, and the expected text shows which rule is tested first:
// permission, absolute path, declared patterns, protected location, existence, then file type.
TEST_F(PathScopeTest, ScopedPathRefusalsComeInTheirOrder) {
  write(home / "Documents" / "a.txt");
  fs::create_directories(home / "Documents" / "dir");
  write(home / ".ssh" / "id_rsa");
  fs::create_symlink(home / ".ssh" / "id_rsa", home / "Documents" / "key");
  write(home / "Other" / "b.txt");
  fs::create_symlink(home / "Other" / "b.txt", home / "Documents" / "out");
  declare({"~/Documents/**", "~/**"});
  const std::string d = (home / "Documents").string();
  struct Case {
    std::optional<std::string> extension;
    std::string path;
    std::string kind;
    std::string text;
  };
  const auto registered = std::optional<std::string>("ext");
  // Registered with no permissions at all. Its case also uses a relative path, yet the missing
  // permission is what gets reported.
  registry.register_permissions("bare", {}, {});
  for (const auto& c : std::vector<Case>{
           {"bare", "relative", "permission_denied",
            "Extension \"bare\" requires the \"files:read\" permission."},
           {registered, "Documents/a.txt", "validation_failure",
            "files:read path must be absolute, got: 'Documents/a.txt'"},
           {"kelvo", d + "/a.txt", "permission_denied",
            "Extension 'kelvo' has no files:read patterns declared in manifest"},
           {registered, d + "/../.ssh/id_rsa", "permission_denied",
            "files:read: path '" + (home / ".ssh/id_rsa").string() +
                "' is inside the protected location '" + (home / ".ssh").string() + "'"},
           {registered, d + "/key", "permission_denied",
            "files:read: path '" + (home / ".ssh/id_rsa").string() +
                "' is inside the protected location '" + (home / ".ssh").string() + "'"},
           {registered, dirs.app_data.string() + "/kelvo_data.db", "permission_denied",
            "files:read: path '" + dirs.app_data.string() +
                "/kelvo_data.db' is inside the protected location '" + dirs.app_data.string() +
                "'"},
           {registered, d + "/missing.txt", "not_found",
            "files:read path '" + d + "/missing.txt' does not exist: No such file or directory"},
           {registered, d + "/dir", "validation_failure",
            "files:read path '" + d + "/dir' is not a regular file"},
       }) {
    auto result = validate_scoped_path(registry, *c.extension, c.path, env());
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().kind(), c.kind) << c.path;
    EXPECT_EQ(result.error().text(), c.text) << c.path;
  }
  // The same folder that was just refused as "not a regular file" passes here: the entry check
  // accepts directories.
  auto entry = validate_scoped_entry(registry, "ext", d + "/dir", env());
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(*entry, home / "Documents" / "dir");

  // A link out of the declared folder is judged where it leads.
  declare({"~/Documents/**"});
  auto out = validate_scoped_path(registry, "ext", d + "/out", env());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "files:read path '" + (home / "Other/b.txt").string() +
                                    "' is not covered by any declared pattern");
}

// "~" expands to the link while the resolved file lies under the real home. Comparing only one
// spelling of home would refuse the file in either the lexical or the resolved check.
TEST_F(PathScopeTest, HomeReachedThroughALinkPassesBothChecks) {
  write(home / "Documents" / "a.txt");
  fs::create_symlink(home, root / "home-link");
  dirs.home = root / "home-link";
  auto file =
      validate_scoped_path(registry, "ext", (root / "home-link/Documents/a.txt").string(), env());
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->resolved, home / "Documents" / "a.txt");
}

TEST_F(PathScopeTest, MissingPathsResolveThroughDanglingChainsOfAtMostSixteenLinks) {
  const auto docs = home / "Documents";
  fs::create_directories(docs);
  // link0 -> link1 -> ... -> linkN -> docs/end (missing)
  auto chain = [&](int links) {
    // With two links, link0 points to link1 and link1 to docs/end. The targets do not exist when
    // the links are made, which is allowed for symlinks.
    const auto dir = docs / ("chain" + std::to_string(links));
    fs::create_directories(dir);
    for (int i = 0; i < links; ++i)
      fs::create_symlink(i + 1 < links ? dir / ("link" + std::to_string(i + 1)) : docs / "end",
                         dir / ("link" + std::to_string(i)));
    return dir / "link0" / "tail.txt";
  };
  // The second argument is the starting depth, so the full allowance of sixteen links is
  // available. The result is docs/end/tail.txt although neither part exists.
  auto sixteen = resolve_missing_path_with_canonical_ancestor_depth(chain(16), 0);
  ASSERT_TRUE(sixteen) << sixteen.error().message();
  EXPECT_EQ(*sixteen, docs / "end" / "tail.txt");
  auto seventeen = resolve_missing_path_with_canonical_ancestor_depth(chain(17), 0);
  ASSERT_FALSE(seventeen);
  EXPECT_NE(seventeen.error().text().find("exceeded symlink resolution depth"), std::string::npos);
}

TEST_F(PathScopeTest, HostQueryPathIsResolvedAndConfinedCaseAware) {
  write(home / "h.db");
  auto ok = resolve_host_query_path((home / "h.db").string(), dirs);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, home / "h.db");
  // This path is outside the allowed directories as well, but existence is tested first, so the
  // answer is "not_found".
  auto missing = resolve_host_query_path("/etc/kelvo-missing.db", dirs);
  EXPECT_EQ(missing.error().kind(), "not_found");
  EXPECT_EQ(missing.error().text(), "files:query path '/etc/kelvo-missing.db' does not exist");
  // Needs a file that exists on the machine; otherwise the previous error would come back instead
  // of the refusal.
  auto outside = resolve_host_query_path("/etc/hostname", dirs);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(),
            "Access denied: '/etc/hostname' is outside the allowed directories (home, app data, or "
            "temp)");
  auto folder = resolve_host_query_path(home.string(), dirs);
  EXPECT_EQ(folder.error().text(),
            "files:query path '" + home.string() + "' is not a regular file");
  // A root spelled in another letter case still holds the file.
  dirs.home = root / "HOME";
  dirs.temp = root / "TMP";
  // The same path and directories give opposite answers: the query check ignores letter case in
  // the roots, while the lexical host check does not.
  EXPECT_TRUE(resolve_host_query_path((home / "h.db").string(), dirs));
  EXPECT_FALSE(validate_path_allowed((home / "h.db").string(), dirs));
}

}  // namespace
}  // namespace kelvo::file_access::scope_tests
