// The file-index commands through the whole application, on real trees.
#include <thread>

#include "kelvo/platform/key_store_fake.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::file_index {
namespace {

using kelvo::testing::TempDir;
using kelvo::testing::TestApp;
using kelvo::testing::TestAppOptions;
using json = kelvo::Json;

constexpr const char* kStatusEvent = "kelvo:file-index-status";

// Runs the whole application on a temporary root. The tree folder lies beside home and not in it,
// so the default scan of the home folder leaves it out and a test must configure it as a root.
class FileIndexCommands : public ::testing::Test {
 protected:
  FileIndexCommands() : app_(options()), page_(app_.page("main")) {
    tree_ = root_.path() / "tree";
    std::filesystem::create_directories(tree_ / "sub");
    kelvo::testing::write_file(tree_ / "alpha-report.txt", "twelve bytes");
    kelvo::testing::write_file(tree_ / "sub" / "beta.md", "");
  }

  // Runs while app_ is being initialised, so the home folder is already filled when the
  // application starts. A second application built from the same options shares root and key
  // store, and with them the saved snapshot.
  TestAppOptions options() {
    std::filesystem::create_directories(root_.path() / "home" / "docs");
    kelvo::testing::write_file(root_.path() / "home" / "docs" / "needle-in-home.txt", "");
    TestAppOptions options;
    options.root = root_.path();
    options.key_store = keys_;
    return options;
  }

  kelvo::testing::InvokeResult call(const std::string& command, const json& args = json::object()) {
    return page_.invoke(command, args);
  }

  // Pumps until `done` holds; real threads scan and flush meanwhile.
  bool eventually(const std::function<bool()>& done) {
    // Up to 400 rounds of 50 ms, about 20 seconds, before giving up. Pumping comes before the
    // check because work finished on other threads becomes visible to the test through the pump.
    for (int attempt = 0; attempt < 400; ++attempt) {
      app_.pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::vector<std::string> status_events() const;

  // All four fields are filled in because the command refuses a configuration that leaves some
  // out, as the last part of the configuration test shows.
  json config(std::vector<std::string> roots, bool enabled = true) {
    return {{"enabled", enabled},
            {"includeRoots", roots},
            {"excludePatterns", json::array()},
            {"indexHidden", false}};
  }

  // A failed search is recorded without stopping the test and gives a null value, on which a
  // following at("hits") throws.
  json search(const std::string& query) {
    auto reply = call("file_search", {{"query", query}});
    EXPECT_TRUE(reply) << reply.error().dump();
    return reply ? *reply : json();
  }

  // root_ and keys_ must stay above app_, since app_'s initialiser calls options(), which reads
  // both. Members are destroyed in reverse order, so the folder also outlives the application
  // using it.
  TempDir root_;
  std::shared_ptr<platform::FakeKeyStore> keys_ = std::make_shared<platform::FakeKeyStore>();
  TestApp app_;
  kelvo::testing::TestPage& page_;
  std::filesystem::path tree_;
};

// Takes the page as an argument so that it also serves a second application's page, which the
// fixture does not know about.
std::vector<std::string> states_of(const kelvo::testing::TestPage& page) {
  std::vector<std::string> states;
  for (const auto& event : page.events_named(kStatusEvent))
    states.push_back(event.payload.at("state").get<std::string>());
  return states;
}

std::vector<std::string> FileIndexCommands::status_events() const { return states_of(page_); }

TEST_F(FileIndexCommands, StartUpScansTheHomeFolderThenTheNextStartLoadsTheSnapshot) {
  // Start-up work waits for 1500 ms on the application's clock. At 1499 ms the index still reports
  // "building" and has sent nothing; the one millisecond below sets the scan off.
  app_.advance(std::chrono::milliseconds(1499));
  EXPECT_EQ(call("file_index_status")->at("state"), "building");
  EXPECT_TRUE(status_events().empty());
  app_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(eventually([&] { return !status_events().empty(); }));
  // A first scan announces only its end; "rescanning" is kept for an index that is already there.
  EXPECT_EQ(status_events(), std::vector<std::string>{"ready"});
  const json status = *call("file_index_status");
  EXPECT_EQ(status.at("entryCount"), 2);  // docs and the file in it
  EXPECT_FALSE(status.at("snapshotLoaded").get<bool>());
  EXPECT_EQ(search("needle").at("hits").size(), 1u);

  // Made while no second start was watching: the background rescan finds it.
  kelvo::testing::write_file(root_.path() / "home" / "docs" / "needle-two.txt", "");
  TestApp second(options());
  auto& page = second.page("main");
  second.advance(std::chrono::milliseconds(1500));
  // The loop is written out because eventually() pumps app_, not the second application. Three
  // states are awaited, since the first "ready" only tells that the snapshot was loaded.
  for (int attempt = 0; attempt < 400 && states_of(page).size() < 3; ++attempt) {
    second.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(states_of(page), (std::vector<std::string>{"ready", "rescanning", "ready"}));
  const json reloaded = *page.invoke("file_index_status");
  EXPECT_TRUE(reloaded.at("snapshotLoaded").get<bool>());
  // The two entries of the snapshot plus the file written between the starts.
  EXPECT_EQ(reloaded.at("entryCount"), 3);
  EXPECT_EQ(page.invoke("file_search", {{"query", "needle"}})->at("hits").size(), 2u);
}

TEST_F(FileIndexCommands, ConfigurationDrivesScansWatcherAndSwitchOff) {
  ASSERT_TRUE(call("file_index_set_config", {{"config", config({tree_.string()})}}));
  // Waiting for a second event matters: "rescanning" arrives first, and searching then could miss
  // the new tree.
  ASSERT_TRUE(eventually([&] { return status_events().size() >= 2; }));
  EXPECT_EQ(status_events(), (std::vector<std::string>{"rescanning", "ready"}));
  const json hits = search("alpha").at("hits");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].at("path"), (tree_ / "alpha-report.txt").string());
  EXPECT_EQ(hits[0].at("source"), "local");

  // The same configuration again: no event, no scan.
  page_.take_events();
  ASSERT_TRUE(call("file_index_set_config", {{"config", config({tree_.string()})}}));
  app_.pump();
  EXPECT_TRUE(status_events().empty());

  // The watcher follows the new roots.
  kelvo::testing::write_file(tree_ / "sub" / "gamma-new.txt", "");
  // Each round searches again, because an update that comes from the watcher sends no status event
  // to wait for.
  EXPECT_TRUE(eventually([&] { return search("gamma").at("hits").size() == 1; }));

  ASSERT_TRUE(call("file_index_set_config", {{"config", config({tree_.string()}, false)}}));
  const json off = *call("file_index_status");
  EXPECT_EQ(off.at("state"), "disabled");
  EXPECT_EQ(off.at("entryCount"), 0);
  const json empty = search("alpha");
  EXPECT_TRUE(empty.at("hits").empty());
  EXPECT_TRUE(empty.at("scannedAll").get<bool>());
  EXPECT_EQ(*call("file_search_recent"), json::array());
  // A rebuild while switched off is accepted but starts nothing, so the caller gets no error and
  // the state stays "disabled".
  ASSERT_TRUE(call("file_index_rebuild"));
  app_.pump();
  // Still empty since the log was cleared: repeating the configuration, a watcher update,
  // switching off and this rebuild are all silent.
  EXPECT_TRUE(status_events().empty());
  EXPECT_EQ(call("file_index_status")->at("state"), "disabled");

  // Only one of the four fields is given. The refusal is a plain string that names the argument,
  // not an object.
  auto refused = call("file_index_set_config", {{"config", {{"enabled", true}}}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_string());
  EXPECT_NE(refused.error().get<std::string>().find("invalid args `config`"), std::string::npos);
}

TEST_F(FileIndexCommands, PinsSelectionsAndHistoryWriteTheTablesThenMemory) {
  ASSERT_TRUE(call("file_index_set_config", {{"config", config({tree_.string()})}}));
  ASSERT_TRUE(eventually([&] { return status_events().size() >= 2; }));
  // The id comes from a real hit, so the pin and selection calls below refer to a file that the
  // index holds.
  const json hit = search("alpha").at("hits").at(0);
  const std::string id = hit.at("fileId");

  struct Refusal {
    const char* command;
    json args;
  };
  // The ids are malformed in three ways: 15 characters where a 64-bit value takes 16 hex digits,
  // 16 characters of which "g" is not a hex digit, and empty.
  for (const Refusal& refusal :
       {Refusal{"file_search_pin", {{"fileId", "123456789abcdef"}, {"path", "/x"}}},
        Refusal{"file_search_unpin", {{"fileId", "g123456789abcdef"}}},
        Refusal{"file_search_record_selection", {{"query", "a"}, {"fileId", ""}}}}) {
    auto reply = call(refusal.command, refusal.args);
    ASSERT_FALSE(reply) << refusal.command;
    EXPECT_TRUE(reply.error().is_string()) << refusal.command;
  }
  EXPECT_EQ(*call("file_search_list_pinned"), json::array());

  ASSERT_TRUE(call("file_search_pin", {{"fileId", id}, {"path", hit.at("path")}}));
  // Pinning the same id again succeeds but changes nothing: the list keeps one row with the path
  // of the first pin.
  ASSERT_TRUE(call("file_search_pin", {{"fileId", id}, {"path", "/other/path"}}));
  const json pinned = *call("file_search_list_pinned");
  ASSERT_EQ(pinned.size(), 1u);
  EXPECT_EQ(pinned[0].at("path"), hit.at("path"));
  EXPECT_TRUE(pinned[0].at("pinned").get<bool>());
  EXPECT_TRUE(search("alpha").at("hits").at(0).at("pinned").get<bool>());

  // The leading blanks in the query are accepted and do not cause a refusal.
  ASSERT_TRUE(call("file_search_record_selection", {{"query", "  alpha"}, {"fileId", id}}));
  ASSERT_TRUE(call("file_search_clear_history"));
  EXPECT_TRUE(search("alpha").at("hits").at(0).at("pinned").get<bool>());  // pins stay

  ASSERT_TRUE(call("file_search_unpin", {{"fileId", id}}));
  EXPECT_FALSE(search("alpha").at("hits").at(0).at("pinned").get<bool>());
  EXPECT_EQ(*call("file_search_list_pinned"), json::array());
}

TEST_F(FileIndexCommands, MetadataAndDeepSearch) {
  // The fixture wrote the text "twelve bytes" into this file, which is 12 characters long.
  EXPECT_EQ(call("file_metadata", {{"path", (tree_ / "alpha-report.txt").string()}})->at("size"),
            12);
  auto missing = call("file_metadata", {{"path", (tree_ / "missing").string()}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_string());

  EXPECT_EQ(*call("deep_search_availability"), "find");
  // Upper case finds the lower-case name. The file is in the home folder, and the test never waits
  // for an index scan, because deep search walks the disk itself.
  const json hits = *call("deep_search", {{"query", "NEEDLE"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].at("source"), "deep");
  EXPECT_EQ(hits[0].at("name"), "needle-in-home.txt");
  // A limit of zero is valid and gives an empty list, not an error or an unlimited search.
  EXPECT_EQ(*call("deep_search", {{"query", "needle"}, {"limit", 0}}), json::array());
}

}  // namespace
}  // namespace kelvo::file_index
