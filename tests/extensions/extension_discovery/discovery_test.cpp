// Discovery on real folder trees, layout resolution, and the built-in table.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "kelvo/dynamic_commands/validation.h"
#include "kelvo/extension_discovery/builtin.h"
#include "kelvo/extension_discovery/discovery.h"
#include "temp_directory.h"

namespace kelvo::extension_discovery {
namespace {

using kelvo::testing::write_file;

namespace fs = std::filesystem;

// Builds a minimal manifest that uses the id as its name as well and has one view command. The
// extra text goes in just before the closing brace, so it must begin with a comma.
std::string manifest(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + id +
         R"(","version":"1","commands":[{"id":"c","name":"C","component":"V"}])" + extra + "}";
}

// A returned text is the complaint; nullopt means the arguments are accepted.
std::optional<std::string> dynamic_check(
    const std::vector<extension_manifest::CommandArgument>& arguments) {
  return dynamic_commands::validate_arguments(arguments);
}

class DiscoveryTree : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name) { return dir.path() / "extensions" / name; }
  // Keys the records by folder name, so lookups are direct and the order in which the file system
  // lists folders does not matter.
  std::map<std::string, ExtensionRecord> scan() {
    std::map<std::string, ExtensionRecord> out;
    for (auto& record : scan_extensions_dir(dir.path() / "extensions", false)) {
      // std::move is just a cast here: the folder name is built from the path before emplace moves
      // the record.
      out.emplace(fs::path(record.path).filename().string(), std::move(record));
    }
    return out;
  }
  testing::TempDir dir;
};

TEST_F(DiscoveryTree, InstalledFoldersAreCheckedOneByOne) {
  // The five-second schedule is dropped while its command stays. The background entry names
  // dist/worker.js, but the file lies at the top of the folder, and the record must end up with
  // "worker.js".
  write_file(
      folder("weather") / "manifest.json",
      R"({"id":"weather","name":"Weather","version":"1","background":{"main":"dist/worker.js"},)"
      R"("commands":[{"id":"now","name":"Now","mode":"background","schedule":{"intervalSeconds":5}},)"
      R"({"id":"view","name":"View","component":"Main"}]})");
  write_file(folder("weather") / "worker.js", "");
  // Seen from extensions/escape the entry leads to outside.js in the root, which the next write
  // creates. It therefore stays unresolved because it leaves the folder, not because the file is
  // missing.
  write_file(folder("escape") / "manifest.json",
             manifest("escape", R"(,"background":{"main":"../../outside.js"})"));
  write_file(dir.path() / "outside.js", "");
  // The preference name "1a" costs the folder its place in the listing; the developer folder test
  // below shows the same name accepted.
  write_file(
      folder("badprefs") / "manifest.json",
      manifest("badprefs", R"(,"preferences":[{"name":"1a","type":"textfield","title":"T"}])"));
  // The action id "go" appears both on the extension and on its command, and the folder is left
  // out.
  write_file(
      folder("badactions") / "manifest.json",
      R"({"id":"badactions","name":"B","version":"1","actions":[{"id":"go","title":"G"}],)"
      R"("commands":[{"id":"c","name":"C","component":"V","actions":[{"id":"go","title":"G"}]}]})");
  // This id is refused even though folder and id agree.
  write_file(folder("kelvo") / "manifest.json", manifest("kelvo"));
  // The folder name has to equal the manifest's id, and here "renamed" holds "other".
  write_file(folder("renamed") / "manifest.json", manifest("other"));
  write_file(folder("broken") / "manifest.json", "{");
  write_file(folder("empty") / "readme.txt", "");
  write_file(dir.path() / "extensions" / "file.json", "{}");
  // The real folder lies outside the scanned directory and is reached through a link. It is listed
  // under the link's name, which matches its id.
  write_file(dir.path() / "elsewhere" / "linked" / "manifest.json", manifest("linked"));
  fs::create_directory_symlink(dir.path() / "elsewhere" / "linked", folder("linked"));
  // A link to itself cannot be resolved. It must be passed over without ending the scan.
  fs::create_directory_symlink(folder("loop"), folder("loop"));
  // The bytes FF and FE cannot occur in UTF-8, so this folder name is not valid text.
  write_file(folder("\xFF\xFE") / "manifest.json", manifest("bytes"));

  auto records = scan();
  std::vector<std::string> names;
  for (const auto& [name, _] : records) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"escape", "linked", "weather"}));

  const auto& weather = records.at("weather");
  EXPECT_FALSE(weather.manifest.commands[0].schedule);
  EXPECT_EQ(weather.manifest.background->main, "worker.js");
  // The first command runs in the background and has no component, so the view comes from the
  // second one.
  EXPECT_EQ(weather.first_view_component, "Main");
  EXPECT_TRUE(weather.disableable);
  EXPECT_FALSE(weather.is_built_in);
  EXPECT_EQ(weather.compatibility.status, CompatibilityStatus::Status::Unknown);
  // An entry that leaves the folder is not resolved.
  EXPECT_EQ(records.at("escape").manifest.background->main, "../../outside.js");
}

// A developer folder skips the preference and schedule checks and the match between name and id,
// but the reserved id is still refused.
TEST_F(DiscoveryTree, DeveloperFoldersSkipTheScanRules) {
  const auto dev = dir.path() / "dev";
  write_file(
      dev / "dist" / "manifest.json",
      R"({"id":"devext","name":"Dev","version":"1","background":{"main":"w.js"},)"
      R"("preferences":[{"name":"1a","type":"textfield","title":"T"}],)"
      R"("commands":[{"id":"s","name":"S","mode":"background","schedule":{"intervalSeconds":5}}]})");
  // The label differs from the id "devext" and is accepted. The manifest is found under dist, yet
  // the record keeps the path of the folder that was passed in.
  auto record = read_dev_extension("label", dev.string());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, dev.string());
  EXPECT_EQ(record->manifest.commands[0].schedule->interval_seconds, 5u);
  EXPECT_FALSE(read_dev_extension("none", (dir.path() / "missing").string()));
  write_file(dir.path() / "host" / "manifest.json", manifest("kelvo"));
  EXPECT_FALSE(read_dev_extension("host", (dir.path() / "host").string()));
}

TEST_F(DiscoveryTree, ReadManifestRefusesWhatIsNotAManifest) {
  const auto file = dir.path() / "m.json";
  // Writes the text to the same file again and returns the error message, or "ok" when it reads as
  // a manifest.
  auto read_error = [&](const std::string& text) {
    write_file(file, text);
    auto read = read_manifest(file);
    return read ? std::string("ok") : read.error().message();
  };
  EXPECT_EQ(read_error(manifest("x")), "ok");
  EXPECT_EQ(read_error("\xFF"), "IO error: stream did not contain valid UTF-8");
  EXPECT_TRUE(read_error("{").starts_with("JSON error: EOF while parsing"));
  // Well-formed JSON that differs from the accepted manifest in having no commands, so it gets
  // past parsing and fails validation.
  EXPECT_TRUE(
      read_error(R"({"id":"x","name":"X","version":"1"})").starts_with("Validation error:"));
  write_file(file, manifest("x"));
  // Growing the file pads the valid manifest with zero bytes to one byte over the limit. The error
  // must be an IO error and not a JSON one, which shows that the size is what was refused.
  fs::resize_file(file, kMaxManifestBytes + 1);
  auto oversized = read_manifest(file);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().variant(), AppError::Variant::Io);
}

TEST(ExtensionRecordTest, WritesItsKeysInOrderTheViewNullWhenAbsent) {
  ExtensionRecord record;
  record.path = "/x";
  // The conversion must keep the order in which keys are written; a JSON type that sorts its keys
  // would put "compatibility" first.
  const kelvo::Json written = record;
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"manifest", "enabled", "isBuiltIn", "disableable",
                                            "path", "compatibility", "firstViewComponent"}));
  EXPECT_TRUE(written["firstViewComponent"].is_null());
  EXPECT_EQ(written["compatibility"].dump(), R"({"status":"unknown"})");
}

TEST(BuiltinManifests, TheTableOfTwentyFive) {
  ASSERT_EQ(builtin_manifests().size(), 25u);
  const auto records = get_builtin_records();
  // Compared with the table's size, a lower count here means that a built-in text failed to parse
  // and was dropped.
  ASSERT_EQ(records.size(), 25u) << "a built-in text does not parse";
  // Holds pointers into records, which is const and outlives the map, so they stay valid.
  std::map<std::string, const ExtensionRecord*> by_id;
  std::size_t tasks = 0;
  for (const auto& record : records) {
    by_id[record.manifest.id] = &record;
    EXPECT_EQ(record.path, "builtin://" + record.manifest.id);
    EXPECT_EQ(record.manifest.version, "1.0.0");
    EXPECT_EQ(record.manifest.type, "extension");
    EXPECT_TRUE(record.manifest.resolved_icon) << record.manifest.id;
    EXPECT_EQ(record.disableable,
              record.manifest.id != "settings" && record.manifest.id != "system");
    tasks += record.manifest.walkthrough ? record.manifest.walkthrough->size() : 0;
    for (const auto& command : record.manifest.commands) {
      EXPECT_TRUE(command.resolved_icon) << command.id;
      if (command.arguments) {
        // Built-in arguments have to pass the same check as those of dynamic commands.
        EXPECT_FALSE(dynamic_check(*command.arguments)) << command.id;
      }
    }
  }
  EXPECT_EQ(tasks, 14u);
  // A nullopt marks a built-in extension that has no view to open.
  const std::vector<std::pair<std::string, std::optional<std::string>>> first_views = {
      {"agents", "AgentListView"},  {"window-management", "ManageView"},
      {"notes", "DefaultView"},     {"runs", "RunView"},
      {"settings", std::nullopt},   {"quit", std::nullopt},
      {"screen-ocr", std::nullopt}, {"calculator", std::nullopt},
      {"system", std::nullopt},     {"system-settings", std::nullopt},
      {"url-opener", std::nullopt}};
  for (const auto& [id, component] : first_views) {
    EXPECT_EQ(by_id.at(id)->first_view_component, component) << id;
  }
  const auto& windows = by_id.at("window-management")->manifest;
  // Asserted, not merely expected, because the lines below index up to 26, the last of the 27
  // commands.
  ASSERT_EQ(windows.commands.size(), 27u);
  EXPECT_EQ(windows.commands[7].trigger, "bottom right quarter");
  EXPECT_EQ(windows.commands[26].searchable, false);
  EXPECT_EQ(by_id.at("url-opener")->manifest.permissions, std::vector<std::string>{});
  EXPECT_EQ(by_id.at("notes")->manifest.commands[1].arguments->front().seed,
            extension_manifest::ArgumentSeed::None);
  EXPECT_EQ(by_id.at("store")->manifest.commands[0].search_bar_accessory->default_value, "all");
  EXPECT_EQ(by_id.at("calculator")->manifest.preferences->size(), 3u);
}

}  // namespace
}  // namespace kelvo::extension_discovery
