// The permission registry and the file and URL-scheme scopes.

#include "kelvo/extension_permissions/files_scope.h"

#include <gtest/gtest.h>

#include "kelvo/extension_permissions/expand_tilde.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/extension_permissions/opener_scope.h"

namespace kelvo::extension_permissions {
namespace {

using files_scope::Path;

// Checks the rules that decide what an extension may touch, by direct calls without an
// application. The registry holds each extension's permissions and their arguments; the files
// scope turns declared patterns into globs and sets them against protected locations, and the
// opener scope does the like for URL schemes. Most cases are tables of input and expected answer.
// Exact error texts are compared too, so rewording a message breaks these tests.
TEST(ExtensionPermissionRegistryTest, ChecksHostRegisteredAndMissingPermissions) {
  ExtensionPermissionRegistry registry;
  // A caller without an id and the id "kelvo" pass with nothing registered. The id is compared
  // exactly, so "Kelvo" is treated as an unknown extension.
  EXPECT_TRUE(registry.check(std::nullopt, "files:read"));
  EXPECT_TRUE(registry.check("kelvo", "files:read"));
  auto unknown = registry.check("Kelvo", "files:read");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(
      unknown.error().message(),
      "Permission denied: Extension \"Kelvo\" is not registered in the core permission registry.");

  registry.register_permissions("ext", {"network", "clipboard:read"}, {});
  EXPECT_TRUE(registry.check("ext", "clipboard:read"));
  // Registering again replaces the earlier set instead of adding to it, so clipboard:read is lost.
  registry.register_permissions("ext", {"network"}, {});
  auto dropped = registry.check("ext", "clipboard:read");
  ASSERT_FALSE(dropped);
  // text() leaves out the "Permission denied: " prefix that message() puts in front.
  EXPECT_EQ(dropped.error().text(),
            "Extension \"ext\" requires the \"clipboard:read\" permission.");

  registry.unregister("ext");
  EXPECT_FALSE(registry.check("ext", "network"));
}

TEST(ExtensionPermissionRegistryTest, StringArrayArgsRefusesMissingAndMistypedValues) {
  ExtensionPermissionRegistry registry;
  // Arguments are stored under their own keys even where the permission was not granted: only
  // files:read is granted here, yet the other two entries are found and refused for their type.
  registry.register_permissions("ext", {"files:read"},
                                {{"files:read", kelvo::Json::array({"~/a/**", "/b/*"})},
                                 {"fs:watch", kelvo::Json::array({"~/x", 3})},
                                 {"other", "~/x"}});
  auto patterns = registry.string_array_args("ext", "files:read");
  ASSERT_TRUE(patterns);
  EXPECT_EQ(*patterns, (std::vector<std::string>{"~/a/**", "/b/*"}));

  struct Case {
    std::string extension, permission, message;
  };
  // One wrong entry spoils the whole list: the valid "~/x" beside the 3 is not returned. A bare
  // string is not taken as a list of one.
  for (const auto& c : std::vector<Case>{
           {"none", "files:read",
            "Permission denied: Extension 'none' has no files:read patterns declared in manifest"},
           {"ext", "other", "Validation error: permissionArgs.other must be an array of strings"},
           {"ext", "fs:watch", "Validation error: permissionArgs.fs:watch entries must be strings"},
       }) {
    auto refused = registry.string_array_args(c.extension, c.permission);
    ASSERT_FALSE(refused) << c.permission;
    EXPECT_EQ(refused.error().message(), c.message);
  }
}

TEST(ExpandTildeTest, ExpandsOnlyTheBareAndSlashForms) {
  const Path home = "/home/me";
  EXPECT_EQ(expand_tilde("~", home), Path("/home/me"));
  EXPECT_EQ(expand_tilde("~/a/*.md", home), Path("/home/me/a/*.md"));
  // "~me" would mean another user's home in a shell, but here it stays as it is, as does a tilde
  // further along the path.
  EXPECT_EQ(expand_tilde("~me/a", home), Path("~me/a"));
  EXPECT_EQ(expand_tilde("/x/~/a", home), Path("/x/~/a"));
}

TEST(OpenerScopeTest, ParsesSchemes) {
  struct Case {
    std::string url;
    std::optional<std::string> scheme;
  };
  // The scheme is what stands before the first colon, in lower case, so "localhost:3000" yields
  // "localhost". It must start with a letter: an empty name, a leading digit, a slash or a leading
  // blank gives no scheme, and blanks are not trimmed.
  for (const auto& c : std::vector<Case>{{"HTTPS://example", "https"},
                                         {"mailto:someone", "mailto"},
                                         {"localhost:3000", "localhost"},
                                         {"//host/path", std::nullopt},
                                         {"/path", std::nullopt},
                                         {":x", std::nullopt},
                                         {"1abc:x", std::nullopt},
                                         {" https://x", std::nullopt}})
    EXPECT_EQ(opener_scope::parse_scheme(c.url), c.scheme) << c.url;
}

TEST(OpenerScopeTest, AllowsWebDefaultsAndDeclaredSchemesOnly) {
  EXPECT_TRUE(opener_scope::check_url_allowed("Tel:+123", {}));
  EXPECT_TRUE(opener_scope::check_url_allowed("https://example", {}));
  // The URL's scheme is put in lower case before the lookup, so "MyApp" matches the declared
  // "myapp".
  EXPECT_TRUE(opener_scope::check_url_allowed("MyApp://open", {"myapp"}));
  auto refused = opener_scope::check_url_allowed("javascript:alert(1)", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), "permission_denied");
  EXPECT_EQ(refused.error().text(),
            "shell:open-url: scheme 'javascript' is not a web default and is not in the caller's "
            "declared scheme list");
  // Without a scheme there is nothing to look up, so the error is about the input and not about
  // permission.
  auto schemeless = opener_scope::check_url_allowed("//host", {});
  ASSERT_FALSE(schemeless);
  EXPECT_EQ(schemeless.error().kind(), "validation_failure");

  ExtensionPermissionRegistry registry;
  // The 7 is skipped and the strings around it are kept, unlike string_array_args, which refuses
  // the whole list. An unregistered extension gives an empty list, not an error.
  registry.register_permissions("ext", {},
                                {{"shell:open-url", kelvo::Json::array({"myapp", 7, "x-y"})}});
  EXPECT_EQ(opener_scope::declared_schemes(registry, "ext"),
            (std::vector<std::string>{"myapp", "x-y"}));
  EXPECT_TRUE(opener_scope::declared_schemes(registry, "other").empty());
}

TEST(OpenerScopeTest, ValidatesDeclaredSchemes) {
  for (std::string good : {"myapp2", "x-callback", "web+app"})
    EXPECT_TRUE(opener_scope::validate_declared_scheme(good)) << good;
  // In turn these are too short, in capitals, led by a digit and spelled with an underscore.
  // Capitals are refused in a declaration although URLs may use them.
  for (std::string bad : {"a", "MyApp", "1app", "my_app"}) {
    auto refused = opener_scope::validate_declared_scheme(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().text().find("is not a valid scheme name"), std::string::npos);
  }
  // Both names are well formed, so a separate ban refuses them, with its own message.
  for (std::string banned : {"file", "javascript"}) {
    auto refused = opener_scope::validate_declared_scheme(banned);
    ASSERT_FALSE(refused) << banned;
    EXPECT_EQ(refused.error().text(), "shell:open-url scheme '" + banned + "' cannot be declared");
  }
}

TEST(FilesScopeTest, DenyRootsListTheProtectedLocationsInOrder) {
  const auto roots = files_scope::deny_roots("/Users/me");
  // The count and the two ends pin the list, so adding, dropping or moving a location at either
  // end must be matched here.
  ASSERT_EQ(roots.size(), 30u);
  EXPECT_EQ(roots.front(), Path("/Users/me/.ssh"));
  EXPECT_EQ(roots.back(), Path("/Users/me/.config/github-copilot"));
  // This is a separate list with its own length and its own last entry, so a change to one does
  // not stand for the other.
  const auto secret_sources = files_scope::secret_source_deny_roots("/Users/me");
  ASSERT_EQ(secret_sources.size(), 25u);
  EXPECT_EQ(secret_sources.back(), Path("/private/etc"));
}

TEST(FilesScopeTest, StartsWithCaseAwareComparesWholeComponents) {
  struct Case {
    Path path, prefix;
    bool expected;
  };
  // Comparing whole components keeps "Documents2" out of "Documents", where a plain text prefix
  // would let it in. Doubled and trailing slashes do not count, case is ignored beyond ASCII as
  // well, and a prefix longer than the path never matches.
  for (const auto& c : std::vector<Case>{{"/Users/Me/Docs", "/users/me", true},
                                         {"/Users/me/Documents2", "/Users/me/Documents", false},
                                         {"/a//b/", "/a/b", true},
                                         {"/Ärger/x", "/ärger", true},
                                         {"/a", "/a/b", false}})
    EXPECT_EQ(files_scope::starts_with_case_aware(c.path, c.prefix), c.expected)
        << c.path << " " << c.prefix;
}

TEST(FilesScopeTest, CheckPathDeniedRefusesProtectedLocations) {
  const Path home = "/Users/me";
  // A protected folder is refused itself as well as everything below it, in any case. The last
  // path is refused only because /Users/me/app is passed in as an extra root.
  for (Path denied : {"/Users/me/.SSH/id_rsa", "/Users/me/.ssh", "/etc/hosts", "/private/etc/hosts",
                      "/Users/me/.local/share/keyrings/login.keyring", "/Users/me/app/data.db"}) {
    auto refused = files_scope::check_path_denied(denied, home, {"/Users/me/app"});
    ASSERT_FALSE(refused) << denied;
    EXPECT_EQ(refused.error().kind(), "permission_denied");
  }
  auto extra = files_scope::check_path_denied("/Users/me/app/x", home, {"/Users/me/app"});
  EXPECT_EQ(extra.error().text(),
            "files:read: path '/Users/me/app/x' is inside the protected location '/Users/me/app'");
  // ".sshkeys" merely begins like ".ssh" and is another component, so it is allowed.
  EXPECT_TRUE(files_scope::check_path_denied("/Users/me/.sshkeys/x", home, {}));
}

TEST(FilesScopeTest, LiteralPrefixAndDepth) {
  // The prefix ends before the first component that holds a wildcard, so "Proj[0-9]" is dropped
  // whole and not cut to "Proj". A pattern without wildcards is its own prefix, and one that
  // starts with a wildcard has an empty one.
  EXPECT_EQ(files_scope::glob_literal_prefix("/Users/me/Proj[0-9]/x"), Path("/Users/me"));
  EXPECT_EQ(files_scope::glob_literal_prefix("/Users/me/{a,b}/x"), Path("/Users/me"));
  EXPECT_EQ(files_scope::glob_literal_prefix("relative/path/*.txt"), Path("relative/path"));
  EXPECT_EQ(files_scope::glob_literal_prefix("**/x"), Path());
  EXPECT_EQ(files_scope::glob_literal_prefix("/a/b/c.md"), Path("/a/b/c.md"));
  // A double star can go down any number of folders, so there is no limit to give.
  EXPECT_EQ(files_scope::glob_max_depth("/a/**/b"), std::nullopt);
  // The root counts as one level: "/a/b/c" is the root plus three names, which makes 4.
  EXPECT_EQ(files_scope::glob_max_depth("/a/b/c"), 4u);
  EXPECT_EQ(files_scope::glob_max_depth("/Users/me/Notes/*.md"), 5u);
}

TEST(FilesScopeTest, PrefixPlausiblyInScope) {
  const Path home = "/Users/me";
  const std::vector<std::string> docs = {"~/Documents/*.txt"};
  // The start lies above ~/Documents, so a walk from here can still reach matching files.
  EXPECT_TRUE(files_scope::glob_prefix_plausibly_in_scope("/Users/me", docs, home));
  // A start below the pattern's literal prefix is plausible too, because a star may cross folders.
  EXPECT_TRUE(files_scope::glob_prefix_plausibly_in_scope("/Users/me/Documents/sub", docs, home));
  EXPECT_FALSE(files_scope::glob_prefix_plausibly_in_scope("/Applications", docs, home));
  // This pattern has no literal prefix to compare, so any start is plausible, whereas an empty
  // pattern list rules out every start.
  EXPECT_TRUE(files_scope::glob_prefix_plausibly_in_scope("/anywhere", {"**/*.txt"}, home));
  EXPECT_FALSE(files_scope::glob_prefix_plausibly_in_scope("/Users/me", {}, home));
}

TEST(FilesScopeTest, ValidatesDeclaredPatterns) {
  EXPECT_TRUE(files_scope::validate_files_read_pattern("~/Documents/**"));
  struct Case {
    std::string pattern, message;
  };
  for (const auto& c : std::vector<Case>{
           {"", "files:read pattern must not be empty"},
           {"~/../etc", "files:read pattern must not contain '..': '~/../etc'"},
           {"/data/a..b", "files:read pattern must not contain '..': '/data/a..b'"},
       }) {
    auto refused = files_scope::validate_files_read_pattern(c.pattern);
    ASSERT_FALSE(refused) << c.pattern;
    EXPECT_EQ(refused.error().text(), c.message);
  }
  auto malformed = files_scope::validate_files_read_pattern("/a/[b");
  ASSERT_FALSE(malformed);
  // rfind with position 0 tests only the start of the text, which leaves the reason after the
  // colon free to change.
  EXPECT_EQ(malformed.error().text().rfind("files:read pattern '/a/[b' is not a valid glob: ", 0),
            0u);
}

TEST(FilesScopeTest, PatternsCoverPathsCaseInsensitivelyWithStarCrossingFolders) {
  const Path home = "/Users/me";
  struct Case {
    std::vector<std::string> patterns;
    Path path;
    bool covered;
  };
  for (const auto& c : std::vector<Case>{
           {{"~/Notes/**/*.md"}, "/Users/me/notes/a/b.MD", true},
           {{"~/Notes/**/*.md"}, "/Users/me/Notes/x.md", true},
           {{"~/Notes/**/*.md"}, "/Users/me/Other/x.md", false},
           {{"/Users/me/Downloads/*"}, "/Users/me/Downloads/a/b/c.txt", true},
           {{"~/{a,b}/?.txt"}, "/Users/me/b/x.txt", true},
           {{"~/[!x]*"}, "/Users/me/xa", false},
           {{"~/lit\\*"}, "/Users/me/lit*", true},
           {{"~/lit\\*"}, "/Users/me/litx", false},
           {{"/a/*", "~"}, "/Users/me", true},
       }) {
    auto covered = files_scope::path_covered_by_patterns(c.patterns, c.path, home);
    EXPECT_EQ(static_cast<bool>(covered), c.covered) << c.patterns.front() << " " << c.path;
    // The text is read only when a refusal was both expected and given; an unexpected success has
    // already been reported and has no error to read.
    if (!c.covered && !covered) {
      EXPECT_EQ(covered.error().text(),
                "files:read path '" + c.path.string() + "' is not covered by any declared pattern");
    }
  }
  auto none = files_scope::path_covered_by_patterns({}, "/x", home);
  EXPECT_EQ(none.error().text(), "files:read: extension declared no files:read patterns");
}

TEST(FilesScopeTest, HostilePatternsAreBoundedOrRefused) {
  std::string braces;
  // Twenty pairs would spell out 2^20, or 1,048,576, alternatives, so compiling must refuse the
  // pattern instead of expanding it.
  for (int i = 0; i < 20; ++i) braces += "{a,b}";
  auto exploded = files_scope::compile_expanded_glob("/x/" + braces, braces);
  ASSERT_FALSE(exploded);
  EXPECT_NE(exploded.error().text().find("is not a valid glob"), std::string::npos);

  // Matching tracks live positions: a long run of "*a" against a long path
  // that almost matches answers at once instead of backtracking.
  std::string stars;
  for (int i = 0; i < 5'000; ++i) stars += "*a";
  auto glob = files_scope::compile_expanded_glob("/" + stars + "b", "long");
  ASSERT_TRUE(glob);
  // The pattern needs 5,000 letters "a" and a final "b", so 4,000 cannot match. In the next check
  // every star matches nothing and the path fits exactly.
  EXPECT_FALSE(glob->matches("/" + std::string(4'000, 'a')));
  EXPECT_TRUE(glob->matches("/" + std::string(5'000, 'a') + "b"));
}

}  // namespace
}  // namespace kelvo::extension_permissions
