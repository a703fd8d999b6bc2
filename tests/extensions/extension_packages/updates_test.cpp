// Store updates end to end against the fake server: the check's request and
// screening, the staged update's stages and refusals, the list command's
// outcomes, and the hourly tick under a manual clock.

#include "error_of.h"
#include "kelvo/base/clock.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/scheduler.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/update_scheduler/update_scheduler.h"
#include "package_fixture.h"
#include "updater.h"

namespace kelvo::extension_updater {
namespace {

namespace fs = std::filesystem;
using extension_lifecycle::ExtensionRegistryState;
using testing::http_response;

using testing::error_of;

// Drives the updater through its public calls, with real package archives, a fake HTTP server and
// a temporary extensions directory. prepare() installs one version, serves another and returns the
// matching offer; a test then spoils one field of the offer or the package and runs the update.
// Results are read in three places: the returned error, the recorded events and the view.html that
// is live afterwards. Events pile up over a whole test, so their counts and order cover every
// update run so far.
class UpdateTest : public testing::PackageFixture {
 protected:
  // Installs `id` at `installed` and serves `served` files; the offer matches both.
  AvailableUpdate prepare(const std::string& id, const std::string& installed,
                          const std::string& latest, testing::Files served = {}) {
    install_tree(id, testing::package_files(id, installed));
    // An empty map stands for a package that matches the offer. Tests pass their own files when
    // the archive has to disagree with what the offer promises.
    if (served.empty()) served = testing::package_files(id, latest);
    const auto archive = dir / (id + "-" + latest + ".kelvo");
    // The digest is made from the archive as served, so even a package with the wrong content
    // passes the checksum and gets as far as the later checks.
    const auto digest = testing::make_package(archive, served);
    // Id and version make up both names: "notes" at 1.1.0 is the archive notes-1.1.0.kelvo, served
    // at /notes/1.1.0. Several offers can therefore share one server.
    const auto path = "/" + id + "/" + latest;
    server.route(path, {http_response(200, testing::read_whole(archive))});
    return {id, "Name of " + id, id, installed, latest, server.url(path), digest};
  }
  void register_records(const std::vector<std::tuple<std::string, std::string, bool>>& records) {
    std::vector<extension_lifecycle::RecordPtr> all;
    for (const auto& [id, version, built_in] : records) {
      auto record = std::make_shared<extension_discovery::ExtensionRecord>();
      record->manifest.id = id;
      record->manifest.version = version;
      record->is_built_in = built_in;
      // The id itself carries the flag: a record is enabled unless it is called "disabled".
      record->enabled = id != "disabled";
      all.push_back(record);
    }
    // Replaces the whole list, so a second call drops the records of the first. The registry state
    // has to be managed by the app already, as the pointer is used unchecked.
    app.try_get<ExtensionRegistryState>()->replace_all(all);
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    // Keeps the order of the events and mixes the extensions together, so a test that runs several
    // updates has to read it after the first one.
    for (const auto& progress : events_named("extension_update_progress"))
      out.push_back(progress["status"]);
    return out;
  }
  std::string live_view(const std::string& id) {
    // The page text holds the package version, for example <html>1.1.0</html>, which makes it
    // enough to tell which version is live.
    return testing::read_whole(extensions() / id / "view.html");
  }
  bool no_staging_left() { return testing::entries_starting(extensions(), ".update-").empty(); }
};

TEST_F(UpdateTest, StagedUpdateGoesThroughEveryStage) {
  auto offer = prepare("notes", "1.0.0", "1.1.0");
  EXPECT_EQ(error_of(run(update_extension(app, offer))), "");
  EXPECT_EQ(live_view("notes"), "<html>1.1.0</html>");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"downloading", "verifying", "extracting",
                                                  "swapping", "complete"}));
  const auto first = events_named("extension_update_progress").front();
  // The whole payload is compared, so an added or renamed key fails here as well.
  EXPECT_EQ(first, (kelvo::Json{{"status", "downloading"},
                                {"extensionId", "notes"},
                                {"extensionName", "Name of notes"}}));
  EXPECT_EQ(events_named("extensions_updated").size(), 1u);
  EXPECT_TRUE(no_staging_left());
}

// Each copy of one good offer breaks a single rule, and the checks at the end show that all four
// were turned down before an event, a request or a staging directory came about.
TEST_F(UpdateTest, RefusalsBeforeAnyDownload) {
  auto offer = prepare("notes", "1.0.0", "1.1.0");
  auto builtin = offer;
  // No directory of this id exists under the extensions root, so the update fails on the file
  // system, and it must not create the directory either.
  builtin.extension_id = "calculator";
  EXPECT_TRUE(error_of(run(update_extension(app, builtin))).starts_with("IO error: "));
  EXPECT_FALSE(fs::exists(extensions() / "calculator"));

  fs::create_directories(dir / "elsewhere");
  // The link leads to a well-formed package, so the refusal comes from the link leaving the
  // extension root and not from bad content.
  testing::write_tree(dir / "elsewhere", testing::package_files("linked", "1.0.0"));
  fs::create_directory_symlink(dir / "elsewhere", extensions() / "linked");
  auto linked = offer;
  linked.extension_id = "linked";
  EXPECT_EQ(error_of(run(update_extension(app, linked))),
            "Validation error: Update target must be a directory inside the extension root");

  auto stale = offer;
  // The installed version is 1.0.0. An offer that was made for 0.9.0 no longer describes it,
  // although 1.1.0 would still be newer.
  stale.current_version = "0.9.0";
  EXPECT_EQ(error_of(run(update_extension(app, stale))),
            "Validation error: Update must upgrade the installed version");

  auto host = offer;
  host.extension_id = "kelvo";
  EXPECT_EQ(error_of(run(update_extension(app, host))),
            "Validation error: Extension ID 'kelvo' is reserved for the application itself");

  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(no_staging_left());
}

TEST_F(UpdateTest, PackageRefusalsKeepTheInstalledVersion) {
  // The offer says 1.1.0 and the archive holds 1.2.0. The digest fits the archive, so the
  // difference shows up once the manifest has been extracted.
  auto mismatch = prepare("a", "1.0.0", "1.1.0", testing::package_files("a", "1.2.0"));
  EXPECT_EQ(error_of(run(update_extension(app, mismatch))),
            "Validation error: Update package ID/version does not match the requested update");
  // Stops before "swapping", so the live directory was not touched. No "failed" follows either: a
  // single update reports its failure through the returned error. This must be read before the
  // next update adds its own events.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"downloading", "verifying", "extracting"}));
  EXPECT_EQ(live_view("a"), "<html>1.0.0</html>");

  // The extra text is spliced into the manifest, so the package differs from a good one in its
  // platform list alone.
  auto platform =
      prepare("b", "1.0.0", "1.1.0",
              testing::package_files("b", "1.1.0", R"(, "platforms": ["windows", "linux"])"));
  EXPECT_EQ(
      error_of(run(update_extension(app, platform))),
      "Validation error: Updated extension does not support macos (supported: windows, linux)");
  EXPECT_EQ(live_view("b"), "<html>1.0.0</html>");

  auto sdk = prepare("c", "1.0.0", "1.1.0",
                     testing::package_files("c", "1.1.0", R"(, "kelvoSdk": ">=99.0.0")"));
  EXPECT_EQ(error_of(run(update_extension(app, sdk))), "") << "an SDK mismatch still updates";

  auto bad_digest = prepare("d", "1.0.0", "1.1.0");
  // Well formed, with the prefix and 64 hex digits, so it gets past any check of the format and
  // fails on the comparison.
  bad_digest.checksum = "sha256:" + std::string(64, '0');
  EXPECT_TRUE(error_of(run(update_extension(app, bad_digest)))
                  .starts_with("Validation error: Checksum mismatch!"));
  EXPECT_EQ(live_view("d"), "<html>1.0.0</html>");
  EXPECT_TRUE(no_staging_left());
}

TEST_F(UpdateTest, ListAppliesEachOfferInOrder) {
  auto a = prepare("a", "1.0.0", "1.1.0");
  auto b = prepare("b", "1.0.0", "1.1.0");
  // Cuts off the 7 characters of "sha256:", which leaves a bare digest that is refused.
  b.checksum = b.checksum.substr(7);
  auto c = prepare("c", "1.0.0", "1.1.0");
  // The offer for "a" comes twice. The first run brings it to 1.1.0, so the second, still made for
  // 1.0.0, has nothing to upgrade. The failure of "b" in between must not stop "c".
  auto outcomes = run(update_all(app, {a, b, c, a}));
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].first, "a");
  EXPECT_TRUE(outcomes[0].second);
  EXPECT_EQ(outcomes[1].first, "b");
  EXPECT_TRUE(error_of(outcomes[1].second).starts_with("Validation error: "));
  EXPECT_TRUE(outcomes[2].second);
  EXPECT_EQ(error_of(outcomes[3].second),
            "Validation error: Update must upgrade the installed version");
  EXPECT_EQ(live_view("a"), "<html>1.1.0</html>");
  EXPECT_EQ(live_view("b"), "<html>1.0.0</html>");
  EXPECT_EQ(live_view("c"), "<html>1.1.0</html>");
  std::vector<std::string> failed;
  for (const auto& progress : events_named("extension_update_progress"))
    if (progress["status"] == "failed") failed.push_back(progress["extensionId"]);
  // The list run adds a "failed" event for each refused offer, in list order: "b", then the
  // repeated "a".
  EXPECT_EQ(failed, (std::vector<std::string>{"b", "a"}));
  // One for each update that succeeded, "a" and "c"; the two failures add none.
  EXPECT_EQ(events_named("extensions_updated").size(), 2u);
}

TEST_F(UpdateTest, CheckPostsInstalledVersionsAndScreensTheOffers) {
  register_records(
      {{"a", "1.0.0", false}, {"disabled", "2.0.0", false}, {"calculator", "1.0.0", true}});
  const std::string checksum = "sha256:" + std::string(64, 'b');
  const kelvo::Json valid = {{"extensionId", "a"},
                             {"name", "A"},
                             {"slug", "a"},
                             {"currentVersion", "1.0.0"},
                             {"latestVersion", "1.1.0"},
                             {"downloadUrl", "https://s/p"},
                             {"checksum", checksum}};
  // Both bad offers are copies of the valid one with a single field changed: an id that was not
  // asked about, and a checksum of another kind. Each is dropped without failing the whole check.
  auto unrequested = valid;
  unrequested["extensionId"] = "ghost";
  auto bad_checksum = valid;
  bad_checksum["checksum"] = "md5:1";
  server.route(
      "/api/extensions/check-updates",
      {http_response(200, kelvo::Json{{"updates", {valid, unrequested, bad_checksum}}}.dump())});
  // The trailing slashes must be trimmed before the path is joined, or the target compared below
  // would start with several.
  auto offers = run(check_for_updates(app, server.url("///")));
  ASSERT_TRUE(offers) << offers.error().message();
  ASSERT_EQ(offers->size(), 1u);
  EXPECT_EQ(kelvo::Json(offers->front()), valid);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/extensions/check-updates");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  auto sent = kelvo::Json::parse(requests[0].body)["extensions"];
  // The order of the extensions in the request is not part of the contract, so both sides are
  // compared sorted.
  std::sort(sent.begin(), sent.end());
  // The disabled extension is asked about like an enabled one, while the built-in calculator is
  // left out.
  EXPECT_EQ(sent, kelvo::Json::parse(
                      R"([{"id":"a","version":"1.0.0"},{"id":"disabled","version":"2.0.0"}])"));
}

TEST_F(UpdateTest, CheckFailures) {
  register_records({{"a", "1.0.0", false}});
  struct Case {
    unsigned status;
    std::string body;
  };
  // In turn: an error status, a success status without a body, JSON without "updates", and text
  // that is not JSON. They all surface as one kind of error.
  for (const auto& c :
       std::vector<Case>{{500, "{}"}, {204, ""}, {200, R"({"other": []})"}, {200, "["}}) {
    server.route("/api/extensions/check-updates", {http_response(c.status, c.body)});
    auto offers = run(check_for_updates(app, server.url("")));
    ASSERT_FALSE(offers) << c.status << c.body;
    EXPECT_TRUE(offers.error().message().starts_with("Network error: "))
        << offers.error().message();
  }
  // Refused for its scheme, as a validation error and not a network error.
  auto insecure = run(check_for_updates(app, "http://store.example"));
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().message(),
            "Validation error: Store requests require HTTPS. Insecure URL: http://store.example");
}

// With nothing to ask about, the answer is an empty success and not an error.
TEST_F(UpdateTest, CheckWithOnlyBuiltInsSendsNothing) {
  register_records({{"calculator", "1.0.0", true}});
  auto offers = run(check_for_updates(app, server.url("")));
  ASSERT_TRUE(offers);
  EXPECT_TRUE(offers->empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateTest, TickFollowsTheAutoUpdateSetting) {
  auto settings = std::make_shared<extension_lifecycle::ExtensionSettings>();
  settings->store = host::JsonStore::open(data_dir / host::kSettingsStoreFile);
  // The job is given the app alone, so this shared object is how later changes to the settings
  // reach it.
  app.manage(settings);
  ManualClock clock;
  host::ManualTimerService timers(clock);
  host::Scheduler scheduler(blocking, timers);
  scheduler.register_job(update_scheduler::make_job(app));
  EXPECT_EQ(scheduler.snapshot(), (std::vector<std::string>{"extension-update-check"}));
  // The first tick is due 60 seconds after registration: 59 pass without one, and one more second
  // brings it. No settings have been stored yet, which counts as switched on.
  timers.advance(std::chrono::seconds(59));
  EXPECT_TRUE(events_named("kelvo:extension-update:tick").empty());
  timers.advance(std::chrono::seconds(1));
  EXPECT_EQ(events_named("kelvo:extension-update:tick"),
            (std::vector<kelvo::Json>{kelvo::Json::object()}));

  struct Case {
    kelvo::Json settings;
    bool ticks;
  };
  // Only the boolean false switches the tick off. The string "false", a missing key and settings
  // that are no object all leave it on.
  const std::vector<Case> cases = {
      {{{"extensions", {{"autoUpdate", false}}}}, false},
      {{{"extensions", {{"autoUpdate", true}}}}, true},
      {{{"extensions", {{"autoUpdate", "false"}}}}, true},
      {{{"extensions", kelvo::Json::object()}}, true},
      {"not an object", true},
  };
  for (const auto& c : cases) {
    settings->store->set(host::kSettingsStoreKey, c.settings);
    // Earlier ticks stay in the record, so each row counts what its own hour added.
    const auto before = events_named("kelvo:extension-update:tick").size();
    timers.advance(std::chrono::seconds(3600));
    EXPECT_EQ(events_named("kelvo:extension-update:tick").size() - before, c.ticks ? 1u : 0u)
        << c.settings.dump();
  }
}

}  // namespace
}  // namespace kelvo::extension_updater
