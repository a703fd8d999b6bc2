// "raycast_import_parse" through the application: the file read, the
// outcome, and application targets matched against the search index.

#include <gtest/gtest.h>

#include "kelvo/host/managed_state.h"
#include "kelvo/search_engine/search_state.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::raycast_import {
namespace {

using kelvo::testing::TestApp;
using kelvo::testing::write_file;

// The first command is an application with a hotkey and an alias, the second a quicklink with an
// alias only. macOS key code 40 is K, and Command comes out as Super, so the expected shortcut is
// Shift+Super+K.
const std::string kExport = R"({"commands":[
  {"id":"c:r:applications::*::application::=::/Applications/Notes.app",
   "macosHotkey":{"kind":{"type":"SingleStep","shortcut":{"modifiers":[{"modifier":"Command"},{"modifier":"Shift"}],
                  "key":{"type":"LayoutIndependent","code":40}}}},
   "alias":"notes"},
  {"id":"c:r:quicklinks::*::quicklink::=::q1","alias":"ql"}]})";

TEST(RaycastImportCommand, ResolvesApplicationsFromTheIndex) {
  TestApp app;
  const auto file = app.root() / "export.json";
  write_file(file, kExport);

  // Nothing is indexed for this path yet, so the application stays unmatched: its hotkey and its
  // alias are each counted as skipped, and the call still succeeds.
  const kelvo::Json unmatched = app.ok("raycast_import_parse", {{"path", file.string()}});
  EXPECT_EQ(unmatched["status"], "ok");
  EXPECT_TRUE(unmatched["bundle"]["shortcuts"].empty());
  EXPECT_EQ(unmatched["bundle"]["aliases"].size(), 1u);  // the portal target stays
  EXPECT_EQ(unmatched["bundle"]["skipped"].dump(), R"({"hotkeys":1,"aliases":1})");

  auto search = app.app().state().try_get<search_engine::SearchState>();
  ASSERT_TRUE(search);
  // The path is the one in the export's command id; the object id, name and icon in the result are
  // taken from this entry.
  ASSERT_TRUE(search->index_one(
      {search::Application{"app_notes", "Notes", "/Applications/Notes.app", 0, "notes-icon"}}));
  // A null password is accepted and means none.
  const kelvo::Json matched =
      app.ok("raycast_import_parse", {{"path", file.string()}, {"password", nullptr}});
  EXPECT_EQ(matched["bundle"]["shortcuts"].dump(),
            R"([{"target":{"kind":"app","path":"/Applications/Notes.app","objectId":"app_notes",)"
            R"("itemName":"Notes","itemIcon":"notes-icon"},"shortcut":"Shift+Super+K"}])");
  EXPECT_EQ(matched["bundle"]["aliases"].size(), 2u);
  EXPECT_EQ(matched["bundle"]["skipped"].dump(), R"({"hotkeys":0,"aliases":0})");
}

TEST(RaycastImportCommand, ErrorsAndOutcomes) {
  TestApp app;
  const auto missing =
      app.refused("raycast_import_parse", {{"path", (app.root() / "none").string()}});
  EXPECT_EQ(missing["kind"], "io_failure");
  // 32 bytes could be a 16-byte IV and one AES block, so the file is taken for an encrypted
  // export. A missing or wrong password is a status of a successful call, not an error.
  write_file(app.root() / "junk", std::string(32, '\x05'));
  EXPECT_EQ(app.ok("raycast_import_parse", {{"path", (app.root() / "junk").string()}}).dump(),
            R"({"status":"passwordRequired"})");
  EXPECT_EQ(
      app.ok("raycast_import_parse", {{"path", (app.root() / "junk").string()}, {"password", "pw"}})
          .dump(),
      R"({"status":"wrongPassword"})");
  // Valid JSON, but neither an object nor an array.
  write_file(app.root() / "string.json", "\"x\"");
  const auto unknown =
      app.refused("raycast_import_parse", {{"path", (app.root() / "string.json").string()}});
  EXPECT_EQ(unknown["developerDetail"], "Validation error: Unrecognized Raycast export file");
  // Only the refusal matters here, not its wording.
  const auto bad_args = app.refused("raycast_import_parse", {{"path", 5}});
  EXPECT_FALSE(bad_args.is_null());
}

}  // namespace
}  // namespace kelvo::raycast_import
