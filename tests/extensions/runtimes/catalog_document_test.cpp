/*
 * Checks which JSON texts parse_catalog accepts, what it keeps from them, and what the built-in
 * catalog contains. A document is taken or refused as a whole, so most cases are a label and a
 * text, with success or failure as the only outcome. Other tests look into the parsed maps, which
 * lead from runtime to version to platform to artifact. One large document is also passed on to
 * resolve_artifact_from_catalog together with the built-in catalog, which joins parsing to the
 * choice of a version.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelvo/runtimes/artifact_choice.h"
#include "kelvo/runtimes/catalog.h"

namespace kelvo::runtimes {
namespace {

constexpr std::string_view kArtifact =
    R"({"url":"https://example.test/bun.zip","sha256":"sha256:ab","archiveFormat":"zip"})";

// The text goes in unchanged as the value for linux-x64, so a case can break one part of an
// artifact while everything around it stays valid. The five closing braces match the five opened
// before the artifact, which brings its own pair.
std::string with_artifact(std::string_view artifact) {
  return R"({"runtimes":{"bun":{"versions":{"1.0.0":{"linux-x64":)" + std::string(artifact) +
         "}}}}}";
}

// The discard test uses this type too; there the text is one that must be refused.
struct AcceptedCase {
  const char* label;
  std::string text;
};

// Unknown members are ignored, and a version key is not checked while parsing: "latest" is taken
// as it stands. Empty maps are valid at the runtime, version and platform levels, but the members
// "runtimes" and "versions" themselves must be there.
TEST(CatalogDocument, TheseDocumentsAreTaken) {
  const AcceptedCase cases[] = {
      {"one artifact", with_artifact(kArtifact)},
      {"a null executable path",
       with_artifact(
           R"({"url":"https://a.test/x","sha256":"s","archiveFormat":"raw","binaryPathInArchive":null})")},
      {"extra members at every level",
       R"({"schema":2,"runtimes":{"bun":{"homepage":"h","versions":{"1.0.0":{"linux-x64":{"url":"https://a.test/x","sha256":"s","archiveFormat":"tarGz","size":12,"extra":{"k":[1,2]}}}}}}})"},
      {"an unparsable version string", R"({"runtimes":{"bun":{"versions":{"latest":{}}}}})"},
      {"no versions", R"({"runtimes":{"bun":{"versions":{}}}})"},
      {"no runtimes", R"({"runtimes":{}})"},
      {"white space after the object", with_artifact(kArtifact) + " \n\t "},
  };
  for (const auto& c : cases) EXPECT_TRUE(parse_catalog(c.text).has_value()) << c.label;
}

TEST(CatalogDocument, AnArtifactKeepsItsFourMembers) {
  const auto catalog = parse_catalog(with_artifact(
      R"({"url":"https://a.test/b.zip","sha256":"sha256:cd","archiveFormat":"zip","binaryPathInArchive":"bun-linux-x64/bun"})"));
  ASSERT_TRUE(catalog);
  const PlatformArtifact expected{"https://a.test/b.zip", "sha256:cd", ArchiveFormat::Zip,
                                  "bun-linux-x64/bun"};
  EXPECT_EQ(catalog->runtimes.at("bun").versions.at("1.0.0").at("linux-x64"), expected);
}

// The three keys lead to the entry that must survive, and url tells the last value from an earlier
// one.
struct RepeatCase {
  const char* label;
  std::string text;
  const char* runtime;
  const char* version;
  const char* platform;
  const char* url;
};

// Repeats are allowed only where the keys are data, that is runtime names, versions and platforms.
// A repeated fixed member, such as "runtimes", "versions" or "url", makes the document invalid, as
// the discard test shows.
TEST(CatalogDocument, ARepeatedKeyInTheThreeMapsKeepsTheLast) {
  const RepeatCase cases[] = {
      {"runtime map",
       R"({"runtimes":{"bun":{"versions":{}},"bun":{"versions":{"1.0.0":{"linux-x64":{"url":"https://last.test","sha256":"s","archiveFormat":"raw"}}}}}})",
       "bun", "1.0.0", "linux-x64", "https://last.test"},
      {"version map",
       R"({"runtimes":{"uv":{"versions":{"2.0.0":{},"2.0.0":{"linux-x64":{"url":"https://last.test","sha256":"s","archiveFormat":"raw"}}}}}})",
       "uv", "2.0.0", "linux-x64", "https://last.test"},
      {"platform map",
       R"({"runtimes":{"uv":{"versions":{"2.0.0":{"win32-x64":{"url":"https://first.test","sha256":"s","archiveFormat":"raw"},"win32-x64":{"url":"https://last.test","sha256":"s","archiveFormat":"zip"}}}}}})",
       "uv", "2.0.0", "win32-x64", "https://last.test"},
  };
  for (const auto& c : cases) {
    const auto catalog = parse_catalog(c.text);
    ASSERT_TRUE(catalog) << c.label;
    // Where the first of two entries is empty, keeping it would make at() throw, which also fails
    // the test.
    EXPECT_EQ(catalog->runtimes.at(c.runtime).versions.at(c.version).at(c.platform).url, c.url)
        << c.label;
  }
}

// Format names are matched with their exact case: "tarGz" and "zip" are read, "TarGz" and "ZIP"
// are not. A null executable path is accepted elsewhere, but a number is an error, and an artifact
// URL must use https.
TEST(CatalogDocument, TheseDocumentsAreDiscardedWhole) {
  const AcceptedCase cases[] = {
      {"not an object", R"(["runtimes"])"},
      {"empty text", ""},
      {"something after the object", with_artifact(kArtifact) + " {}"},
      {"no runtimes member", R"({"versions":{}})"},
      {"runtimes member twice", R"({"runtimes":{},"runtimes":{}})"},
      {"runtimes not an object", R"({"runtimes":"bun"})"},
      {"no versions member", R"({"runtimes":{"bun":{}}})"},
      {"versions member twice", R"({"runtimes":{"bun":{"versions":{},"versions":{}}}})"},
      {"versions an array", R"({"runtimes":{"bun":{"versions":[]}}})"},
      {"platform map an array", R"({"runtimes":{"bun":{"versions":{"1.0.0":[]}}}})"},
      {"missing sha256", with_artifact(R"({"url":"https://a.test/x","archiveFormat":"zip"})")},
      {"missing url", with_artifact(R"({"sha256":"s","archiveFormat":"zip"})")},
      {"missing archive format", with_artifact(R"({"url":"https://a.test/x","sha256":"s"})")},
      {"archive format TarGz",
       with_artifact(R"({"url":"https://a.test/x","sha256":"s","archiveFormat":"TarGz"})")},
      {"archive format ZIP",
       with_artifact(R"({"url":"https://a.test/x","sha256":"s","archiveFormat":"ZIP"})")},
      {"url twice",
       with_artifact(
           R"({"url":"https://a.test/x","url":"https://a.test/y","sha256":"s","archiveFormat":"zip"})")},
      {"url a number", with_artifact(R"({"url":1,"sha256":"s","archiveFormat":"zip"})")},
      {"executable path a number",
       with_artifact(
           R"({"url":"https://a.test/x","sha256":"s","archiveFormat":"zip","binaryPathInArchive":5})")},
      {"plain http url",
       with_artifact(R"({"url":"http://a.test/x","sha256":"s","archiveFormat":"zip"})")},
      {"file url", with_artifact(R"({"url":"file:///x","sha256":"s","archiveFormat":"zip"})")},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_catalog(c.text).has_value()) << c.label;
}

// The bun entry is complete and only uv lacks its sha256. The good entry is not salvaged.
TEST(CatalogDocument, OneBadArtifactAmongGoodOnesDiscardsTheDocument) {
  const auto text =
      std::string(R"({"runtimes":{"bun":{"versions":{"1.0.0":{"linux-x64":)") +
      std::string(kArtifact) +
      R"(}}},"uv":{"versions":{"1.0.0":{"linux-x64":{"url":"https://a.test/x","archiveFormat":"zip"}}}}}})";
  EXPECT_FALSE(parse_catalog(text).has_value());
}

struct BuiltinRow {
  const char* runtime;
  const char* version;
  const char* platform;
  ArchiveFormat format;
  // Empty for the raw format, where the download is the executable itself and there is no archive
  // to look into.
  std::optional<std::string> binary;
};

// Outside text of any shape: read whole or refused whole, without deep
// recursion, in time and memory that grow with the text alone.
TEST(CatalogDocument, HostileDocumentsAreReadOrRefusedWhole) {
  // The brackets are balanced, so only the depth is unusual. A parser that called itself once per
  // level would need 10,000 nested calls here.
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  std::string many_versions = R"({"runtimes":{"bun":{"versions":{)";
  for (int i = 0; i < 10'000; ++i)
    many_versions += (i ? ",\"1.0." : "\"1.0.") + std::to_string(i) +
                     "\":{\"linux-x64\":" + std::string(kArtifact) + "}";
  // Closes the versions map, bun, the runtimes map and the document; each version closed its own
  // platform map in the loop.
  many_versions += "}}}}";
  struct Case {
    const char* label;
    std::string text;
    bool taken;
  };
  // A member that is not read must still be well formed: the balanced nesting is taken, the
  // unclosed one refused. In the key case, offset 14 is where bun starts, after 13 characters of
  // opening text, and \xc3 followed by n is not valid UTF-8.
  const Case cases[] = {
      {"10,000 levels where an entry belongs", R"({"runtimes":{"bun":)" + deep + "}}", false},
      {"10,000 levels in a member nobody reads", R"({"extra":)" + deep + R"(,"runtimes":{}})",
       true},
      {"10,000 unclosed levels in a member nobody reads", R"({"extra":)" + std::string(10'000, '['),
       false},
      {"invalid UTF-8 in a string: kept as bytes",
       with_artifact(
           "{\"url\":\"https://a.test/\xff\",\"sha256\":\"s\",\"archiveFormat\":\"zip\"}"),
       true},
      {"invalid UTF-8 in a key", with_artifact(kArtifact).replace(14, 3, "b\xc3n"), true},
      {"10,000 versions", many_versions, true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_catalog(c.text).has_value(), c.taken) << c.label;

  const auto catalog = parse_catalog(many_versions);
  ASSERT_TRUE(catalog);
  // The platform is given as a successful value instead of being taken from the machine, so the
  // result is the same on every host.
  const Expected<std::string, std::string> linux_key = std::string("linux-x64");
  const auto newest = resolve_artifact_from_catalog(&*catalog, builtin_catalog(), "bun", linux_key);
  ASSERT_TRUE(newest) << newest.error().message();
  // The parsed catalog wins over the built-in one even though the built-in bun, 1.3.14, is the
  // higher version.
  EXPECT_EQ(newest->version, "1.0.9999");
}

TEST(BuiltinCatalog, ListsOneVersionOfEachRuntimeForEveryPlatform) {
  const BuiltinRow rows[] = {
      {"bun", "1.3.14", "darwin-arm64", ArchiveFormat::Zip, "bun-darwin-aarch64/bun"},
      {"bun", "1.3.14", "darwin-x64", ArchiveFormat::Zip, "bun-darwin-x64/bun"},
      {"bun", "1.3.14", "linux-x64", ArchiveFormat::Zip, "bun-linux-x64/bun"},
      {"bun", "1.3.14", "linux-arm64", ArchiveFormat::Zip, "bun-linux-aarch64/bun"},
      {"bun", "1.3.14", "win32-x64", ArchiveFormat::Zip, "bun-windows-x64/bun.exe"},
      {"bun", "1.3.14", "win32-arm64", ArchiveFormat::Zip, "bun-windows-aarch64/bun.exe"},
      {"uv", "0.11.28", "darwin-arm64", ArchiveFormat::TarGz, "uv-aarch64-apple-darwin/uv"},
      {"uv", "0.11.28", "darwin-x64", ArchiveFormat::TarGz, "uv-x86_64-apple-darwin/uv"},
      {"uv", "0.11.28", "linux-x64", ArchiveFormat::TarGz, "uv-x86_64-unknown-linux-gnu/uv"},
      {"uv", "0.11.28", "linux-arm64", ArchiveFormat::TarGz, "uv-aarch64-unknown-linux-gnu/uv"},
      {"uv", "0.11.28", "win32-x64", ArchiveFormat::Zip, "uv-x86_64-pc-windows-msvc/uv.exe"},
      {"uv", "0.11.28", "win32-arm64", ArchiveFormat::Zip, "uv-aarch64-pc-windows-msvc/uv.exe"},
      {"claude", "2.1.207", "darwin-arm64", ArchiveFormat::Raw, std::nullopt},
      {"claude", "2.1.207", "darwin-x64", ArchiveFormat::Raw, std::nullopt},
      {"claude", "2.1.207", "linux-x64", ArchiveFormat::Raw, std::nullopt},
      {"claude", "2.1.207", "linux-arm64", ArchiveFormat::Raw, std::nullopt},
      {"claude", "2.1.207", "win32-x64", ArchiveFormat::Raw, std::nullopt},
      {"claude", "2.1.207", "win32-arm64", ArchiveFormat::Raw, std::nullopt},
  };
  // The table is checked in both directions. The rows are distinct and each must be found, and the
  // total must equal the 18 rows, so an artifact added to the catalog without a row fails too.
  const auto catalog = builtin_catalog();
  std::size_t artifacts = 0;
  for (const auto& [name, entry] : catalog.runtimes) {
    EXPECT_EQ(entry.versions.size(), 1u) << name;
    for (const auto& [version, platforms] : entry.versions) artifacts += platforms.size();
  }
  EXPECT_EQ(artifacts, std::size(rows));
  for (const auto& row : rows) {
    const auto& artifact =
        catalog.runtimes.at(row.runtime).versions.at(row.version).at(row.platform);
    EXPECT_EQ(artifact.archive_format, row.format) << row.runtime << " " << row.platform;
    EXPECT_EQ(artifact.binary_path_in_archive, row.binary) << row.runtime << " " << row.platform;
    EXPECT_TRUE(artifact.url.starts_with("https://")) << artifact.url;
    // 71 is the 7 characters of "sha256:" plus the 64 hex digits of a SHA-256 digest.
    EXPECT_EQ(artifact.sha256.size(), 71u) << row.runtime << " " << row.platform;
    EXPECT_TRUE(artifact.sha256.starts_with("sha256:"));
  }
}

TEST(BuiltinCatalog, KnownNamesComeFromItAlone) {
  // The vectors are compared in order, so the names must come back sorted.
  EXPECT_EQ(known_names(), (std::vector<std::string>{"bun", "claude", "uv"}));
  for (const auto* name : {"bun", "claude", "uv"}) EXPECT_TRUE(is_known_runtime(name)) << name;
  // Names are compared exactly: neither a capital letter nor a trailing space is forgiven.
  for (const auto* name : {"node", "Bun", "", "bun "}) EXPECT_FALSE(is_known_runtime(name)) << name;
}

}  // namespace
}  // namespace kelvo::runtimes
