// The registry with its neighbours: discovery with stored flags, the
// disable, enable and uninstall sequences compared as one ordered call log
// against recording neighbours, developer folders, themes and dynamic
// commands through the search index.

#include <gtest/gtest.h>

#include <fstream>

#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/storage/data_store.h"
#include "sqlite_cli.h"
#include "temp_directory.h"

namespace kelvo::extension_lifecycle {
namespace {

using kelvo::testing::read_file;
using kelvo::testing::write_file;

namespace fs = std::filesystem;
using Log = std::vector<std::string>;

// Every neighbour records its call in one log; "shell" fails.
template <class Interface>
struct Recorder : Interface {
  // The fails flag makes a recorder return an error after it has logged the call, so a test can
  // see both that it was reached and that the sequence went on.
  Recorder(Log& log, std::string name, bool fails = false)
      : log(log), name(std::move(name)), fails(fails) {}
  neighbours::Count clear_for_extension(const std::string& id) override {
    // Logging comes before the failure check; otherwise "shell" would be missing from the expected
    // sequences.
    log.push_back(name + " " + id);
    if (fails) return Unexpected(AppError::other("broken"));
    return std::size_t{1};
  }
  // A reference to the test's log, shared by all recorders and the event listener. One shared
  // sequence is what lets a test compare the order of calls across neighbours.
  Log& log;
  std::string name;
  bool fails;
};

// Logs registration with the number of tools, so "tools+ weather 1" also proves that the
// manifest's tool list arrived. Removal is logged as "tools- weather".
struct RecordingTools : neighbours::ToolRegistry {
  explicit RecordingTools(Log& log) : log(log) {}
  Expected<void, AppError> register_tier2(
      const std::string& id, const std::vector<extension_manifest::ManifestTool>& tools) override {
    log.push_back("tools+ " + id + " " + std::to_string(tools.size()));
    return {};
  }
  Expected<void, AppError> unregister_tier2(const std::string& id) override {
    log.push_back("tools- " + id);
    return {};
  }
  Log& log;
};

// "mount" marks a worker being set up and "frames" marks the notice that an extension's frames
// must go. They appear on opposite paths, enabling on one side and disabling or uninstalling on
// the other.
struct RecordingFrames : neighbours::WorkerFrames {
  explicit RecordingFrames(Log& log) : log(log) {}
  void auto_mount_worker(const std::string& id) override { log.push_back("mount " + id); }
  void notify_extension_removed(const std::string& id) override { log.push_back("frames " + id); }
  Log& log;
};

// Separates the three ways tasks are touched: "schedule all" at discovery, "schedule+" on enabling
// and "schedule-" on disabling or uninstalling.
struct RecordingScheduler : neighbours::CommandScheduler {
  explicit RecordingScheduler(Log& log) : log(log) {}
  Expected<void, AppError> start_all_tasks() override {
    log.push_back("schedule all");
    return {};
  }
  Expected<void, AppError> start_tasks_for_extension(const std::string& id) override {
    log.push_back("schedule+ " + id);
    return {};
  }
  Expected<void, AppError> stop_tasks_for_extension(const std::string& id) override {
    log.push_back("schedule- " + id);
    return {};
  }
  // Queries leave no log entry, so the expected sequences hold only calls that change something.
  bool is_active(const std::string&) const override { return false; }
  Log& log;
};

// Reports zero closed sockets. The sequences still continue past it, so a count of zero is not
// treated as a stop.
struct RecordingSockets : neighbours::WebSockets {
  explicit RecordingSockets(Log& log) : log(log) {}
  std::size_t close_all_for_extension(const std::string& id) override {
    log.push_back("sockets " + id);
    return 0;
  }
  Log& log;
};

struct RecordingClipboard : neighbours::ClipboardCapture {
  explicit RecordingClipboard(Log& log) : log(log) {}
  Expected<std::optional<kelvo::Json>, AppError> unsubscribe(const std::string& id) override {
    log.push_back("clipboard " + id);
    // A transition is returned on every call, which makes the caller emit the capture-state event
    // right after this entry, with this object as its payload.
    return std::optional<kelvo::Json>(kelvo::Json{{"transition", "stop"}});
  }
  Log& log;
};

// Dismisses something on every call; nothing is left on display.
struct RecordingFeedback : neighbours::FeedbackChannel {
  explicit RecordingFeedback(Log& log) : log(log) {}
  bool dismiss_for_extension(const std::string& id) override {
    log.push_back("feedback " + id);
    return true;
  }
  // With nothing on display, the "feedback:changed" event that follows a dismissal carries null.
  std::optional<kelvo::Json> current() override { return std::nullopt; }
  Log& log;
};

// Logs the runtime and the consumer name. For an extension declaring "bun", an uninstall produces
// "consumer bun ext:weather".
struct RecordingConsumers : neighbours::RuntimeConsumers {
  explicit RecordingConsumers(Log& log) : log(log) {}
  void remove_consumer(const std::string& runtime, const std::string& consumer) override {
    log.push_back("consumer " + runtime + " " + consumer);
  }
  Log& log;
};

// Holds the states the lifecycle functions look up, without the neighbours. Tests that skip
// add_neighbours therefore also show that discovery, refusals and uninstalls work when no
// neighbour is managed.
class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest() : store_(*storage::DataStore::initialize(dir.path())) {
    auto settings = std::make_shared<ExtensionSettings>();
    settings->store = host::JsonStore::open(dir.path() / "settings.dat");
    // Keeps a handle on the same store object the code under test uses, so store_settings changes
    // what that code reads and not a second copy of the file.
    settings_ = settings->store;
    state.manage(std::move(settings));
    state.manage(std::make_shared<ExtensionRegistryState>());
    state.manage(std::make_shared<ExtensionDirectories>(dir.path(), dir.path() / "resources"));
    state.manage(std::make_shared<dynamic_commands::DynamicCommandRegistry>());
    state.manage(std::make_shared<storage::DataStore>(store_));
    // The index starts without items or favourites, so a dynamic command's id found in it later
    // was put there by the code under test.
    search_ = std::make_shared<search_engine::SearchState>(store_, search_engine::ItemList{},
                                                           search_engine::FavoriteSet{});
    state.manage(search_);
    bus_ = std::make_shared<host::EventBus>();
    state.manage(bus_);
    // Events go into the same log as the neighbours' calls, so a test can pin an event's place
    // between two calls. The payload is written as its JSON text.
    events_ = bus_->subscribe_window("main",
                                     [this](const std::string& event, const kelvo::Json& payload) {
                                       log.push_back("event " + event + " " + payload.dump());
                                     });
  }

  void add_neighbours() {
    using namespace neighbours;
    // The interface is named explicitly so that each recorder is managed as the interface the
    // lifecycle code asks for, not as its own recorder type.
    state.manage<StatusBarItems>(std::make_shared<Recorder<StatusBarItems>>(log, "tray"));
    // The one recorder that fails. The expected logs continue with "timers" after it, so a failing
    // neighbour must not end a teardown.
    state.manage<ShellProcesses>(std::make_shared<Recorder<ShellProcesses>>(log, "shell", true));
    state.manage<OneShotTimers>(std::make_shared<Recorder<OneShotTimers>>(log, "timers"));
    state.manage<FsWatchers>(std::make_shared<Recorder<FsWatchers>>(log, "watchers"));
    state.manage<PowerHolds>(std::make_shared<Recorder<PowerHolds>>(log, "power"));
    state.manage<SystemEventHub>(std::make_shared<Recorder<SystemEventHub>>(log, "system-hub"));
    state.manage<AppEventHub>(std::make_shared<Recorder<AppEventHub>>(log, "app-hub"));
    state.manage<AppIndexEventHub>(std::make_shared<Recorder<AppIndexEventHub>>(log, "index-hub"));
    state.manage<ExtensionStateStore>(
        std::make_shared<Recorder<ExtensionStateStore>>(log, "state"));
    state.manage<ToolRegistry>(std::make_shared<RecordingTools>(log));
    state.manage<WorkerFrames>(std::make_shared<RecordingFrames>(log));
    state.manage<CommandScheduler>(std::make_shared<RecordingScheduler>(log));
    state.manage<WebSockets>(std::make_shared<RecordingSockets>(log));
    state.manage<ClipboardCapture>(std::make_shared<RecordingClipboard>(log));
    state.manage<FeedbackChannel>(std::make_shared<RecordingFeedback>(log));
    state.manage<RuntimeConsumers>(std::make_shared<RecordingConsumers>(log));
  }

  // Writes only the manifest; the worker script it names is not created. The extra text is pasted
  // in after the commands array, so it must be empty or start with a comma. The declared
  // background.main is what lets these extensions register dynamic commands.
  void install_extension(const std::string& id, const std::string& extra = "") {
    write_file(
        dir.path() / "extensions" / id / "manifest.json",
        R"({"id":")" + id + R"(","name":")" + id +
            R"(","version":"1","background":{"main":"w.js"},"commands":[{"id":"a","name":"A","component":"V"},{"id":"b","name":"B","component":"V"}])" +
            extra + "}");
  }

  // Replaces the whole "settings" value and saves it. A failed ASSERT leaves only this helper; the
  // calling test would carry on with the old file.
  void store_settings(const std::string& json) {
    settings_->set("settings", kelvo::Json::parse(json));
    ASSERT_TRUE(settings_->save());
  }

  kelvo::Json stored_extensions() {
    // Opens the file anew, so the result is what was saved and not what the live store holds in
    // memory. A null value means that nothing was stored under "settings" or that it has no
    // "extensions" member.
    auto value = host::JsonStore::open(dir.path() / "settings.dat")->get("settings");
    return value ? value->value("extensions", kelvo::Json()) : kelvo::Json();
  }

  std::vector<std::string> ids(const std::vector<RecordPtr>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r->manifest.id);
    return out;
  }

  // Members are initialised in declaration order, and store_ is built from dir.path(), so dir has
  // to stay ahead of it.
  testing::TempDir dir;
  host::ManagedState state;
  Log log;

 private:
  storage::DataStore store_;
  std::shared_ptr<host::JsonStore> settings_;
  std::shared_ptr<host::EventBus> bus_;
  // The listener writes to log through the captured this pointer. Being declared after log and
  // bus_, the subscription is destroyed before either of them.
  host::EventSubscription events_;

 protected:
  std::shared_ptr<search_engine::SearchState> search_;
};

TEST_F(LifecycleTest, DiscoveryAppliesStoredFlagsAndKeepsOneRecordPerId) {
  install_extension("weather",
                    R"(,"tools":[{"id":"t","name":"T","description":"d","parameters":{}}])");
  install_extension("notes");
  // A developer extension lives outside the extensions folder and is found only through the
  // registered mapping from id to path.
  write_file(dir.path() / "dev" / "manifest.json",
             R"({"id":"alpha","name":"alpha","version":"1","searchable":true})");
  ASSERT_TRUE(register_dev_extension(*state.try_get<ExtensionDirectories>(), "alpha",
                                     (dir.path() / "dev").string()));
  // Three kinds of stored flag: false for a required built-in, false for an ordinary extension,
  // and a value that is not a boolean. Only the second takes effect; "settings" and "weather" come
  // out enabled.
  store_settings(R"({"extensions":{"enabled":{"settings":false,"notes":false,"weather":"off"}}})");
  add_neighbours();

  auto records = discover_extensions(state);
  ASSERT_TRUE(records) << records.error().message();
  // Built-ins first; the installed "notes" replaced the built-in one.
  ASSERT_EQ(records->size(), 27u);
  const auto listed = ids(*records);
  EXPECT_EQ(listed.front(), "agents");
  // The records that are not built in close the list in id order, whether they come from the
  // extensions folder or a developer path. The total is 25 built-ins, less the replaced "notes",
  // plus these three, which makes 27.
  const auto tail = std::vector<std::string>(listed.end() - 3, listed.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"alpha", "notes", "weather"}));
  auto notes = get_extension(state, "notes");
  ASSERT_TRUE(notes);
  EXPECT_FALSE((*notes)->is_built_in);
  EXPECT_FALSE((*notes)->enabled);
  EXPECT_TRUE((*get_extension(state, "settings"))->enabled);
  EXPECT_TRUE((*get_extension(state, "weather"))->enabled);
  // Ids are compared with case, so "Weather" does not find "weather".
  EXPECT_FALSE(get_extension(state, "Weather"));
  // Only "weather" declares tools, so it is the only extension with a tools entry. The general
  // scheduling call comes before the tools are registered.
  EXPECT_EQ(log, (Log{"schedule all", "tools+ weather 1"}));

  // Tools of an extension that is gone are dropped at the next seeding.
  fs::remove_all(dir.path() / "extensions" / "weather");
  // Drops the first discovery's entries so that the next comparison covers the second discovery
  // alone.
  log.clear();
  ASSERT_TRUE(discover_extensions(state));
  EXPECT_EQ(log, (Log{"schedule all", "tools- weather"}));
}

TEST_F(LifecycleTest, DisableTearsDownInOrderAndEnableSetsUp) {
  install_extension("weather",
                    R"(,"tools":[{"id":"t","name":"T","description":"d","parameters":{}}])");
  add_neighbours();
  // Unlike discover_extensions, this fills the registry without calling a recorder or emitting an
  // event. The log is still empty afterwards, so the comparison after the disable needs no
  // clear().
  ASSERT_TRUE(discover_all(state));
  // Goes straight to the registry and past the checks and indexing of replace_dynamic_commands. It
  // only plants a live entry for the disable to drop, which the get_meta check below confirms.
  state.try_get<dynamic_commands::DynamicCommandRegistry>()->replace_for_extension(
      "weather", {{.id = "d", .name = "D"}});

  ASSERT_TRUE(set_extension_enabled(state, "weather", false));
  // The live resources go first, then the enabled-changed event, then the scheduled tasks. The
  // clipboard and feedback events directly follow the calls that caused them, and the sequence
  // runs on after "shell" has failed.
  EXPECT_EQ(
      log,
      (Log{"tray weather", "shell weather", "timers weather", "watchers weather", "sockets weather",
           "tools- weather", "frames weather", "clipboard weather",
           "event kelvo:clipboard:capture-state-changed {\"transition\":\"stop\"}",
           "feedback weather", "event feedback:changed null", "power weather", "system-hub weather",
           "app-hub weather", "index-hub weather",
           "event kelvo:extension-enabled-changed {\"enabled\":false,\"extensionId\":\"weather\"}",
           "schedule- weather"}));
  // Discovery marked the new settings file as past consent grandfathering.
  EXPECT_EQ(stored_extensions(),
            kelvo::Json::parse(
                R"({"enabled":{"weather":false},"consent":{},"consentGrandfathered":true})"));
  // The record stays in the registry after a disable; only its flag changes.
  EXPECT_FALSE((*get_extension(state, "weather"))->enabled);
  const auto names = state.try_get<ExtensionRegistryState>()->enabled_names();
  // The 25 built-ins stay enabled, and "weather", the 26th extension, is gone from the list of
  // names.
  EXPECT_EQ(names->size(), 25u);
  EXPECT_TRUE(std::none_of(names->begin(), names->end(),
                           [](const auto& entry) { return entry.first == "weather"; }));
  EXPECT_FALSE(state.try_get<dynamic_commands::DynamicCommandRegistry>()->get_meta("weather", "d"));

  // Without this, the comparison after enabling would also see the whole teardown.
  log.clear();
  ASSERT_TRUE(set_extension_enabled(state, "weather", true));
  // Enabling registers the tools and mounts the worker before the event announces the change, and
  // starts the tasks last. Neighbours that are only cleared, such as timers or watchers, get no
  // call.
  EXPECT_EQ(
      log,
      (Log{"tools+ weather 1", "mount weather",
           "event kelvo:extension-enabled-changed {\"enabled\":true,\"extensionId\":\"weather\"}",
           "schedule+ weather"}));
}

TEST_F(LifecycleTest, RefusedSwitchesChangeNothing) {
  install_extension("weather");
  ASSERT_TRUE(discover_all(state));
  // Taken after discovery because discovery itself writes to this file. Compared with an earlier
  // snapshot, the refused switches would seem to have changed it.
  const std::string discovered = read_file(dir.path() / "settings.dat");
  auto required = set_extension_enabled(state, "settings", false);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message(),
            "Validation error: Cannot disable required built-in extension: settings");
  auto unknown = set_extension_enabled(state, "nope", false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Not found: Extension not found: nope");
  // Comparing the bytes catches any rewrite that altered the file, even one that left the flags
  // alone.
  EXPECT_EQ(read_file(dir.path() / "settings.dat"), discovered);

  // A stored member that is not an object: an error, the file and the flag as they were.
  store_settings(R"({"theme":"dark","extensions":{"enabled":[1]}})");
  // The stored "enabled" is an array here. The snapshot also holds the unrelated "theme" member,
  // so losing that would show up as well.
  const std::string before = read_file(dir.path() / "settings.dat");
  auto corrupt = set_extension_enabled(state, "weather", false);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().message(), "settings.dat is corrupt: 'enabled' is not a JSON object");
  EXPECT_EQ(read_file(dir.path() / "settings.dat"), before);
  EXPECT_TRUE((*get_extension(state, "weather"))->enabled);
  // No neighbours were added in this test, so the log could hold only events. Being empty, it
  // shows that none of the refused switches announced a change.
  EXPECT_TRUE(log.empty());
}

TEST_F(LifecycleTest, UninstallRemovesFolderSettingsRowsAndLiveState) {
  // The declared runtime gives the uninstall a consumer to release, which is the "consumer bun
  // ext:weather" entry in the expected log.
  install_extension("weather", R"(,"runtimes":["bun"])");
  install_extension("other");
  const auto outside = dir.path() / "outside";
  write_file(outside / "keep.txt", "mine");
  // A link inside the doomed folder that points outside it. Removal must delete the link and not
  // follow it, or keep.txt would be lost.
  fs::create_directory_symlink(outside, dir.path() / "extensions" / "weather" / "link");
  // Both extensions have stored flags, and "weather" also has a consent entry, so the test can
  // tell removing one extension's entries from clearing the whole section.
  store_settings(
      R"({"extensions":{"enabled":{"weather":true,"other":false},"consent":{"weather":{}}}})");
  const auto db = dir.path() / "kelvo_data.db";
  const char* tables[] = {"extension_storage", "extension_cache"};
  for (const char* table : tables) {
    // Each table gets one row per extension. The tables already exist because the fixture's
    // constructor initialised the data store.
    testing::sqlite3_cli(
        db, std::string("INSERT INTO ") + table +
                "(extension_id, key, value) VALUES ('weather','k','v'),('other','k','v');");
  }
  add_neighbours();
  // Again leaves the log empty, so the comparison at the end covers only the uninstall.
  ASSERT_TRUE(discover_all(state));

  ASSERT_TRUE(uninstall_extension(state, "weather"));
  EXPECT_FALSE(fs::exists(dir.path() / "extensions" / "weather"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "mine");
  // "weather" is gone from both enabled and consent, while the flag of "other" survives. The
  // consentGrandfathered member was not in the stored text; discovery added it.
  EXPECT_EQ(stored_extensions(),
            kelvo::Json::parse(
                R"({"enabled":{"other":false},"consent":{},"consentGrandfathered":true})"));
  // After an uninstall the record itself is gone, whereas a disable keeps it with its flag turned
  // off.
  EXPECT_FALSE(get_extension(state, "weather"));
  for (const char* table : tables) {
    // The query has no filter, so a single line reading "other" proves both that the rows of
    // "weather" were deleted and that the neighbour's row was kept.
    EXPECT_EQ(testing::sqlite3_cli(db, std::string("SELECT extension_id FROM ") + table + ";"),
              "other\n")
        << table;
  }
  // The disable's order, with what only an uninstall clears; the queued
  // feedback stays. "extensions_updated" comes once the frames and the
  // extension state are gone too.
  EXPECT_EQ(log, (Log{"schedule- weather", "consumer bun ext:weather", "tray weather",
                      "shell weather", "timers weather", "watchers weather", "sockets weather",
                      "tools- weather", "frames weather", "clipboard weather",
                      "event kelvo:clipboard:capture-state-changed {\"transition\":\"stop\"}",
                      "power weather", "system-hub weather", "app-hub weather", "index-hub weather",
                      "state weather", "event extensions_updated null"}));
  // A second uninstall finds nothing left and still completes.
  EXPECT_TRUE(uninstall_extension(state, "weather"));
  // Neither of the two uninstalls may leave this entry behind in the data directory.
  EXPECT_FALSE(fs::exists(dir.path() / ".uninstalling"));
}

TEST_F(LifecycleTest, UninstallRefusals) {
  ASSERT_TRUE(discover_all(state));
  // No installed extension replaces "notes" here, so the id resolves to the built-in and the
  // uninstall is refused.
  auto builtin = uninstall_extension(state, "notes");
  ASSERT_FALSE(builtin);
  EXPECT_EQ(builtin.error().message(), "Validation error: Cannot uninstall built-in features");
  // An id that would climb out of the extensions folder is turned down by validation. Only the
  // kind of error is pinned, not its wording.
  auto traversal = uninstall_extension(state, "../x");
  ASSERT_FALSE(traversal);
  EXPECT_EQ(traversal.error().variant(), AppError::Variant::Validation);
  // A linked extension folder loses only its link.
  write_file(dir.path() / "real" / "manifest.json", "{}");
  fs::create_directories(dir.path() / "extensions");
  // The link is created after discovery, so the registry has no record of "linked". The uninstall
  // still succeeds, working from the folder entry alone.
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "extensions" / "linked");
  ASSERT_TRUE(uninstall_extension(state, "linked"));
  // symlink_status looks at the link itself. Plain exists would follow it and could report a
  // leftover dangling link as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "extensions" / "linked")));
  EXPECT_TRUE(fs::exists(dir.path() / "real" / "manifest.json"));
}

TEST_F(LifecycleTest, DeveloperRegistrations) {
  const auto& directories = *state.try_get<ExtensionDirectories>();
  // Neither path exists on disk, so registering does not require the folder to be there, and a
  // relative path is stored as given.
  ASSERT_TRUE(register_dev_extension(directories, "a", "rel/path"));
  // Registering the same id again replaces its path, so the map below holds "/other" and not
  // "rel/path".
  ASSERT_TRUE(register_dev_extension(directories, "a", "/other"));
  ASSERT_TRUE(register_dev_extension(directories, ".", "x"));
  EXPECT_EQ(*get_dev_extension_paths(directories),
            (std::map<std::string, std::string>{{".", "x"}, {"a", "/other"}}));
  // The separator and ".." check comes before the slug check: "a/b" and "a..b" get its message,
  // while "a b" passes it and fails as a slug. A single "." passes both and was registered above.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "extension id must not be empty"},
      {"a/b", "extension id must not contain path separators or '..'"},
      {"a..b", "extension id must not contain path separators or '..'"},
      {"a b", "extension id must be a dot/dash/alnum slug"}};
  for (const auto& [id, message] : refused) {
    auto result = register_dev_extension(directories, id, "p");
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error().message(), "Validation error: " + message);
  }
  // The path is checked as well as the id: one that climbs with ".." is refused, though the
  // relative "rel/path" was accepted.
  EXPECT_FALSE(register_dev_extension(directories, "b", "../up"));
  // A file that does not parse reads as empty and is never overwritten.
  write_file(dir.path() / "dev_extensions.json", "[1]");
  // "[1]" is valid JSON but not an object from id to path. Reading gives an empty map without an
  // error, while registering fails, because saving from that empty map would destroy the file's
  // content.
  EXPECT_TRUE(get_dev_extension_paths(directories)->empty());
  EXPECT_FALSE(register_dev_extension(directories, "b", "p"));
  EXPECT_EQ(read_file(dir.path() / "dev_extensions.json"), "[1]");
}

TEST_F(LifecycleTest, ThemesAreReadByCheckedIds) {
  // The folder has no manifest and no discovery has run, so the theme is found through its folder
  // alone. The keys "x" and "y" are there to be left out of the answer.
  write_file(
      dir.path() / "extensions" / "dark" / "theme.json",
      R"({"variables":{"--bg":"#000"},"fonts":[{"family":"Inter","src":"i.woff2","x":1}],"y":2})");
  // A readable theme one level above the extensions folder, exactly where the id ".." would lead.
  // Without it, the refusal below could be mistaken for a missing file.
  write_file(dir.path() / "theme.json", R"({"variables":{}})");
  auto theme = get_theme_definition(state, "dark");
  ASSERT_TRUE(theme) << theme.error().message();
  // The answer is rebuilt from known fields: "x" and "y" disappear, and the absent weight and
  // style are written as null.
  EXPECT_EQ(
      *theme,
      kelvo::Json::parse(
          R"({"variables":{"--bg":"#000"},"fonts":[{"family":"Inter","weight":null,"style":null,"src":"i.woff2"}]})"));
  auto escape = get_theme_definition(state, "..");
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error().variant(), AppError::Variant::Validation);
  auto missing = get_theme_definition(state, "light");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Not found: Extension 'light' not found in registry or app-data dir.");
  // The fonts list may be left out, as in the accepted-looking file one level up, but variables is
  // required, and its absence is reported as a JSON error.
  write_file(dir.path() / "extensions" / "bad" / "theme.json", R"({"fonts":[]})");
  EXPECT_EQ(get_theme_definition(state, "bad").error().message(),
            "JSON error: missing field `variables`");
}

TEST_F(LifecycleTest, DynamicCommandsReachTheIndexAndClearRememberedValues) {
  install_extension("weather");
  install_extension("nowork", "");
  ASSERT_TRUE(discover_all(state));
  using dynamic_commands::RegisteredCommand;
  // The name " B" with a leading space is accepted; only a name that is blank throughout is
  // refused, as checked further down.
  std::vector<RegisteredCommand> list = {{.id = "a", .name = "A"}, {.id = "b", .name = " B"}};
  ASSERT_TRUE(replace_dynamic_commands(state, "weather", list));
  // The index holds a dynamic command under "cmd_", the extension id, "_dyn_" and the command id.
  EXPECT_TRUE(search_->all_ids()->contains("cmd_weather_dyn_b"));
  const auto db = dir.path() / "kelvo_data.db";
  // Remembered argument values are keyed by "dynamic:" plus the command id. Both commands get a
  // row so that the next replacement has one to delete and one to keep.
  testing::sqlite3_cli(
      db,
      "INSERT INTO command_arg_defaults(extension_id, command_id, values_json, updated_at) "
      "VALUES ('weather','dynamic:a','{}',0),('weather','dynamic:b','{}',0);");

  // The valid entry comes first on purpose. If entries were applied one at a time, "c" would reach
  // the index before "a b" was refused.
  std::vector<RegisteredCommand> bad = {{.id = "c", .name = "C"}, {.id = "a b", .name = "X"}};
  auto refused = replace_dynamic_commands(state, "weather", bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Validation error: dynamic command id 'a b': id 'a b' must match /^[a-zA-Z0-9_-]+$/");
  EXPECT_FALSE(replace_dynamic_commands(state, "weather", {{.id = "c", .name = "   "}}));
  // Covers both refusals: the list with one bad id and the command with the blank name each left
  // the index as it was.
  EXPECT_FALSE(search_->all_ids()->contains("cmd_weather_dyn_c"));

  // "a" is missing from the new list, so its index entry and its remembered values go. "b" is in
  // both lists, so its values survive although its name changed from " B" to "B".
  ASSERT_TRUE(replace_dynamic_commands(state, "weather", {{.id = "b", .name = "B"}}));
  EXPECT_FALSE(search_->all_ids()->contains("cmd_weather_dyn_a"));
  EXPECT_EQ(testing::sqlite3_cli(db, "SELECT command_id FROM command_arg_defaults;"),
            "dynamic:b\n");

  auto meta = get_dynamic_command_meta(state, "cmd_weather_dyn_b");
  ASSERT_TRUE(meta);
  EXPECT_EQ(
      *meta,
      kelvo::Json::parse(
          R"({"extensionId":"weather","commandId":"b","commandName":"B","icon":null,"args":[]})"));
  // The id of an ordinary command has no "_dyn_" part, so the answer is null and not an error.
  EXPECT_EQ(*get_dynamic_command_meta(state, "cmd_weather_b"), nullptr);

  // Even an empty list is refused on the built-in route when the extension is an installed one;
  // the check concerns the caller, not the content.
  auto builtin = replace_dynamic_commands_builtin(state, "weather", {});
  ASSERT_FALSE(builtin);
  EXPECT_EQ(builtin.error().message(),
            "Validation error: extension 'weather' is not a built-in feature");
  EXPECT_TRUE(replace_dynamic_commands_builtin(state, "agents", {{.id = "x", .name = "X"}}));
  // "agents" was accepted just above through the built-in route. The ordinary route refuses it
  // because it has no background.main, so the two entry points are not interchangeable.
  auto no_worker = replace_dynamic_commands(state, "agents", {});
  ASSERT_FALSE(no_worker);
  EXPECT_EQ(no_worker.error().message(),
            "Validation error: extension 'agents' does not declare background.main; dynamic "
            "commands must be registered from a worker iframe");
  // An id of only spaces counts as missing and is reported before any lookup of the extension.
  EXPECT_EQ(replace_dynamic_commands(state, " ", {}).error().message(),
            "Validation error: extension_id missing — IPC router should inject it from the "
            "trusted iframe");
}

}  // namespace
}  // namespace kelvo::extension_lifecycle
