// The package checks, version rules and offer screening, as case tables.

#include <gtest/gtest.h>

#include "error_of.h"
#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"

#include "kelvo/extension_installer/package_checks.h"
#include "kelvo/extension_installer/versions.h"
#include "temp_directory.h"
#include "updater.h"

namespace kelvo::extension_installer {
namespace {

namespace fs = std::filesystem;
using extension_manifest::ExtensionCommand;
using extension_manifest::ExtensionManifest;

// Builds small packages in temporary directories and runs the installer's checks on them,
// comparing the error text, where an empty string means the check passed. touch() supplies the
// files and manifest_with() a manifest that each case then changes. The version tables cover
// strict syntax, ordering and the choice between upgrade and refusal. The updater part screens
// offers against an installed version, then reads offers from a positional array and from a store
// response.
void touch(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a check reads it.
  std::ofstream(path) << text;
}

using testing::error_of;

// Filled in directly and not parsed, so a test can set values freely. A nullopt mode stands for a
// command that declares none.
ExtensionManifest manifest_with(std::optional<std::string> mode) {
  ExtensionManifest manifest;
  manifest.id = "com.example.notes";
  manifest.name = "Notes";
  manifest.version = "1.0.0";
  ExtensionCommand command;
  command.id = "open";
  command.name = "Open";
  command.mode = std::move(mode);
  manifest.commands.push_back(command);
  return manifest;
}

// Both the name and the id are wrong at first, and the name is reported, which shows the order. A
// name made only of spaces counts as missing. The background mode matters too: it needs no
// view.html, so the directory can stay empty.
TEST(PackageStructure, RequiredFieldsComeBeforeTheIdSafety) {
  testing::TempDir dir;
  auto manifest = manifest_with("background");
  manifest.id = "a/b";
  manifest.name = "   ";
  EXPECT_EQ(error_of(validate_package_structure(dir.path(), manifest)),
            "Validation error: Extension manifest missing 'name'");
  manifest.name = "Notes";
  EXPECT_EQ(error_of(validate_package_structure(dir.path(), manifest)),
            "Validation error: Extension ID 'a/b' is not a safe directory name (path traversal is "
            "forbidden)");
}

// A command without a mode needs view.html just like one with "view", and the file counts only at
// the root or directly in dist/.
TEST(PackageStructure, ViewFileAndBackgroundEntry) {
  struct Case {
    std::optional<std::string> mode;
    std::vector<std::string> files;
    std::optional<std::string> main;
    std::string error;  // empty: passes
  };
  const std::string no_view =
      "Validation error: Extension package must include view.html at the root or dist/ directory";
  // Quotes the path exactly as the manifest gives it.
  auto relative = [](const std::string& main) {
    return "Validation error: Extension background.main '" + main +
           "' is not a valid relative path";
  };
  // A main of "dist/worker.js" is satisfied by worker.js at the root. Spaces around the path are
  // ignored for the lookup but kept in the message. The form of the path is checked before the
  // file is looked for: "/worker.js" is refused although worker.js exists, and "../w.js" is
  // reported as a bad path, not as a missing file.
  const std::vector<Case> cases = {
      {"background", {}, std::nullopt, ""},
      {std::nullopt, {}, std::nullopt, no_view},
      {"view", {"dist/view.html"}, std::nullopt, ""},
      {"view", {"other/view.html"}, std::nullopt, no_view},
      {"background", {"worker.js"}, "worker.js", ""},
      {"background", {"worker.js"}, "dist/worker.js", ""},
      {"background", {"worker.js"}, "  worker.js  ", ""},
      {"background",
       {},
       "  worker.js  ",
       "Validation error: Extension package with background.main must include '  worker.js  ' "
       "in the package"},
      {"background", {"worker.js"}, "/worker.js", relative("/worker.js")},
      {"background", {"worker.js"}, "../w.js", relative("../w.js")},
      {"background", {"worker.js"}, "a//w.js", relative("a//w.js")},
      {"background", {"worker.js"}, "./w.js", relative("./w.js")},
      {"background", {"worker.js"}, "w.js/", relative("w.js/")},
      {"background", {"worker.js"}, "C:w.js", relative("C:w.js")},
      {"background", {"worker.js"}, "a\\w.js", relative("a\\w.js")},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case keeps files from leaking into the next one. Otherwise the
    // dist/view.html of one case would satisfy the following case, which expects other/view.html
    // to be refused.
    testing::TempDir dir;
    for (const auto& file : c.files) touch(dir / file);
    auto manifest = manifest_with(c.mode);
    if (c.main) manifest.background = extension_manifest::BackgroundSpec{*c.main};
    EXPECT_EQ(error_of(validate_package_structure(dir.path(), manifest)), c.error)
        << c.main.value_or("(no main)");
  }
}

TEST(PackageStructure, ThemesAndTheirFonts) {
  // Everything except the family and the source is fixed, so a refusal comes down to one of those
  // two values.
  auto theme_with_font = [](const std::string& family, const std::string& src) {
    return kelvo::Json{{"variables", kelvo::Json::object()},
                       {"fonts", {{{"family", family}, {"src", src}}}}};
  };
  struct Case {
    std::string family, src, error;
  };
  // Characters such as ';' and '(' get the "forbidden" message, while an underscore falls under
  // the general rule for letters, digits, spaces and hyphens. The extension is compared with its
  // case, so ".WOFF2" is refused, and a name without an extension is shown as '.'.
  const std::vector<Case> cases = {
      {"Noto Sans-JP", "fonts/Inter.woff2", ""},
      {"Bad;Name", "fonts/Inter.woff2",
       "Validation error: Invalid font family name 'Bad;Name': contains forbidden characters"},
      {"url(x)", "fonts/Inter.woff2",
       "Validation error: Invalid font family name 'url(x)': contains forbidden characters"},
      {"Under_score", "fonts/Inter.woff2",
       "Validation error: Invalid font family name 'Under_score': only alphanumeric, spaces, "
       "and hyphens allowed"},
      {"Inter", "../Inter.woff2",
       "Validation error: Font src '../Inter.woff2' contains path traversal"},
      {"Inter", "fonts/Inter.woff",
       "Validation error: Invalid font extension '.woff' in 'fonts/Inter.woff' \xE2\x80\x94 "
       "allowed: .woff2, .ttf, .otf"},
      {"Inter", "fonts/Inter.WOFF2",
       "Validation error: Invalid font extension '.WOFF2' in 'fonts/Inter.WOFF2' \xE2\x80\x94 "
       "allowed: .woff2, .ttf, .otf"},
      {"Inter", "fonts/Inter",
       "Validation error: Invalid font extension '.' in 'fonts/Inter' \xE2\x80\x94 allowed: "
       ".woff2, .ttf, .otf"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // The fonts in all these spellings exist, so an extension error cannot be mistaken for a
    // missing file.
    touch(dir / "fonts/Inter.woff2");
    touch(dir / "fonts/Inter.woff");
    touch(dir / "fonts/Inter.WOFF2");
    touch(dir / "fonts/Inter");
    touch(dir / "theme.json", theme_with_font(c.family, c.src).dump());
    auto manifest = manifest_with("view");
    // The package has a view command but no view.html. The first case still passes, so a theme is
    // not held to that rule.
    manifest.type = "theme";
    EXPECT_EQ(error_of(validate_package_structure(dir.path(), manifest)), c.error) << c.src;
  }
  testing::TempDir dir;
  // The extension is allowed and the path is clean, which leaves the missing file as the only
  // reason to fail. The message gives the full path inside the package directory.
  touch(dir / "theme.json", theme_with_font("Inter", "fonts/Missing.ttf").dump());
  EXPECT_EQ(
      error_of(validate_theme_json(dir.path())),
      "Validation error: Font file not found: \"" + (dir / "fonts/Missing.ttf").string() + "\"");
  auto manifest = manifest_with("view");
  // Types are compared with their case, so "Theme" is neither a theme nor an extension.
  manifest.type = "Theme";
  EXPECT_EQ(error_of(validate_package_structure(dir.path(), manifest)),
            "Validation error: Unknown extension type 'Theme' (expected: theme or extension)");
}

// Only a strictly higher version counts as an upgrade; the same version is refused just like a
// lower one.
TEST(Versions, ConflictBetweenInstalledAndNew) {
  struct Case {
    std::optional<std::string> installed;
    std::string candidate;
    VersionConflict expected;
  };
  // An installed "1.0" is not a full version, so even 2.0.0 is refused over it. Build metadata
  // takes part in the comparison, which makes 1.0.0+build.2 an upgrade from 1.0.0.
  const std::vector<Case> cases = {
      {std::nullopt, "1.0.0", VersionConflict::NothingInstalled},
      {"1.1.9", "1.2.0", VersionConflict::Upgrade},
      {"1.2.0", "1.2.0", VersionConflict::Refused},
      {"1.3.0", "1.2.0", VersionConflict::Refused},
      {"1.0.0-beta.1", "1.0.0", VersionConflict::Upgrade},
      {"1.0.0", "1.0.0-beta.2", VersionConflict::Refused},
      {"1.0", "2.0.0", VersionConflict::Refused},
      {"1.0.0", "1.0.0+build.2", VersionConflict::Upgrade},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_version_conflict(c.installed, c.candidate), c.expected)
        << c.installed.value_or("-") << " -> " << c.candidate;
}

// The order npm's semver gives with compareBuild (precedence, then build
// metadata: none first, then identifier by identifier, numeric below text).
TEST(Versions, OrderMatchesCompareBuild) {
  // Numeric identifiers are compared as numbers, so beta.2 is below beta.11 and +2 below +10,
  // where a text comparison would give the reverse. Build metadata only breaks ties: 1.0.0+zzz is
  // still below 1.0.1.
  const std::vector<std::pair<std::string, std::string>> ascending = {
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "1.0.0+0"},
      {"1.0.0+1", "1.0.0+2"},
      {"1.0.0+2", "1.0.0+10"},
      {"1.0.0+9", "1.0.0+a"},
      {"1.0.0+a", "1.0.0+a.1"},
      {"1.0.0+zzz", "1.0.1"},
      {"1.9.0", "1.10.0"},
  };
  // Both directions are checked, since a comparison that is right one way round can still be wrong
  // when the operands are swapped.
  for (const auto& [low, high] : ascending) {
    EXPECT_EQ(compare_versions(low, high), -1) << low << " < " << high;
    EXPECT_EQ(compare_versions(high, low), 1) << high << " > " << low;
  }
  EXPECT_EQ(compare_versions("1.0.0+a.1", "1.0.0+a.1"), 0);
}

// Leading zeros are refused in the three main numbers and in numeric prerelease identifiers, as in
// "01.0.0" and "1.0.0-01", but build metadata may have them, as in "1.2.3+001".
TEST(Versions, StrictSyntax) {
  for (const char* valid : {"0.0.0", "1.2.3", "1.2.3-alpha.0", "1.2.3+001", "10.20.30-x-y.1+b"})
    EXPECT_FALSE(strict_version_error(valid)) << valid;
  for (const char* invalid : {"", "1.0", "1.0.00", "01.0.0", "v1.0.0", "1.0.0-", "1.0.0-01",
                              "1.0.0+", "1.0.0-a..b", " 1.0.0", "1.0.0.0", "1.0.0-é"})
    EXPECT_TRUE(strict_version_error(invalid)) << invalid;
}

TEST(FilePath, MissingFileAndExtension) {
  testing::TempDir dir;
  touch(dir / "package.zip");
  touch(dir / "package.KELVO");
  touch(dir / "package.kelvo");
  EXPECT_EQ(error_of(validate_file_path(dir / "none.kelvo")),
            "Not found: File not found: \"" + (dir / "none.kelvo").string() + "\"");
  EXPECT_EQ(error_of(validate_file_path(dir / "package.zip")),
            "Validation error: File must have .kelvo extension");
  // The extension must be lower case, although the file itself exists.
  EXPECT_EQ(error_of(validate_file_path(dir / "package.KELVO")),
            "Validation error: File must have .kelvo extension");
  EXPECT_EQ(error_of(validate_file_path(dir / "package.kelvo")), "");
}

}  // namespace
}  // namespace kelvo::extension_installer

namespace kelvo::extension_updater {
namespace {

// The default checksum is well formed, so a case that varies only the versions cannot fail on the
// checksum.
AvailableUpdate offer(std::string current, std::string latest,
                      std::string checksum = "sha256:" + std::string(64, 'a')) {
  // Filled by position, and the fields are strings, so swapping two of them would still compile.
  // The order is id, name, slug, current version, latest version, download URL, checksum.
  return {"com.example.notes", "Notes",           "notes",
          std::move(current),  std::move(latest), "https://store.example/p.kelvo",
          std::move(checksum)};
}

using testing::error_of;

TEST(UpdateOffer, Screening) {
  const std::string upgrade = "Validation error: Update must upgrade the installed version";
  const std::string checksum = "Validation error: Update requires a SHA-256 checksum";
  struct Case {
    std::string installed;
    AvailableUpdate offer;
    std::string error;  // prefix; empty: accepted
  };
  // The installed version is passed separately from the one in the offer. An offer that gives
  // 1.0.00 as current is refused with the upgrade message, even though 1.0.0 is installed and
  // 1.1.0 is higher. A prerelease such as 1.2.1-beta.1 is accepted over 1.2.0. The checksum prefix
  // must be lower case, followed by exactly 64 hex digits in either case.
  const std::vector<Case> cases = {
      {"1.0", offer("1.0", "1.1.0"), "Validation error: Invalid installed version: "},
      {"1.0.0", offer("1.0.0", "1.1"), "Validation error: Invalid update version: "},
      {"1.0.0", offer("1.0.00", "1.1.0"), upgrade},
      {"1.2.0", offer("1.2.0", "1.2.0"), upgrade},
      {"1.2.0", offer("1.2.0", "1.1.9"), upgrade},
      {"1.2.0", offer("1.2.0", "1.2.1-beta.1"), ""},
      {"1.2.1-beta.1", offer("1.2.1-beta.1", "1.2.1"), ""},
      {"1.2.0", offer("1.2.0", "1.3.0", "SHA256:" + std::string(64, 'a')), checksum},
      {"1.2.0", offer("1.2.0", "1.3.0", "sha256:" + std::string(64, 'A')), ""},
      {"1.2.0", offer("1.2.0", "1.3.0", "sha256:" + std::string(63, 'a')), checksum},
      {"1.2.0", offer("1.2.0", "1.3.0", "sha256:" + std::string(65, 'a')), checksum},
      {"1.2.0", offer("1.2.0", "1.3.0", "sha256:" + std::string(63, 'a') + "g"), checksum},
  };
  for (const auto& c : cases) {
    const auto error = error_of(validate_update_offer(c.offer, c.installed));
    // Accepted offers need their own branch, because every string starts with an empty prefix and
    // any error would then pass.
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.offer.latest_version;
    } else {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
  }
  // Starts from an offer that would be accepted and changes only the URL, so the refusal is due to
  // plain http.
  auto insecure = offer("1.2.0", "1.3.0");
  insecure.download_url = "http://store.example/p.kelvo";
  EXPECT_EQ(error_of(validate_update_offer(insecure, "1.2.0")),
            "Validation error: Extension downloads require HTTPS. Insecure URL: "
            "http://store.example/p.kelvo");
  auto unsafe = offer("1.2.0", "1.3.0");
  // The id is screened as a directory name, with the same rule as for installed packages.
  unsafe.extension_id = "../x";
  EXPECT_TRUE(error_of(validate_update_offer(unsafe, "1.2.0")).find("not a safe directory") !=
              std::string::npos);
}

TEST(UpdateOffer, ReadFromTheStoreOrAsArgument) {
  // With struct_arrays set, the elements are matched to the fields by position. Reading does not
  // screen the values: the short checksum "sha256:ab" is taken as it is.
  const auto as_array = kelvo::Json::array(
      {"id", "Name", "slug", "1.0.0", "1.1.0", "https://x/p.kelvo", "sha256:ab"});
  const auto read = *kelvo::fields::read_parsed<AvailableUpdate>(as_array, {.struct_arrays = true});
  EXPECT_EQ(read.latest_version, "1.1.0");
  // An offer read from an array is still written as an object with named keys. The cases below
  // reuse this text as a valid entry.
  kelvo::Json written = read;
  EXPECT_EQ(written.dump(),
            R"({"extensionId":"id","name":"Name","slug":"slug","currentVersion":"1.0.0",)"
            R"("latestVersion":"1.1.0","downloadUrl":"https://x/p.kelvo","checksum":"sha256:ab"})");
  struct Case {
    std::string body;
    bool ok;
    std::size_t offers;
  };
  // The "updates" key is required and may appear only once, while unknown keys are ignored. One
  // bad entry fails the whole response. In the last case, the 18 characters after the opening
  // brace are exactly "extensionId":"id", and they are replaced to give the id a number in place
  // of a string.
  const std::vector<Case> cases = {
      {R"({"updates": [], "other": 1})", true, 0},
      {R"({"other": 1})", false, 0},
      {"", false, 0},
      {R"({"updates": [], "updates": []})", false, 0},
      {R"({"updates": [)" + written.dump() + "]}", true, 1},
      {R"({"updates": [{"extensionId": "id"}]})", false, 0},
      {R"({"updates": [)" + written.dump().replace(1, 18, R"("extensionId":7)") + "]}", false, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_check_updates_response(c.body);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.body;
    if (!parsed) {
      // The message must be the reader's own wording, without the text of an exception from the
      // JSON library.
      EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << parsed.error();
    }
    if (parsed) {
      EXPECT_EQ(parsed->size(), c.offers);
    }
  }
  auto doubled = written.dump();
  // Inserted right after the opening brace, so the offer now has two slugs. Repeated keys must be
  // refused inside an entry too, not just at the top level.
  doubled.insert(1, R"("slug":"again",)");
  EXPECT_FALSE(parse_check_updates_response(R"({"updates": [)" + doubled + "]}"));
}

}  // namespace
}  // namespace kelvo::extension_updater
