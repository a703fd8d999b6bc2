/*
 * Checks how icon text, bundled paths and manifest entries turn into a drawable icon, as tables of
 * input and expected result. The small builders each wrap one kind of icon in an optional, so a
 * row can equally say std::nullopt for a refusal. Each test walks its table, traces the row it is
 * on and compares the whole result at once. The manifest rows expect the same trimming and the
 * same extension addresses as the plain text rows.
 */
#include <gtest/gtest.h>

#include "kelvo/icons/icon_resolution.h"

namespace kelvo::icons {
namespace {

using R = ResolvedIcon;
using Result = std::optional<ResolvedIcon>;

Result glyph(std::string name, std::optional<TileColor> color = {}) {
  return R{R::Glyph{std::move(name), color}};
}
Result emoji(std::string value) { return R{R::Emoji{std::move(value)}}; }
// The dark source and the tint stay unset unless given. An unset tint is a different value from
// false, and the manifest row with tint false expects the unset form.
Result image(std::string src, std::optional<std::string> dark = {}, std::optional<bool> tint = {}) {
  return R{R::Image{std::move(src), std::move(dark), tint}};
}
Result remote(std::string url) { return R{R::Remote{std::move(url)}}; }

struct TextCase {
  std::string icon;
  // Unset means that no extension owns the text. An empty id is a separate input, and a path is
  // expected to be refused for both.
  std::optional<std::string> extension;
  bool remote_allowed;
  Result expected;
};

// The prefix decides first: an https address that is not allowed gives nothing, even with an
// extension set, rather than being retried as a path. Text with no known prefix counts as a path
// once it holds a dot or slash, so "1.2" needs an extension while " timer " comes back as the
// emoji "timer". The program's own schemes and data:image pass through unchanged, without an
// extension or the remote flag.
TEST(ResolveIcon, CaseTable) {
  const std::optional<std::string> ext = "com.acme.timer";
  const std::optional<std::string> none;
  const std::vector<TextCase> cases = {
      {"  icon:timer  ", none, false, glyph("timer")},
      {"icon:", none, false, std::nullopt},
      {"Icon:timer", none, false, std::nullopt},
      {"", ext, true, std::nullopt},
      {" \t ", ext, true, std::nullopt},
      {"🚀", none, false, emoji("🚀")},
      {" timer ", none, false, emoji("timer")},
      {"1.2", none, false, std::nullopt},  // a path, and no extension
      {"1.2", ext, false, image("kelvo-extension://com.acme.timer/1.2?icon")},
      {"assets/icon.png", ext, false,
       image("kelvo-extension://com.acme.timer/assets/icon.png?icon")},
      {"./assets/icon.png", ext, false,
       image("kelvo-extension://com.acme.timer/assets/icon.png?icon")},
      {"assets/my icon.png", ext, false,
       image("kelvo-extension://com.acme.timer/assets/my icon.png?icon")},
      {"assets/./icon.png", ext, false,
       image("kelvo-extension://com.acme.timer/assets/./icon.png?icon")},
      {"..icon.png", ext, false, image("kelvo-extension://com.acme.timer/..icon.png?icon")},
      {"../icon.png", ext, false, std::nullopt},
      {"assets/../../icon.png", ext, false, std::nullopt},
      {"assets/..", ext, false, std::nullopt},
      {"/etc/icon.png", ext, false, std::nullopt},
      {"assets\\icon.png", ext, false, std::nullopt},
      {"./", ext, false, std::nullopt},
      {"assets/icon.png", none, false, std::nullopt},
      {"assets/icon.png", std::string(), false, std::nullopt},
      {"https://x.org/i.png", ext, true, remote("https://x.org/i.png")},
      {" https://x.org/i.png ", none, true, remote("https://x.org/i.png")},
      {"https://x.org/i.png", ext, false, std::nullopt},
      {"HTTPS://x.org/i.png", ext, true, std::nullopt},
      {"http://x.org/i.png", ext, true, std::nullopt},
      {"data:image/png;base64,AAAA", none, false, image("data:image/png;base64,AAAA")},
      {"data:text/html,<b>", none, true, std::nullopt},
      {"kelvo-thumb://localhost/abc.png", none, false, image("kelvo-thumb://localhost/abc.png")},
      {"kelvo-icon://localhost/remote-1.png", none, false,
       image("kelvo-icon://localhost/remote-1.png")},
      {"kelvo-extension://x/a.png?icon", none, false, image("kelvo-extension://x/a.png?icon")},
      {"kelvo-thumb://localhost/", ext, true, std::nullopt},
      {"kelvo-extension://", ext, true, std::nullopt},
      {"http://kelvo-icon.localhost/a.png", ext, true, std::nullopt},
      {"file:///etc/passwd", ext, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon);
    std::optional<std::string_view> id;
    // The view points into the string held by the row, which outlives the call because c refers to
    // an element of cases.
    if (c.extension) id = *c.extension;
    EXPECT_EQ(resolve_icon(c.icon, id, c.remote_allowed), c.expected);
  }
}

// One leading "./" is taken off and no more, so "././a.png" leaves "./a.png". A ".." counts when
// it is a whole component: "..a" and "a/.../b" pass, while "a/../b" is refused although it would
// end up inside the folder. Percent signs are not decoded.
TEST(SafeRelativePath, CaseTable) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a/b.png", "a/b.png"},     {"./a.png", "a.png"},   {"././a.png", "./a.png"},
      {"a//b/", "a//b/"},         {"a/.../b", "a/.../b"}, {"..a", "..a"},
      {"a%2e%2e/b", "a%2e%2e/b"}, {"", std::nullopt},     {"./", std::nullopt},
      {"/a", std::nullopt},       {"..", std::nullopt},   {"a/../b", std::nullopt},
      {"a\\b", std::nullopt},     {"a/..", std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    const auto got = safe_relative_path(path);
    // Copying the result into a std::string gives both sides the same optional type, so a refusal
    // and a path are compared by one check.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, expected);
  }
}

// Takes the same raw text as resolve_icon, blanks and "./" included, but yields the bare relative
// path and refuses glyphs, addresses and emoji.
TEST(BundledIconPath, OnlyFilesInsideTheFolder) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" ./assets/icon.png ", "assets/icon.png"},
      {"icon.png", "icon.png"},
      {"icon:timer", std::nullopt},
      {"https://x/y.png", std::nullopt},
      {"data:image/png;base64,AA", std::nullopt},
      {"🚀", std::nullopt},
      {"../x.png", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [icon, expected] : cases) {
    SCOPED_TRACE(icon);
    const auto got = bundled_icon_path(icon);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, expected);
  }
}

struct ManifestCase {
  // Labels the row in a failure, as the icon itself is not a plain string that could serve as the
  // trace.
  std::string name;
  ManifestIcon icon;
  bool remote_allowed;
  Result expected;
};

// A short entry follows the plain text rules. A tile holds a bare glyph name, without "icon:", and
// a blank name gives nothing even though a colour is set. An image entry must resolve to a
// picture, so glyphs, emoji and remote addresses are refused even with the remote flag on. A dark
// source that is no picture is dropped without losing the main one.
TEST(ManifestIconResolve, CaseTable) {
  using M = ManifestIcon;
  // The "ext" in this address has to match the id passed to resolve in the loop below.
  const std::string src = "kelvo-extension://ext/assets/icon.png?icon";
  const std::vector<ManifestCase> cases = {
      {"short", {M::Short{" icon:timer "}}, false, glyph("timer")},
      {"short remote", {M::Short{"https://a/b.png"}}, true, remote("https://a/b.png")},
      {"tile", {M::Tile{"  timer ", TileColor::Orange}}, false, glyph("timer", TileColor::Orange)},
      {"blank tile", {M::Tile{"  ", TileColor::Red}}, false, std::nullopt},
      {"empty tile", {M::Tile{"", TileColor::Red}}, false, std::nullopt},
      {"image", {M::Image{"assets/icon.png", {}, {}}}, false, image(src)},
      {"image glyph", {M::Image{"icon:timer", {}, {}}}, true, std::nullopt},
      {"image emoji", {M::Image{"🚀", {}, {}}}, true, std::nullopt},
      {"image remote", {M::Image{"https://a/b.png", {}, {}}}, true, std::nullopt},
      {"dark glyph dropped", {M::Image{"assets/icon.png", "icon:timer", {}}}, false, image(src)},
      {"dark image kept",
       {M::Image{"assets/icon.png", "./assets/dark.png", {}}},
       false,
       image(src, "kelvo-extension://ext/assets/dark.png?icon")},
      {"tint false dropped", {M::Image{"assets/icon.png", {}, false}}, false, image(src)},
      {"tint true kept", {M::Image{"assets/icon.png", {}, true}}, false, image(src, {}, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.icon.resolve("ext", c.remote_allowed), c.expected);
  }
}

}  // namespace
}  // namespace kelvo::icons
