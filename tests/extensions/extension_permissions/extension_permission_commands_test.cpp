// The permission gate and consent commands on a router of their own, over a
// real "settings.dat" and a real database.

#include <gtest/gtest.h>

#include <fstream>

#include "command_fixture.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/clipboard/capture_manager.h"
#include "kelvo/clipboard/clipboard.h"
#include "kelvo/extension_consent/extension_consent.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/extension_permissions/commands.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/shell/shell.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/schema.h"
#include "kelvo/storage/shell.h"
#include "no_coroutines.h"
#include "temp_directory.h"

namespace kelvo::extension_permissions {
namespace {

using json = kelvo::Json;

// Runs the consent and permission commands against a real settings store, database, registry and
// event bus, so a test can call them by name and then look at what they changed. The constructor
// hands those objects to `state`, where the commands find them, and the fixture keeps pointers to
// most of the same objects. Tests act through `ok`, `fails` and `invoke`, then read `permissions`,
// `trusted()` or `events`. Two extensions are known from the start, and any other id takes the
// path for extensions without a manifest record.
class ExtensionPermissionCommandsTest : public testing::CommandFixture {
 protected:
  ExtensionPermissionCommandsTest() {
    router.add(extension_permissions::kExtensionPermissionCommands);
    auto settings = std::make_shared<extension_lifecycle::ExtensionSettings>();
    // The file sits in the test's own temporary directory, so no consent carries over between
    // tests. CorruptSettingsAreReportedNotLost overwrites this same path and reloads this same
    // store.
    settings->store = host::JsonStore::open(dir.path() / "settings.dat");
    state.manage(settings);
    state.manage(known);
    state.manage(permissions);
    state.manage(
        std::make_shared<extension_consent::ConsentClock>(extension_consent::ConsentClock{clock}));
    auto store = storage::DataStore::initialize(dir.path()).value();
    {
      // The table of trusted binaries has to exist before a consent command seeds it or
      // `trusted()` reads it. The inner block ends the connection's life as soon as the table is
      // there.
      auto connection = store.conn().value();
      EXPECT_TRUE(storage::shell::init_table(*connection).has_value());
    }
    data_store = std::make_shared<storage::DataStore>(store);
    state.manage(data_store);
    state.manage(bus);
    // Collects what the "main" window receives, in order of arrival, so tests can check both the
    // number of events and their sequence. The callback captures `this`, so the fixture has to
    // outlive any publishing.
    subscription =
        bus->subscribe_window("main", [this](const std::string& event, const json& payload) {
          events.push_back({{"event", event}, {"payload", payload}});
        });
    // The shell's trust, which consent seeds and revocation clears.
    shell::install(state, env);
    // "notes-plus" needs consent before it can be registered, while "builtin" carries the built-in
    // flag and does not. Ids left out here, such as "stranger" or "runner", make the commands work
    // from the lists in the call itself.
    known->replace_all(
        {manifest_record("notes-plus", {"network", "files:read"}, {{"files:read", {"~/Notes/**"}}}),
         manifest_record("builtin", {"ai"}, json::object(), true)});
  }

  // Fills just the fields the commands report or compare. The fixed "node" runtime is what shows
  // up as `declaredRuntimes` in the consent status.
  static extension_lifecycle::RecordPtr manifest_record(std::string id,
                                                        std::vector<std::string> permissions,
                                                        json args, bool built_in = false) {
    auto record = std::make_shared<extension_discovery::ExtensionRecord>();
    record->manifest.id = std::move(id);
    record->manifest.permissions = std::move(permissions);
    record->manifest.permission_args = std::move(args);
    record->manifest.runtimes = std::vector<std::string>{"node"};
    record->is_built_in = built_in;
    return record;
  }

  // The detail of a refusal.
  std::string fails(const std::string& command, json args) {
    const json error = refused(command, std::move(args));
    // An error without a `developerDetail` comes back as its whole JSON text, so a failed
    // comparison shows what arrived instead.
    return error.value("developerDetail", error.dump());
  }
  // Reads the stored binaries straight from the database and not through a command, so it shows
  // what consent and revocation really left there. The result stays in the named `listed` because
  // the loop walks a value held inside it.
  std::vector<std::string> trusted(const std::string& extension_id) {
    auto connection = data_store->conn().value();
    std::vector<std::string> out;
    const auto listed = storage::shell::list_trusted(*connection, extension_id);
    for (const auto& binary : listed.value()) out.push_back(binary.binary_path);
    return out;
  }

  testing::TempDir dir;
  // No test moves this clock, so a consent is stamped with its starting time, which a test can
  // state exactly.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  const host::AppPaths paths;
  const std::map<std::string, std::string> variables;
  testing::NoCoroutines coroutines;
  // Members are initialised in the order they are declared, so the paths, variables, clock and
  // coroutines used here must stay above this line.
  const host::InstallEnv env{paths, variables, clock, executor, executor, coroutines};
  std::shared_ptr<extension_lifecycle::ExtensionRegistryState> known =
      std::make_shared<extension_lifecycle::ExtensionRegistryState>();
  std::shared_ptr<ExtensionPermissionRegistry> permissions =
      std::make_shared<ExtensionPermissionRegistry>();
  std::shared_ptr<storage::DataStore> data_store;
  std::shared_ptr<host::EventBus> bus = std::make_shared<host::EventBus>();
  host::EventSubscription subscription;
  // Grows for the whole test. A test that counts the events of a later step clears it first.
  std::vector<json> events;
};

// Takes one extension through its whole life: unregistered, consent needed, registration withheld,
// consented, registered, revoked. The steps share state, so they cannot be reordered.
TEST_F(ExtensionPermissionCommandsTest, ConsentThenRegistrationThenGate) {
  const json gate = {{"extensionId", "notes-plus"}, {"callType", "kelvo:api:network:fetch"}};
  EXPECT_EQ(ok("check_extension_permission", gate)["reason"],
            "Extension \"notes-plus\" is not registered in the permission registry.");

  auto status = ok("check_extension_consent", {{"extensionId", "notes-plus"}});
  // Compared as text, so the key order and the explicit null for `consented` count as well. The
  // declared values come from the record the fixture put in `known`.
  EXPECT_EQ(
      status.dump(),
      R"({"needsConsent":true,"declaredPermissions":["network","files:read"],"declaredArgs":{"files:read":["~/Notes/**"]},"consented":null,"declaredRuntimes":["node"]})");
  // This check fails for an id that is not in `known`, whereas revoking accepts one, as the
  // "never" case further down shows.
  EXPECT_EQ(fails("check_extension_consent", {{"extensionId", "nope"}}),
            "Not found: Extension not found: nope");

  // Without consent registration is withheld, and the call's own lists are
  // not used for a known extension.
  const json register_call = {
      {"extensionId", "notes-plus"}, {"permissions", json::array()}, {"permissionArgs", nullptr}};
  // A withheld registration is a successful reply, not an error, so a caller has to read
  // `registered` to learn that nothing was granted.
  EXPECT_EQ(ok("register_extension_permissions", register_call),
            json::parse(R"({"registered":false,"needsConsent":true})"));

  // Consent to less than the manifest declares still records the manifest's declaration.
  ASSERT_TRUE(
      invoke("set_extension_consent", {{"extensionId", "notes-plus"}, {"permissions", {"network"}}})
          .ok);
  // The single event is from the consent just given: the checks and the withheld registration
  // before it announced nothing.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0],
      json::parse(R"({"event":"kelvo:consent-changed","payload":{"extensionId":"notes-plus"}})"));
  status = ok("check_extension_consent", {{"extensionId", "notes-plus"}});
  // Had just "network" been stored, the manifest's "files:read" would go beyond the record and
  // consent would still be needed.
  EXPECT_EQ(status["needsConsent"], false);
  EXPECT_EQ(status["consented"]["consentedAt"], 1'700'000'000'000u);

  // The same call that was withheld before, still with an empty permission list and null
  // arguments. The grants checked below can therefore only come from the manifest.
  EXPECT_EQ(ok("register_extension_permissions", register_call),
            json::parse(R"({"registered":true,"needsConsent":false})"));
  EXPECT_EQ(ok("check_extension_permission", gate), json::parse(R"({"allowed":true})"));
  EXPECT_EQ(*permissions->args_for("notes-plus", "files:read"), json({"~/Notes/**"}));

  // Revoking unregisters and says so.
  ASSERT_TRUE(invoke("revoke_extension_consent", {{"extensionId", "notes-plus"}}).ok);
  // Revocation reaches the live registry at once, without another registration call. `check` says
  // "core permission registry" where the gate command at the top says "permission registry", and
  // both wordings are pinned.
  EXPECT_EQ(permissions->check(std::string("notes-plus"), "network").error().text(),
            "Extension \"notes-plus\" is not registered in the core permission registry.");
  EXPECT_EQ(ok("check_extension_consent", {{"extensionId", "notes-plus"}})["consented"], nullptr);
  EXPECT_EQ(events.back()["event"], "kelvo:consent-changed");
}

TEST_F(ExtensionPermissionCommandsTest, RegistrationWithoutConsentRecords) {
  // Built in, or nothing declared: no consent needed.
  EXPECT_EQ(ok("register_extension_permissions",
               {{"extensionId", "builtin"}, {"permissions", json::array()}})["registered"],
            true);
  // The call sent an empty list, so "ai" was taken from the built-in extension's manifest.
  EXPECT_TRUE(permissions->check(std::string("builtin"), "ai"));
  EXPECT_EQ(ok("register_extension_permissions",
               {{"extensionId", " loose "}, {"permissions", json::array()}})["registered"],
            true);
  // A refusal that says "requires" means the id is registered but lacks the permission; an
  // unregistered id would get another text. So " loose " was stored with its spaces and not
  // trimmed.
  EXPECT_TRUE(permissions->check(std::string(" loose "), "x").error().text().find("requires") !=
              std::string::npos);

  // An id made of spaces alone counts as empty, although spaces around other text are accepted
  // above.
  EXPECT_EQ(fails("register_extension_permissions",
                  {{"extensionId", "   "}, {"permissions", json::array()}}),
            "Validation error: extension_id cannot be empty");
  // An unknown extension's own declaration is checked before anything is granted.
  EXPECT_EQ(fails("register_extension_permissions",
                  {{"extensionId", "stranger"},
                   {"permissions", {"files:read"}},
                   {"permissionArgs", {{"files:read", {"/etc/../x"}}}}}),
            "Validation error: files:read pattern must not contain '..': '/etc/../x'");
  // A number is refused, while null and a missing `permissionArgs` are both accepted in the calls
  // above.
  EXPECT_EQ(fails("register_extension_permissions",
                  {{"extensionId", "stranger"}, {"permissions", {"a"}}, {"permissionArgs", 3}}),
            "Validation error: permissionArgs must be a JSON object");

  // A declaration wider than the record is withheld and drops an earlier registration.
  permissions->register_permissions("stranger", {"network"}, {});
  // With no manifest known for "stranger", the record holds the call's own list, here just
  // "network".
  ASSERT_TRUE(
      invoke("set_extension_consent", {{"extensionId", "stranger"}, {"permissions", {"network"}}})
          .ok);
  // "ai" is not covered by the recorded consent, so the whole declaration is withheld, including
  // the "network" that was agreed to.
  EXPECT_EQ(ok("register_extension_permissions",
               {{"extensionId", "stranger"}, {"permissions", {"network", "ai"}}})["needsConsent"],
            true);
  // The grant placed directly in the registry above is gone too. Keeping it would leave the
  // extension running on an older declaration.
  EXPECT_FALSE(permissions->check(std::string("stranger"), "network"));
}

TEST_F(ExtensionPermissionCommandsTest, ConsentSeedsAndRevocationClearsShellTrust) {
  const auto program = dir.path() / "tool";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // consent looks for it. No execute bit is set here, and the file is accepted all the same.
  std::ofstream(program) << "#!/bin/sh\n";
  // Just the first of the four entries ends up trusted. The second is a path with no file behind
  // it, the third a bare name that leads to no program and the fourth not a string; each is
  // skipped without failing the consent.
  const json args = {
      {"shell:spawn",
       {program.string(), (dir.path() / "missing").string(), "no-such-program-anywhere", 7}}};
  ASSERT_TRUE(invoke("set_extension_consent", {{"extensionId", "runner"},
                                               {"permissions", {"shell:spawn"}},
                                               {"permissionArgs", args}})
                  .ok);
  EXPECT_EQ(trusted("runner"), std::vector<std::string>{program.string()});

  // Without "shell:spawn" declared, its argument seeds nothing.
  ASSERT_TRUE(invoke("set_extension_consent",
                     {{"extensionId", "other"}, {"permissions", {"ai"}}, {"permissionArgs", args}})
                  .ok);
  // The arguments are the same as for "runner", so the difference comes from the permission list
  // alone.
  EXPECT_TRUE(trusted("other").empty());

  EXPECT_EQ(fails("revoke_extension_consent", {{"extensionId", "  "}}),
            "Validation error: extension_id cannot be empty");
  ASSERT_TRUE(invoke("revoke_extension_consent", {{"extensionId", "runner"}}).ok);
  EXPECT_TRUE(trusted("runner").empty());
  // Revoking an extension without a record still succeeds and announces it.
  events.clear();
  ASSERT_TRUE(invoke("revoke_extension_consent", {{"extensionId", "never"}}).ok);
  // The event goes out even though there was nothing to revoke, so a listener cannot take it as
  // proof that a record existed.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"]["extensionId"], "never");
}

// Capture is shared by its subscribers. Revoking consent takes one of them away, and capture stops
// when none is left.
TEST_F(ExtensionPermissionCommandsTest, RevokingTheLastCaptureConsumerStopsCapture) {
  auto capture = std::make_shared<clipboard::ClipboardCaptureManager>();
  state.manage(capture);
  clipboard::neighbours::install(state, env);
  // `subscribe` is handed the registry, so both grants are put there before the subscriptions are
  // made.
  permissions->register_permissions("a", {"clipboard-history:capture"}, {});
  permissions->register_permissions("b", {"clipboard-history:capture"}, {});
  ASSERT_TRUE(capture->subscribe("a", *permissions, true));
  ASSERT_TRUE(capture->subscribe("b", *permissions, true));

  ASSERT_TRUE(invoke("revoke_extension_consent", {{"extensionId", "a"}}).ok);
  // "b" still holds a subscription, so capture goes on and only the consent change is announced.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "kelvo:consent-changed");

  events.clear();
  ASSERT_TRUE(invoke("revoke_extension_consent", {{"extensionId", "b"}}).ok);
  ASSERT_EQ(events.size(), 2u);
  // The order is part of what is tested: the front end hears that capture has stopped before it
  // hears of the consent change.
  EXPECT_EQ(events[0]["event"], "kelvo:clipboard:capture-state-changed");
  EXPECT_EQ(events[0]["payload"]["transition"], "stop");
  EXPECT_EQ(events[1]["event"], "kelvo:consent-changed");
}

TEST_F(ExtensionPermissionCommandsTest, CorruptSettingsAreReportedNotLost) {
  // The text is valid JSON with a string where an object belongs, so it gets past the parser and
  // reaches the commands' own shape check. The store was opened earlier and needs the reload below
  // to see it.
  std::ofstream(dir.path() / "settings.dat") << R"({"settings":{"extensions":"broken"}})";
  state.try_get<extension_lifecycle::ExtensionSettings>()->store->reload();
  // Both commands that would write refuse here, because writing a fresh object would wipe out
  // whatever the entry held.
  EXPECT_EQ(fails("set_extension_consent", {{"extensionId", "x"}, {"permissions", {"ai"}}}),
            "settings.dat is corrupt: 'extensions' is not a JSON object");
  EXPECT_EQ(fails("revoke_extension_consent", {{"extensionId", "x"}}),
            "settings.dat is corrupt: 'extensions' is not a JSON object");
  // Reading treats it as no record.
  EXPECT_EQ(ok("check_extension_consent", {{"extensionId", "notes-plus"}})["needsConsent"], true);
  // Reads the file itself and not the store, to show that the refused commands left the disk as it
  // was.
  std::ifstream in(dir.path() / "settings.dat");
  EXPECT_EQ(json::parse(in)["settings"]["extensions"], "broken");
}

}  // namespace
}  // namespace kelvo::extension_permissions
