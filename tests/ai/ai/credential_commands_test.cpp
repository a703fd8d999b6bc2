// The four credential commands through IPC as the front end calls them, on the
// test application's real database and settings store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "file_text.h"
#include "kelvo/base/json.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/app_paths_lookup.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/key_store_fake.h"
#include "kelvo/storage/data_store.h"
#include "temp_dir.h"
#include "test_app.h"

namespace kelvo::ai {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = kelvo::Json;
using kelvo::testing::TestApp;
using testing::read_text;
using testing::write_text;

// Two applications given the same root share their files, which is how a restart is played. With
// start false the caller can attach to a page first and start the application itself.
kelvo::testing::TestAppOptions under(const std::filesystem::path& root, bool start = true) {
  kelvo::testing::TestAppOptions options;
  options.root = root;
  options.start = start;
  return options;
}

// The three target kinds name their subject under different keys: "id" for a provider, "engine"
// for a web search and "reader" for a web reader.
Json provider(const std::string& id) { return {{"type", "provider"}, {"id", id}}; }
Json engine(const std::string& id) { return {{"type", "webSearch"}, {"engine", id}}; }
Json reader(const std::string& id) { return {{"type", "webReader"}, {"reader", id}}; }
Json save_args(Json target, const std::string& secret) {
  return {{"target", std::move(target)}, {"secret", secret}};
}

// "<kind>: <text>" of an error object, or the JSON string a router refusal is.
std::string refusal(const Json& error) {
  // A call turned away before its command runs yields a bare string, while a command's own error
  // is an object. Bringing both to one text lets the tests compare either.
  if (error.is_string()) return error.get<std::string>();
  return error["kind"].get<std::string>() + ": " + error["developerDetail"].get<std::string>();
}

// Writes through the running application's own store, so the next status call sees the change. A
// failed assertion here leaves this helper but not the calling test.
void set_settings(TestApp& app, const Json& settings) {
  auto store = app.app().state().try_get<host::StorePlugin>()->store(host::kSettingsStoreFile);
  ASSERT_TRUE(store);
  (*store)->set(host::kSettingsStoreKey, settings);
}

Json states(std::initializer_list<std::pair<const char*, const char*>> entries) {
  Json out = Json::object();
  for (const auto& [id, state] : entries) out[id] = state;
  return out;
}

// The engines that take a key are listed even when none is stored, unlike providers and readers,
// whose maps start out empty.
const Json kNoEngineKeys =
    states({{"brave", "notConfigured"}, {"serply", "notConfigured"}, {"tavily", "notConfigured"}});

// The rows run in order on one application, and later rows build on what earlier ones stored.
TEST(CredentialCommandsTest, SaveResolveDeleteAndTheirRefusals) {
  TestApp app;
  struct Case {
    std::string command;
    Json args;
    // For a resolve, null means that no key is stored, which is not an error. For a delete, the
    // boolean tells whether there was a key to remove: brave gives false, then true once saved,
    // then false again.
    Json reply;           // when it succeeds
    std::string refused;  // else
  };
  const std::string invalid = "validation_failure: Validation error: ";
  // Secrets are trimmed before they are stored, so " \t sk-open \n" comes back as "sk-open". An
  // extension ID needs exactly two parts after "ext:", which is why both "ext:my-ext" and
  // "ext:a:b:c" are refused. An empty provider ID is accepted. The row with a blank secret for
  // "ext:bad" reports the secret and not the ID, so the secret is checked first.
  const Case cases[] = {
      {"ai_resolve_provider_credential", {{"providerId", "openai"}}, nullptr, ""},
      {"ai_save_credential", save_args(provider("openai"), " \t sk-open \n"), nullptr, ""},
      {"ai_resolve_provider_credential", {{"providerId", "openai"}}, "sk-open", ""},
      {"ai_save_credential", save_args(provider("ext:my-ext:claude"), "sk-ext"), nullptr, ""},
      {"ai_save_credential", save_args(provider(""), "sk-empty-id"), nullptr, ""},
      {"ai_resolve_provider_credential", {{"providerId", ""}}, "sk-empty-id", ""},
      {"ai_save_credential", save_args(engine("ext:x:search"), "ek"), nullptr, ""},
      {"ai_save_credential", save_args(reader("ext:x:page"), "rk"), nullptr, ""},
      {"ai_save_credential", save_args(provider("ext:bad"), "   "), nullptr,
       invalid + "Credential secret cannot be empty"},
      {"ai_save_credential", save_args(provider("ext:my-ext"), "k"), nullptr,
       invalid + "Invalid extension provider ID 'ext:my-ext'"},
      {"ai_resolve_provider_credential",
       {{"providerId", "ext:a:b:c"}},
       nullptr,
       invalid + "Invalid extension provider ID 'ext:a:b:c'"},
      {"ai_save_credential", save_args(engine("duckduckgo"), "k"), nullptr,
       invalid + "Web search engine 'duckduckgo' does not use an API key"},
      {"ai_delete_credential",
       {{"target", engine("duckduckgo")}},
       nullptr,
       invalid + "Web search engine 'duckduckgo' does not use an API key"},
      {"ai_save_credential", save_args(engine("ext:x:"), "k"), nullptr,
       invalid + "Web search engine 'ext:x:' does not use an API key"},
      {"ai_save_credential", save_args(reader("builtin"), "k"), nullptr,
       invalid + "Invalid extension web reader ID 'builtin'"},
      {"ai_delete_credential", {{"target", engine("brave")}}, false, ""},
      {"ai_save_credential", save_args(engine("brave"), "bk"), nullptr, ""},
      {"ai_delete_credential", {{"target", engine("brave")}}, true, ""},
      {"ai_delete_credential", {{"target", engine("brave")}}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto reply = app.invoke("main", c.command, c.args);
    // An empty refusal text marks a row that must succeed; its reply is then compared, null
    // included.
    if (c.refused.empty()) {
      ASSERT_TRUE(reply) << reply.error().dump();
      EXPECT_EQ(*reply, c.reply);
    } else {
      ASSERT_FALSE(reply) << reply->dump();
      EXPECT_EQ(refusal(reply.error()), c.refused);
    }
  }
  // Refused saves leave no trace here. Brave was saved and deleted again and so reads
  // "notConfigured", while the empty provider ID appears as a key of its own.
  EXPECT_EQ(app.ok("ai_get_credential_status"),
            (Json{{"providers", states({{"", "configured"},
                                        {"ext:my-ext:claude", "configured"},
                                        {"openai", "configured"}})},
                  {"webSearch", states({{"brave", "notConfigured"},
                                        {"ext:x:search", "configured"},
                                        {"serply", "notConfigured"},
                                        {"tavily", "notConfigured"}})},
                  {"webReader", states({{"ext:x:page", "configured"}})}}));
}

TEST(CredentialCommandsTest, MalformedTargetsAreRefusedBeforeTheCommandRuns) {
  TestApp app;
  // In turn: no type, an unknown type, a reader target without its reader, and a plain string in
  // place of an object.
  for (const auto& target : {Json{{"id", "openai"}}, Json{{"type", "other"}, {"id", "x"}},
                             Json{{"type", "webReader"}}, Json("provider")}) {
    SCOPED_TRACE(target.dump());
    EXPECT_THAT(refusal(app.refused("ai_delete_credential", {{"target", target}})),
                HasSubstr("invalid args"));
  }
  // The target is valid here, so the refusal has to name the missing secret.
  EXPECT_THAT(refusal(app.refused("ai_save_credential", {{"target", provider("openai")}})),
              HasSubstr("secret"));
}

TEST(CredentialCommandsTest, StatusListsTheSettingsProvidersBesideTheStoredKeys) {
  TestApp app;
  const Json empty_status = {
      {"providers", Json::object()}, {"webSearch", kNoEngineKeys}, {"webReader", Json::object()}};
  EXPECT_EQ(app.ok("ai_get_credential_status"), empty_status);  // no settings file at all
  // A value of the wrong shape counts as no providers at all; the status call must not fail
  // because of it.
  set_settings(app, Json{{"ai", "not an object"}});
  EXPECT_EQ(app.ok("ai_get_credential_status"), empty_status);

  // Providers named in the settings are listed even before they have a key.
  set_settings(app, Json::parse(R"({"ai":{"providers":{"openai":{},"anthropic":{}}}})"));
  EXPECT_EQ(
      app.ok("ai_get_credential_status"),
      (Json{{"providers", states({{"anthropic", "notConfigured"}, {"openai", "notConfigured"}})},
            {"webSearch", kNoEngineKeys},
            {"webReader", Json::object()}}));

  app.ok("ai_save_credential", save_args(provider("openai"), "sk"));
  // This provider has a key but no entry in the settings. The status joins both sources, so it
  // still shows up as configured and its key does not go unnoticed.
  app.ok("ai_save_credential", save_args(provider("gone"), "sk-gone"));
  EXPECT_EQ(
      app.ok("ai_get_credential_status")["providers"],
      states({{"anthropic", "notConfigured"}, {"gone", "configured"}, {"openai", "configured"}}));
}

TEST(CredentialCommandsTest, AReplacedDataKeyAsksForEveryKeyAgainUntilItIsSaved) {
  // Declared outside the inner block so that the folder outlives the first application and the
  // second finds its database.
  storage::testing::TempDir root;
  {
    // Has to be gone before the second application opens the same files, hence the block around
    // it.
    TestApp first(under(root.path()));
    first.ok("ai_save_credential", save_args(provider("openai"), "sk-old"));
    first.ok("ai_save_credential", save_args(engine("brave"), "bk-old"));
  }
  TestApp app(under(root.path()));  // a new, empty key store
  // The stored entries are still there but cannot be decrypted with the new data key. They read
  // "needsReentry", which sets them apart from "notConfigured", where nothing was ever stored.
  EXPECT_EQ(app.ok("ai_get_credential_status"),
            (Json{{"providers", states({{"openai", "needsReentry"}})},
                  {"webSearch", states({{"brave", "needsReentry"},
                                        {"serply", "notConfigured"},
                                        {"tavily", "notConfigured"}})},
                  {"webReader", Json::object()}}));
  // An unreadable key is an error and not null, so the caller cannot mistake it for a key that was
  // never entered.
  EXPECT_EQ(refusal(app.refused("ai_resolve_provider_credential", {{"providerId", "openai"}})),
            "validation_failure: Validation error: API key for provider 'openai' cannot be "
            "decrypted.");

  // Saving replaces the unreadable entry under the new data key, so a single save is enough to
  // make this provider usable again.
  app.ok("ai_save_credential", save_args(provider("openai"), "sk-new"));
  EXPECT_EQ(app.ok("ai_get_credential_status")["providers"], states({{"openai", "configured"}}));
  EXPECT_EQ(app.ok("ai_resolve_provider_credential", {{"providerId", "openai"}}), "sk-new");
}

TEST(CredentialCommandsTest, ExtensionPagesReachNoCredentialCommand) {
  TestApp app;
  app.ok("ai_save_credential", save_args(provider("openai"), "sk-front-end"));
  // The calls below come from the "main" window but with this page address, so it is the page's
  // origin that decides and not the window's name.
  const std::string page = "kelvo-extension://weather/index.html";
  const std::pair<std::string, Json> calls[] = {
      {"ai_resolve_provider_credential", {{"providerId", "openai"}}},
      {"ai_save_credential", save_args(provider("openai"), "sk-extension")},
      {"ai_delete_credential", {{"target", provider("openai")}}},
      {"ai_get_credential_status", Json::object()},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    auto reply = app.invoke_from("main", page, command, args);
    ASSERT_FALSE(reply) << reply->dump();
    EXPECT_EQ(refusal(reply.error()), "Command " + command + " not allowed by ACL");
  }
  // The refused save and delete must have changed nothing: the key is still the one from the front
  // end.
  EXPECT_EQ(app.ok("ai_resolve_provider_credential", {{"providerId", "openai"}}), "sk-front-end");
}

// The key itself shows only in the resolve reply: nowhere in the log file, the
// pages' events or an error, through start-up and failing calls alike.
TEST(CredentialCommandsTest, AKeyNeverReachesTheLogEventsOrErrors) {
  const std::string marker = "sk-test-MARKER-123";
  storage::testing::TempDir root;
  const auto data_dir = host::app_paths_under(root.path()).data_dir;
  std::filesystem::create_directories(data_dir);
  // Plants the marker in two old places before the application first starts: a provider's settings
  // and the web search's. The stream is a temporary, so the file is complete and closed before
  // start-up reads it.
  std::ofstream(data_dir / host::kSettingsStoreFile)
      << Json{{"settings",
               {{"ai",
                 {{"providers", {{"anthropic", {{"apiKey", marker}}}}},
                  {"webSearch", {{"engine", "duckduckgo"}, {"apiKey", marker}}}}}}}}
             .dump();
  TestApp app(under(root.path(), /*start=*/false));
  // Taken before the start so that events sent during start-up are recorded too.
  auto& page = app.page("main");
  ASSERT_TRUE(app.start());

  std::vector<Json> replies;
  // Keeps whatever comes back, reply or error, for the search below. It does not check success,
  // since several of the calls are meant to fail.
  const auto call = [&](const std::string& command, const Json& args) {
    auto reply = app.invoke("main", command, args);
    replies.push_back(reply ? *reply : reply.error());
  };
  call("ai_save_credential", save_args(provider("openai"), marker));
  call("ai_save_credential", save_args(provider("ext:bad"), marker));
  call("ai_save_credential", save_args(engine("duckduckgo"), marker));
  call("ai_save_credential", save_args(reader("builtin"), marker));
  // This target and the secret in an array below fail while the arguments are read, a stage whose
  // message could easily quote the offending value.
  call("ai_save_credential", save_args(Json{{"type", "nothing"}}, marker));
  call("ai_save_credential", {{"target", provider("openai")}, {"secret", Json::array({marker})}});
  call("ai_get_credential_status", Json::object());
  // The two resolves do not go through call, because their replies hold the marker by design. This
  // one also shows that the key found in the settings was moved into the credential store at
  // start-up.
  EXPECT_EQ(app.ok("ai_resolve_provider_credential", {{"providerId", "anthropic"}}), marker);
  EXPECT_EQ(app.ok("ai_resolve_provider_credential", {{"providerId", "openai"}}), marker);
  // Comes before the log and the events are read, so that work still queued by the calls is
  // covered as well.
  app.pump();

  const auto log = read_text(data_dir / "logs" / "kelvo.log");
  // The web-search key is discarded and not moved, since duckduckgo takes none. Finding this line
  // also proves that the right log was read, without which the absence check below would mean
  // little.
  EXPECT_THAT(log, HasSubstr("[ai::migration] Discarding legacy web-search API key"));
  EXPECT_THAT(log, Not(HasSubstr(marker)));
  for (const auto& event : page.events()) EXPECT_THAT(event.payload.dump(), Not(HasSubstr(marker)));
  for (const auto& reply : replies) EXPECT_THAT(reply.dump(), Not(HasSubstr(marker)));
  // Start-up has to clean the settings file itself, where the marker stood twice.
  EXPECT_THAT(read_text(data_dir / host::kSettingsStoreFile), Not(HasSubstr(marker)));
}

// The declarations the front end's bindings come from take what the commands
// really read and write, checked by the TypeScript compiler.
TEST(CredentialCommandsTest, TheExportedDeclarationsTypeTheWireValues) {
  TestApp app;
  // Saved so that the status below has entries under providers and web readers; empty maps would
  // tell the compiler nothing about their values.
  app.ok("ai_save_credential", save_args(provider("openai"), "sk"));
  app.ok("ai_save_credential", save_args(reader("ext:x:page"), "rk"));
  storage::testing::TempDir dir;
  // Written from the running application's own type catalogue, under the name that the import in
  // the check file resolves to.
  write_text(dir.path() / "bindings.d.ts",
             exported_types::write_typescript(
                 *app.app().state().try_get<exported_types::TypeCatalogue>()));
  std::string check = "import type * as T from \"./bindings\";\n";
  // JSON is valid as a TypeScript expression, so the real reply can be assigned to the declared
  // type as it stands, and any mismatch becomes a compile error.
  check +=
      "export const status: T.AiCredentialStatus = " + app.ok("ai_get_credential_status").dump() +
      ";\n";
  // Numbers the constants t0, t1 and t2, since one module cannot export the same name twice.
  int n = 0;
  for (const auto& target : {provider("openai"), engine("brave"), reader("ext:x:page")})
    check +=
        "export const t" + std::to_string(n++) + ": T.CredentialTarget = " + target.dump() + ";\n";
  // Checks the other direction. The directive is itself an error when the next line compiles, so a
  // state declared as a plain string would be caught here.
  check += "// @ts-expect-error\nconst wrong: T.CredentialState = \"unknown\";\n";
  write_text(dir.path() / "check.ts", check);
  // Needs tsc on the PATH. Its output goes to a file in the temporary folder, which is shown with
  // the checked source when the exit status is not 0.
  const std::string command = "cd '" + dir.path().string() +
                              "' && tsc --strict --noEmit --pretty false check.ts >tsc.log 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_text(dir.path() / "tsc.log") << check;
}

}  // namespace
}  // namespace kelvo::ai
