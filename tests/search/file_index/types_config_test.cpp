/*
 * Fixes the small conversions at the edges of the file index: extensions to types, types and hits
 * to JSON, ids to text, paths to hashes, and settings to a config. The tests call these functions
 * directly, mostly over tables of inputs, and touch no files. parse_file_index_config reports why
 * a value does not read, while config_from_settings accepts the whole settings value and falls
 * back to defaults.
 */
#include "kelvo/file_index/config.h"
#include "kelvo/file_index/file_id.h"
#include "kelvo/file_index/types.h"

namespace kelvo::file_index {
namespace {

TEST(FileType, FromExtension) {
  // Letter case does not matter, but the extension has to be one of the known ones: "md" is a
  // document while "markdown" is Other. The non-ASCII literal is split because "b" is a hex digit
  // and would otherwise join the escape before it.
  const std::pair<const char*, FileType> cases[] = {
      {"JPG", FileType::Image},
      {"Jpeg", FileType::Image},
      {"TS", FileType::Code},
      {"md", FileType::Document},
      {"", FileType::Other},
      {"markdown", FileType::Other},
      {"htm", FileType::Other},
      {"c", FileType::Code},
      {"H", FileType::Code},
      {"7z", FileType::Archive},
      {"SWIFT", FileType::Code},
      {"\xC3\x84"
       "b",
       FileType::Other},
      {"webm", FileType::AudioVideo},
      {"gz", FileType::Archive},
  };
  for (const auto& [extension, type] : cases) {
    EXPECT_EQ(file_type_from_extension(extension), type) << extension;
  }
}

TEST(FileType, FilterAndWireNames) {
  EXPECT_EQ(parse_file_type_filter("audio-video"), FileType::AudioVideo);
  EXPECT_EQ(parse_file_type_filter("folder"), FileType::Folder);
  // Filter names are matched exactly, so a capital letter is enough to give no filter, just like
  // an empty string or "all".
  EXPECT_EQ(parse_file_type_filter("Document"), std::nullopt);
  EXPECT_EQ(parse_file_type_filter(""), std::nullopt);
  EXPECT_EQ(parse_file_type_filter("all"), std::nullopt);
  // A byte outside the enum's range becomes Other, so a stray value never turns into an unnamed
  // type.
  EXPECT_EQ(file_type_from_byte(200), FileType::Other);
  EXPECT_EQ(to_string(IndexStateKind::CapReached), "cap-reached");
}

TEST(WireTypes, KeysInFieldOrder) {
  // 1.5 has an exact binary form, so the float prints as 1.5 and the text comparison below holds.
  FileHit hit{file_id::format(255), "docs", "/h/docs", FileType::Folder, true, 1700, 1.5f, false,
              HitSource::Local};
  kelvo::Json json = hit;
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(json.dump(),
            R"({"fileId":"00000000000000ff","name":"docs","path":"/h/docs","type":"folder",)"
            R"("isDir":true,"modifiedAt":1700,"score":1.5,"pinned":false,"source":"local"})");
  FileSearchResponse response;
  response.hits.push_back(hit);
  kelvo::Json whole = response;
  std::vector<std::string> keys;
  for (const auto& [key, value] : whole.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hits", "truncated", "scannedAll", "indexGeneration",
                                            "work"}));
  kelvo::Json status = IndexStatus{IndexStateKind::CapReached, 3, 40, true, true};
  EXPECT_EQ(
      status.dump(),
      R"({"state":"cap-reached","entryCount":3,"lastScanMs":40,"snapshotLoaded":true,"capReached":true})");
}

TEST(FileId, FormatAndParse) {
  // Ids are padded to 16 hex digits, and parse insists on that length: "ff" is refused although it
  // is valid hex. Upper case is accepted when reading but not written.
  EXPECT_EQ(file_id::format(255), "00000000000000ff");
  EXPECT_EQ(file_id::format(~0ULL), "ffffffffffffffff");
  EXPECT_EQ(file_id::parse("00000000000000FF"), 255u);
  EXPECT_EQ(file_id::parse("ff"), std::nullopt);
  EXPECT_EQ(file_id::parse("000000000000000g"), std::nullopt);
  // The literal values hold the hash fixed. If it came out differently, it would no longer agree
  // with hashes stored earlier.
  EXPECT_EQ(file_id::path_hash(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(file_id::path_hash("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(file_id::path_hash("\xff"), file_id::path_hash("\xEF\xBF\xBD"))
      << "ill-formed bytes hash as U+FFFD";
}

TEST(Config, ReadsObjectsAndArrays) {
  struct Case {
    const char* json;
    std::optional<std::string> error_contains;  // none: it reads
  };
  // The first two rows are read again by position after the loop, so they must stay first.
  // Optional keys may be absent and unknown ones are ignored, but "Enabled" does not count as
  // "enabled". The array form needs five elements, takes a sixth, and refuses a seventh.
  const Case cases[] = {
      {R"({"enabled":true,"includeRoots":[],"excludePatterns":[],"indexHidden":false})", {}},
      {R"({"enabled":false,"includeRoots":["/a"],"excludePatterns":["*.iso"],"indexHidden":true,
          "rootSearchEnabled":false,"recentIgnorePatterns":["x"],"providerStates":{"a":1}})",
       {}},
      {R"({"enabled":true,"includeRoots":[],"excludePatterns":[]})", "indexHidden"},
      {R"({"Enabled":true,"includeRoots":[],"excludePatterns":[],"indexHidden":false})", "enabled"},
      {R"({"enabled":true,"includeRoots":null,"excludePatterns":[],"indexHidden":false})",
       "includeRoots"},
      {R"({"enabled":1,"includeRoots":[],"excludePatterns":[],"indexHidden":false})", "enabled"},
      {R"({"enabled":true,"includeRoots":[1],"excludePatterns":[],"indexHidden":false})",
       "includeRoots"},
      {R"("fileSearch")", "struct FileIndexConfig"},
      {R"(null)", "struct FileIndexConfig"},
      {R"([true,false,[],[]])", "struct FileIndexConfig with 6 elements"},
      {R"([true,false,[],[],false])", {}},
      {R"([true,false,[],[],false,[],7])", "fewer elements in array"},
  };
  for (const Case& c : cases) {
    const auto config = parse_file_index_config(kelvo::Json::parse(c.json));
    if (c.error_contains) {
      ASSERT_FALSE(config) << c.json;
      EXPECT_NE(config.error().find(*c.error_contains), std::string::npos) << config.error();
    } else {
      // The text after the check is evaluated only when the check fails, so error() is not called
      // on a config that was read.
      EXPECT_TRUE(config) << c.json << ": " << config.error();
    }
  }
  const auto minimal = parse_file_index_config(kelvo::Json::parse(cases[0].json));
  // Keys that were left out take their defaults: root search is on and there are no ignore
  // patterns.
  EXPECT_TRUE(minimal->root_search_enabled);
  EXPECT_TRUE(minimal->recent_ignore_patterns.empty());
  const auto full = parse_file_index_config(kelvo::Json::parse(cases[1].json));
  // The values follow the field order, which is also that of the array form: root search comes
  // second, before the roots.
  EXPECT_EQ(*full, (FileIndexConfig{false, false, {"/a"}, {"*.iso"}, true, {"x"}}));
}

TEST(Config, StartUpFallsBackWholeButKeepsASwitchedOffIndexOff) {
  // reads tells whether the fileSearch part is valid as a whole, and enabled is the value expected
  // in either case.
  struct Case {
    const char* settings;
    bool reads;
    bool enabled;
  };
  // A block that does not read still keeps the index off if it says "enabled": false. A value that
  // is not a boolean, such as "no", is not taken over and leaves the default, on.
  const Case cases[] = {
      {R"({"fileSearch":{"enabled":false,"includeRoots":[],"excludePatterns":[],"indexHidden":false}})",
       true, false},
      {R"({"fileSearch":{"enabled":false,"includeRoots":[],"excludePatterns":[]}})", false, false},
      {R"({"fileSearch":{"enabled":false,"includeRoots":null,"excludePatterns":[],"indexHidden":false}})",
       false, false},
      {R"({"fileSearch":{"enabled":true,"includeRoots":null}})", false, true},
      {R"({"fileSearch":{"enabled":"no"}})", false, true},
      {R"({"theme":"dark"})", false, true},
      {R"([1,2])", false, true},
  };
  for (const Case& c : cases) {
    const FileIndexConfig config = config_from_settings(kelvo::Json::parse(c.settings));
    EXPECT_EQ(config.enabled, c.enabled) << c.settings;
    // Apart from enabled, nothing from a broken block may survive, not even fields that were valid
    // by themselves.
    if (!c.reads) {
      FileIndexConfig expected;
      expected.enabled = c.enabled;
      EXPECT_EQ(config, expected) << c.settings;
    }
  }
  EXPECT_EQ(config_from_settings(std::nullopt), FileIndexConfig{});
}

}  // namespace
}  // namespace kelvo::file_index
