// The preference, key-value, cache, argument and accessory commands through
// the whole application, as the front end's extension host calls them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "child_process.h"
#include "kelvo/base/base64.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"
#include "sqlite_shell.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo {
namespace {

using json = kelvo::Json;
using testing::TestApp;

// Each test gets its own application, because the framework builds a new fixture object per test.
// Commands go in through the app, while stored rows are checked with the sqlite3 shell, so a fault
// shared by the app's writing and reading code cannot hide itself.
class ExtensionDataCommandsTest : public ::testing::Test {
 protected:
  // Refusals come in two shapes. Errors raised by a command are objects with a developerDetail;
  // arguments that cannot be read are refused with a plain string. The second kind is returned as
  // JSON text, so an expectation on the detail fails with the actual refusal in view.
  std::string detail(const std::string& command, const json& args) {
    const json refused = app.refused(command, args);
    return refused.is_object() ? refused.value("developerDetail", "") : refused.dump();
  }
  // Runs the shell on the database file the application has open. Each row ends in a newline,
  // which is why the expectations do too.
  std::string cli(const std::string& sql) {
    return storage::testing::sqlite3_cli(app.app().state().try_get<storage::DataStore>()->path(),
                                         sql);
  }
  // Counts events whose payload is exactly the one-member object; a payload with a further member
  // would not match. Each comparison adds 0 or 1.
  std::size_t changed_events(const std::string& extension_id) {
    std::size_t count = 0;
    for (const auto& event : app.page("main").events_named("kelvo:preferences-changed"))
      count += event.payload == json{{"extensionId", extension_id}};
    return count;
  }

  TestApp app;
};

TEST_F(ExtensionDataCommandsTest, PreferenceWritesAndResetsAnnounceTheChange) {
  app.page("main");
  // The id has spaces around it on purpose. It is stored as given, so the later lookup of "a"
  // finds nothing; blankness is tested for refusal without the id being rewritten.
  app.ok("extension_preferences_set", {{"extensionId", " a "},
                                       {"commandId", nullptr},
                                       {"key", "theme"},
                                       {"value", "\"dark\""},
                                       {"isEncrypted", false}});
  EXPECT_EQ(changed_events(" a "), 1u);
  const json rows = app.ok("extension_preferences_get_all", {{"extensionId", " a "}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["commandId"], nullptr);
  EXPECT_EQ(rows[0]["value"], "\"dark\"");
  EXPECT_EQ(rows[0]["isEncrypted"], false);
  EXPECT_TRUE(rows[0]["updatedAt"].is_number_integer());
  EXPECT_EQ(app.ok("extension_preferences_get_all", {{"extensionId", "a"}}), json::array());

  // A reset that has no rows to remove still succeeds and still announces the change.
  EXPECT_EQ(app.ok("extension_preferences_reset", {{"extensionId", "nobody"}}), nullptr);
  EXPECT_EQ(changed_events("nobody"), 1u);
  app.ok("extension_preferences_reset", {{"extensionId", " a "}});
  EXPECT_EQ(app.ok("extension_preferences_get_all", {{"extensionId", " a "}}), json::array());

  struct Case {
    const char* command;
    json args;
    std::string detail;
  };
  // The first entry has both a blank id and an empty key, which fixes the order of the checks: the
  // id is reported first. Strategy names are case-sensitive, so "Replace" is refused although
  // "replace" is valid.
  const Case refused[] = {
      {"extension_preferences_set",
       {{"extensionId", " \t"}, {"key", ""}, {"value", "1"}, {"isEncrypted", false}},
       "Validation error: extension_id cannot be empty"},
      {"extension_preferences_set",
       {{"extensionId", "a"}, {"key", "  "}, {"value", "1"}, {"isEncrypted", false}},
       "Validation error: key cannot be empty"},
      {"extension_preferences_reset",
       {{"extensionId", ""}},
       "Validation error: extension_id cannot be empty"},
      {"extension_preferences_import_all",
       {{"payload", {{"rows", json::array()}}}, {"strategy", "Replace"}},
       "Validation error: Unknown import strategy: Replace"},
  };
  // Drops the events of the successful calls above. Without this the final check would find them
  // and could not show that refused commands announce nothing.
  app.page("main").take_events();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(detail(c.command, c.args), c.detail);
  }
  EXPECT_TRUE(app.page("main").events_named("kelvo:preferences-changed").empty());
}

// Follows one value through three views: the raw column, a separate script that decrypts it with
// the key store's key, and the command that returns it in plain text. This ties the stored format
// to something other than the application's own cipher code.
TEST_F(ExtensionDataCommandsTest, AnEncryptedPreferenceOpensWithTheKeyStoresKey) {
  app.ok(
      "extension_preferences_set",
      {{"extensionId", "ext"}, {"key", "token"}, {"value", "\"tok-123\""}, {"isEncrypted", true}});
  std::string field = cli("SELECT value FROM extension_preferences WHERE key = 'token';");
  // Removes the newline the shell puts after the row, which is not part of the stored field.
  field.pop_back();
  // Searching backwards from position 0 can match at the start only, so this is a prefix test. It
  // is fatal because the script needs a field in this format.
  ASSERT_EQ(field.rfind("enc:v1:", 0), 0u);
  std::string key_hex;
  // Writes each byte as two lower-case digits, high half first: 0xa5 becomes "a5". The script
  // takes the key in this form.
  for (auto byte : app.app().state().try_get<platform::KeystoreState>()->data_key().bytes()) {
    static constexpr char kDigits[] = "0123456789abcdef";
    key_hex += {kDigits[byte >> 4], kDigits[byte & 15]};
  }
  // Without the variable the script path is relative, so the test must then run from the source
  // root.
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  const auto read = storage::testing::run_child(
      {"node", std::string(source ? source : ".") + "/tests/libs/storage/interop/field_cipher.js",
       "decrypt", key_hex},
      field);
  ASSERT_EQ(read.exit_code, 0);
  // The script prints the plain text as base64, so it is decoded before the comparison.
  auto plain = base64_decode(read.out);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "\"tok-123\"");
  EXPECT_EQ(app.ok("extension_preferences_get_all", {{"extensionId", "ext"}})[0]["value"],
            "\"tok-123\"");
  // The encrypted row is the sole one stored, and the export leaves it out instead of writing it
  // in either form.
  EXPECT_EQ(app.ok("extension_preferences_export_all"), json({{"rows", json::array()}}));
}

TEST_F(ExtensionDataCommandsTest, ImportDocumentsRoundTripAndMalformedOnesWriteNothing) {
  app.ok("extension_preferences_set", {{"extensionId", "a"},
                                       {"commandId", "c"},
                                       {"key", "k"},
                                       {"value", "1"},
                                       {"isEncrypted", false}});
  const json exported = app.ok("extension_preferences_export_all");
  ASSERT_EQ(exported["rows"].size(), 1u);
  // The exported row is already in the store, so merge skips it, while replace below counts the
  // same row as updated.
  EXPECT_EQ(
      app.ok("extension_preferences_import_all", {{"payload", exported}, {"strategy", "merge"}}),
      json({{"itemsAdded", 0}, {"itemsUpdated", 0}, {"itemsSkipped", 1}}));
  EXPECT_EQ(
      app.ok("extension_preferences_import_all", {{"payload", exported}, {"strategy", "replace"}}),
      json({{"itemsAdded", 0}, {"itemsUpdated", 1}, {"itemsSkipped", 0}}));

  // The array forms of a row and of the document.
  const json array_row = {"b", nullptr, "k", "2", false, 7};
  // The outer array is the document, its single element is the list of rows, and that list holds
  // one row by position: extension, command, key, value, encrypted flag, update time. Extension
  // "b" is new, so one row is added.
  EXPECT_EQ(app.ok("extension_preferences_import_all",
                   {{"payload", json::array({json::array({array_row})})}, {"strategy", "merge"}}),
            json({{"itemsAdded", 1}, {"itemsUpdated", 0}, {"itemsSkipped", 0}}));

  const json good = {
      {"extensionId", "z"}, {"key", "k"}, {"value", "v"}, {"isEncrypted", false}, {"updatedAt", 1}};
  // Puts the intact row before the broken one. An import that wrote rows as it read them would
  // leave the first behind, and the count at the end would show it.
  const auto with = [&](const char* field, json value) {
    json row = good;
    row[field] = std::move(value);
    return json{{"rows", {good, row}}};
  };
  // Among these, 1 << 63 is 9223372036854775808, one more than a signed 64-bit integer can hold.
  // The row given as an array has five elements and lacks the update time, and the last document
  // has two elements where the accepted form has one.
  const json malformed[] = {
      json::object(),
      json{{"rows", json::object()}},
      with("value", 5),
      with("value", json{{"v", 1}}),
      with("isEncrypted", "false"),
      with("updatedAt", 1.5),
      with("updatedAt", std::uint64_t(1) << 63),
      with("commandId", 3),
      json{{"rows", {good, {"z", nullptr, "k", "v", false}}}},
      json::array({json::array(), json::array()}),
  };
  for (const auto& payload : malformed) {
    SCOPED_TRACE(payload.dump());
    // A plain string shows that the payload was turned down while being read, before the command
    // could raise an error object of its own.
    EXPECT_EQ(app.refused("extension_preferences_import_all",
                          {{"payload", payload}, {"strategy", "merge"}})
                  .is_string(),
              true);
  }
  EXPECT_EQ(cli("SELECT count(*) FROM extension_preferences WHERE extension_id = 'z';"), "0\n");
}

TEST_F(ExtensionDataCommandsTest, KeyValueAndCacheCommands) {
  EXPECT_EQ(app.ok("ext_kv_get", {{"extensionId", "e"}, {"key", "k"}}), nullptr);
  // Inserted out of order to show the sorting: the listing follows byte values, "A" (0x41), "a"
  // (0x61), "b" (0x62), and keys differing in case stay separate.
  for (const auto* key : {"b", "A", "a"})
    app.ok("ext_kv_set", {{"extensionId", "e"}, {"key", key}, {"value", std::string("v") + key}});
  // Overwrites "va" with an empty value. Reading it back gives "", which callers can tell from the
  // null of an absent key.
  app.ok("ext_kv_set", {{"extensionId", "e"}, {"key", "a"}, {"value", ""}});
  EXPECT_EQ(app.ok("ext_kv_get", {{"extensionId", "e"}, {"key", "a"}}), "");
  EXPECT_EQ(app.ok("ext_kv_get_all", {{"extensionId", "e"}}),
            json::parse(R"([{"key":"A","value":"vA"},{"key":"a","value":""},
                            {"key":"b","value":"vb"}])"));
  EXPECT_EQ(app.ok("ext_kv_delete", {{"extensionId", "e"}, {"key", "b"}}), true);
  EXPECT_EQ(app.ok("ext_kv_delete", {{"extensionId", "e"}, {"key", "b"}}), false);
  // Clear returns the number of entries removed: "A" and "a", since "b" is already deleted.
  EXPECT_EQ(app.ok("ext_kv_clear", {{"extensionId", "e"}}), 2);
  EXPECT_EQ(app.ok("ext_kv_get_all", {{"extensionId", "e"}}), json::array());

  app.ok("ext_cache_set", {{"extensionId", "e"}, {"key", "k"}, {"value", "v"}});
  // An expiry of 1 has long passed. Storing it is accepted, but the read below returns null as for
  // an absent key.
  app.ok("ext_cache_set",
         {{"extensionId", "e"}, {"key", "past"}, {"value", "v"}, {"expiresAt", 1}});
  app.ok("ext_cache_set",
         {{"extensionId", "e"}, {"key", "ms"}, {"value", "m"}, {"expiresAt", 4'102'444'800'000}});
  EXPECT_EQ(app.ok("ext_cache_get", {{"extensionId", "e"}, {"key", "k"}}), "v");
  EXPECT_EQ(app.ok("ext_cache_get", {{"extensionId", "e"}, {"key", "past"}}), nullptr);
  EXPECT_EQ(app.ok("ext_cache_get", {{"extensionId", "e"}, {"key", "ms"}}), "m");
  EXPECT_EQ(app.ok("ext_cache_delete", {{"extensionId", "e"}, {"key", "k"}}), true);
  EXPECT_EQ(app.ok("ext_cache_delete", {{"extensionId", "e"}, {"key", "k"}}), false);
  // Three entries were set, yet the count is 1: "k" was deleted and the expired "past" is no
  // longer counted once it has been read, which leaves "ms".
  EXPECT_EQ(app.ok("ext_cache_clear", {{"extensionId", "e"}}), 1);

  const json refused[] = {
      {{"extensionId", "e"}, {"key", "k"}, {"value", 5}},
      {{"extensionId", "e"}, {"key", "k"}, {"value", {{"a", 1}}}},
      {{"extensionId", "e"}, {"key", "k"}, {"value", "v"}, {"expiresAt", -1}},
      {{"extensionId", "e"}, {"key", "k"}, {"value", "v"}, {"expiresAt", 1.5}},
      {{"extensionId", "e"}, {"key", "k"}, {"value", "v"}, {"expiresAt", "10"}},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args.dump());
    app.refused("ext_cache_set", args);
    // The first two entries have a value that is not a string, which the key-value command must
    // refuse too. The others are wrong in expiresAt alone, so they are tried on the cache command
    // only.
    if (!args["value"].is_string()) app.refused("ext_kv_set", args);
  }
  // This expiry is a valid unsigned integer and passes the reading of arguments, but it does not
  // fit SQLite's signed 64-bit integers, so the refusal comes from the storage step. Only the
  // start of the message is compared.
  EXPECT_EQ(detail("ext_cache_set", {{"extensionId", "e"},
                                     {"key", "k"},
                                     {"value", "v"},
                                     {"expiresAt", std::numeric_limits<std::uint64_t>::max()}})
                .rfind("Database error: Failed to set cache: ", 0),
            0u);
  // Shows both that the clears left no rows behind, the expired one included, and that none of the
  // refused calls wrote one.
  EXPECT_EQ(cli("SELECT count(*) FROM extension_cache; SELECT count(*) FROM extension_storage;"),
            "0\n0\n");
}

TEST_F(ExtensionDataCommandsTest, RememberedArgumentsAndAccessoryChoices) {
  const json args = {{"extensionId", "e"}, {"commandId", "c"}, {"isDynamic", false}};
  EXPECT_EQ(app.ok("command_arg_defaults_get", args), json::object());
  json set = args;
  set["values"] = {{"q", "hello"}};
  EXPECT_EQ(app.ok("command_arg_defaults_set", set), nullptr);
  // Same extension and command with the flag turned on. It reads as empty although the plain
  // command has values, so the two are remembered apart.
  json dynamic = args;
  dynamic["isDynamic"] = true;
  EXPECT_EQ(app.ok("command_arg_defaults_get", dynamic), json::object());
  EXPECT_EQ(app.ok("command_arg_defaults_get", args), json({{"q", "hello"}}));
  dynamic["values"] = {{"q", "dyn"}};
  app.ok("command_arg_defaults_set", dynamic);
  // The flag is kept in the stored id as the prefix "dynamic:", which is what separates the two
  // rows.
  EXPECT_EQ(cli("SELECT command_id FROM command_arg_defaults ORDER BY command_id;"),
            "c\ndynamic:c\n");
  // Saving an empty object makes the next read look as if nothing had been saved.
  set["values"] = json::object();
  app.ok("command_arg_defaults_set", set);
  EXPECT_EQ(app.ok("command_arg_defaults_get", args), json::object());

  EXPECT_EQ(app.ok("searchbar_accessory_get", {{"extensionId", "e"}, {"commandId", "c"}}), nullptr);
  // The command id keeps its leading space and is read back under the same spelling. The empty
  // value counts as a choice, unlike the null returned above when none has been stored.
  app.ok("searchbar_accessory_set", {{"extensionId", "e"}, {"commandId", " c"}, {"value", ""}});
  EXPECT_EQ(app.ok("searchbar_accessory_get", {{"extensionId", "e"}, {"commandId", " c"}}), "");

  struct Case {
    const char* command;
    json args;
    std::string detail;
  };
  const Case refused[] = {
      {"command_arg_defaults_get",
       {{"extensionId", "   "}, {"commandId", ""}, {"isDynamic", false}},
       "Validation error: extension_id cannot be empty"},
      {"command_arg_defaults_set",
       {{"extensionId", "e"},
        {"commandId", "\n"},
        {"isDynamic", false},
        {"values", json::object()}},
       "Validation error: command_id cannot be empty"},
      {"searchbar_accessory_get",
       {{"extensionId", ""}, {"commandId", "c"}},
       "Validation error: extension_id cannot be empty"},
      {"searchbar_accessory_set",
       {{"extensionId", "e"}, {"commandId", " "}, {"value", "v"}},
       "Validation error: command_id cannot be empty"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(detail(c.command, c.args), c.detail);
  }
  // A number where a string is required is refused while the arguments are read, hence the plain
  // string and not a validation detail.
  json numeric = args;
  numeric["values"] = {{"q", 5}};
  EXPECT_TRUE(app.refused("command_arg_defaults_set", numeric).is_string());
}

TEST_F(ExtensionDataCommandsTest, ResolvingArgumentsOverIpc) {
  const json request = {{"args", {{{"name", "n"}, {"type", "number"}, {"default", 2.0}}}}};
  const json reply = app.ok("resolve_command_arguments", {{"request", request}});
  // The number default 2.0 becomes the field text "2.0", with its fraction kept, and the payload
  // turns that field back into a number.
  EXPECT_EQ(reply["seeds"], json({{"n", "2.0"}}));
  EXPECT_EQ(reply["payload"]["n"], 2.0);
  EXPECT_TRUE(app.refused("resolve_command_arguments",
                          {{"request", {{"args", {{{"name", "n"}, {"type", "Number"}}}}}}})
                  .is_string());
  EXPECT_TRUE(app.refused("resolve_command_arguments", json::object()).is_string());
}

// Two extensions get identical data so that the one left installed shows the removal is limited to
// the given id.
TEST_F(ExtensionDataCommandsTest, UninstallClearsEveryTableOfTheExtension) {
  for (const auto* id : {"com.example.gone", "com.example.stays"}) {
    const std::string ext = id;
    app.ok("ext_kv_set", {{"extensionId", ext}, {"key", "k"}, {"value", "v"}});
    app.ok("ext_cache_set", {{"extensionId", ext}, {"key", "k"}, {"value", "v"}});
    app.ok("extension_preferences_set",
           {{"extensionId", ext}, {"key", "k"}, {"value", "v"}, {"isEncrypted", true}});
    // Covers both forms of the command id, so the row with the "dynamic:" prefix has to go as
    // well.
    for (bool dynamic : {false, true})
      app.ok("command_arg_defaults_set", {{"extensionId", ext},
                                          {"commandId", "c"},
                                          {"isDynamic", dynamic},
                                          {"values", {{"q", "v"}}}});
    app.ok("searchbar_accessory_set", {{"extensionId", ext}, {"commandId", "c"}, {"value", "v"}});
  }
  app.ok("uninstall_extension", {{"extensionId", "com.example.gone"}});
  // The extension that stays has one row in each of four tables and two remembered argument sets,
  // 6 in total. An id with no rows forms no group, so any row left for the removed extension would
  // add a line.
  EXPECT_EQ(cli("SELECT extension_id, count(*) FROM (SELECT extension_id FROM extension_storage "
                "UNION ALL SELECT extension_id FROM extension_cache "
                "UNION ALL SELECT extension_id FROM extension_preferences "
                "UNION ALL SELECT extension_id FROM command_arg_defaults "
                "UNION ALL SELECT extension_id FROM searchbar_accessory_state) "
                "GROUP BY extension_id;"),
            "com.example.stays|6\n");
}

// Uses no fixture because it needs two applications in turn over one directory. The directory is
// declared first and so outlives both.
TEST(ExtensionDataRestartTest, StartUpPrunesExpiredCacheEntriesOnly) {
  testing::TempDir root;
  testing::TestAppOptions options;
  options.root = root.path();
  options.key_store = nullptr;
  {
    // The inner block ends the first application before the second starts, so the second one's
    // start-up meets the rows as they were left on disk.
    TestApp first(options);
    const auto set = [&](const char* key, json expires_at) {
      json args = {{"extensionId", "e"}, {"key", key}, {"value", "v"}};
      // A null stands for an entry without expiry: the member is left out of the call.
      if (!expires_at.is_null()) args["expiresAt"] = expires_at;
      ASSERT_TRUE(first.invoke("main", "ext_cache_set", args));
    };
    set("expired", 1000);
    set("forever", nullptr);
    set("future", 4'102'444'800);
    ASSERT_TRUE(
        first.invoke("main", "ext_kv_set", {{"extensionId", "e"}, {"key", "kv"}, {"value", "v"}}));
  }
  TestApp second(options);
  const auto path = second.app().state().try_get<storage::DataStore>()->path();
  // Read with the shell, since a cache read through the application returns null for an expired
  // entry and could not show whether start-up had removed its row. The key-value row must survive
  // as well.
  EXPECT_EQ(storage::testing::sqlite3_cli(path,
                                          "SELECT key FROM extension_cache ORDER BY key; "
                                          "SELECT key FROM extension_storage;"),
            "forever\nfuture\nkv\n");
}

}  // namespace
}  // namespace kelvo
