// The value rules: dynamic ids and arguments, "requireAnyOf", the manifest
// rules, permission arguments, extension ids and compatibility.

#include <gtest/gtest.h>

#include "kelvo/dynamic_commands/validation.h"
#include "kelvo/extension_discovery/compatibility.h"
#include "kelvo/extension_discovery/validation.h"

namespace kelvo::extension_discovery {
namespace {

using extension_manifest::CommandArgument;
using extension_manifest::parse_manifest;

// Feeds JSON snippets through the parsers and compares what the validators return with exact
// expected texts, so both the wording and the order of the checks are fixed here. Argument cases
// enter through arguments(), while manifest cases go through manifest_error(), which runs parsing,
// the manifest rules and the permission rules in turn and reports the first failure. Preferences,
// actions and extension ids are handed to their own validators directly. Compatibility results are
// turned into JSON text first, so a status is compared together with its details.
std::vector<CommandArgument> arguments(const std::string& json) {
  auto read = extension_manifest::read_command_arguments(kelvo::Json::parse(json));
  // The streamed operand is evaluated only when the expectation fails, so error() is read only
  // when there is an error.
  EXPECT_TRUE(read) << read.error().message;
  // An empty list is itself valid input, as the "[]" case shows. The failure recorded above is
  // therefore what exposes an unreadable snippet in a case that expects no error.
  return read ? *read : std::vector<CommandArgument>{};
}

// The text in extra is pasted directly after the version value, so it must be empty or start with
// a comma. The "parse: " prefix tells a rejection by the parser from one by a rule, and "ok" means
// that all three stages passed.
std::string manifest_error(const std::string& extra) {
  auto manifest = parse_manifest(R"({"id":"x","name":"X","version":"1")" + extra + "}");
  if (!manifest) return "parse: " + manifest.error().message;
  auto valid = validate_manifest(*manifest);
  if (!valid) return valid.error().message();
  // Reached only when the manifest rules pass. A case about permission arguments therefore needs a
  // manifest that is valid in every other respect, or it gets an earlier message.
  auto args = validate_permission_args(*manifest);
  return args ? "ok" : args.error().message();
}

// The length is checked before the characters: 119 letters plus the 10 characters of " a a a a a"
// make 129, and the expected message is about length although the spaces are not allowed either.
// An empty id has its own message instead of the pattern one.
TEST(DynamicValidation, Ids) {
  // A nullopt means the id is accepted. The 128 and 129 cases sit on both sides of the limit.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {std::string(128, 'a'), std::nullopt},
      {std::string(129, 'a'), "id length 129 exceeds max 128"},
      {std::string(119, 'a') + " a a a a a", "id length 129 exceeds max 128"},
      {"", "id must not be empty"},
      {"a.b", "id 'a.b' must match /^[a-zA-Z0-9_-]+$/"},
      {"Ab_9-x", std::nullopt},
      {"caf\xC3\xA9", "id 'caf\xC3\xA9' must match /^[a-zA-Z0-9_-]+$/"},
      // Split at the last "_dyn_", such an id could not be found again.
      {"a_dyn_b", "id 'a_dyn_b' must not contain \"_dyn_\""},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(dynamic_commands::validate_dynamic_id(id), expected) << id;
  }
}

// Indexes in the messages count from zero, and a duplicate name is reported at its second use, so
// two arguments called 'a' give arguments[1]. The total is checked before the single arguments:
// the list of four ends with an empty name, yet the message is about the count.
TEST(DynamicValidation, Arguments) {
  // Some neighbouring cases differ on purpose. A dropdown default of 5 matches the option value
  // "5", while a text default of 3 is refused for its type. An empty text default is refused, but
  // one of two spaces is accepted. An argument with "required":false counts as optional, and only
  // a required argument placed after an optional one breaks the order rule.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[]", std::nullopt},
      {R"([{"name":"a","type":"text"},{"name":"b","type":"text"},{"name":"c","type":"text"},{"name":"","type":"text"}])",
       "a command can declare at most 3 arguments (got 4)"},
      {R"([{"name":"query","type":"text","required":true},{"name":"tag","type":"text"}])",
       std::nullopt},
      {R"([{"name":"tag","type":"text"},{"name":"query","type":"text","required":true}])",
       "arguments[1] required argument 'query' cannot follow an optional argument"},
      {R"([{"name":"a","type":"text"},{"name":"b","type":"text"},{"name":"c","type":"text","required":false}])",
       std::nullopt},
      {R"([{"name":"p","type":"password","seed":"none"}])", std::nullopt},
      {R"([{"name":"p","type":"password","seed":"lastUsed"}])",
       "arguments[0].seed a password is always seeded 'none' and cannot be remembered"},
      {R"([{"name":"p","type":"password","seed":"none","default":"x"}])",
       "arguments[0].default a password is never remembered, so it cannot declare a default"},
      {R"([{"name":"d","type":"dropdown","default":5,"data":[{"value":"5","title":"Five"}]}])",
       std::nullopt},
      {R"([{"name":"d","type":"dropdown"}])",
       "arguments[0].data dropdown requires non-empty data array"},
      {R"([{"name":"d","type":"dropdown","data":[{"value":"a","title":""}]}])",
       "arguments[0].data[0] each dropdown option needs value and title"},
      {R"([{"name":"d","type":"dropdown","default":"b","data":[{"value":"a","title":"A"}]}])",
       "arguments[0].default 'b' not in data[]"},
      {R"([{"name":"t","type":"text","default":3}])",
       "arguments[0].default Text default must be a string"},
      {R"([{"name":"t","type":"text","default":""}])",
       "arguments[0].default must not be an empty string — mark the argument required instead"},
      {R"([{"name":"t","type":"text","default":"  "}])", std::nullopt},
      {R"([{"name":"n","type":"number","default":"1"}])",
       "arguments[0].default number default must be a number"},
      {R"([{"name":"_x","type":"text"},{"name":"x1","type":"text"}])", std::nullopt},
      {R"([{"name":"1x","type":"text"}])",
       "arguments[0].name '1x' must match /^[a-zA-Z_][a-zA-Z0-9_]*$/"},
      {R"([{"name":"x-y","type":"text"}])",
       "arguments[0].name 'x-y' must match /^[a-zA-Z_][a-zA-Z0-9_]*$/"},
      {R"([{"name":"","type":"text"}])", "arguments[0].name is required"},
      {R"([{"name":"a","type":"text"},{"name":"a","type":"text"}])",
       "arguments[1].name duplicate argument name 'a'"},
  };
  for (const auto& [json, expected] : cases) {
    EXPECT_EQ(dynamic_commands::validate_arguments(arguments(json)), expected) << json;
  }
}

// The order of the checks shows in the lists with one name. With 'a' declared, the list is too
// short; with no arguments declared, the same list is refused because 'a' is unknown, so unknown
// names are reported before the count. Listing 'a' twice is reported as a repeat, not as too few
// names.
TEST(DynamicValidation, RequireAnyOf) {
  // Two optional arguments and a required one. The required one comes last because the table needs
  // a name that is declared but cannot serve as an alternative; this validator is called on its
  // own, so the rule about argument order does not apply.
  const auto args = arguments(
      R"([{"name":"a","type":"text"},{"name":"b","type":"text"},{"name":"r","type":"text","required":true}])");
  using V = std::optional<std::string>;
  const std::vector<std::tuple<std::vector<std::string>, std::vector<CommandArgument>, V>> cases = {
      {{"a", "b"}, args, std::nullopt},
      {{"a"},
       args,
       "requireAnyOf needs at least two arguments; with one, mark it required instead"},
      {{"a", "a"}, args, "requireAnyOf lists 'a' more than once"},
      {{"a", "z"}, args, "requireAnyOf names 'z', which is not a declared argument"},
      {{"a", "r"},
       args,
       "requireAnyOf lists 'r', which is already required — a required argument must always be "
       "filled, so it cannot be one of several alternatives"},
      {{}, args, "requireAnyOf needs at least two arguments; with one, mark it required instead"},
      {{"a"}, {}, "requireAnyOf names 'a', which is not a declared argument"},
  };
  for (const auto& [names, list, expected] : cases) {
    EXPECT_EQ(dynamic_commands::validate_require_any_of(names, list), expected);
  }
}

// Each case adds fields to the same minimal manifest and expects either "ok" or the full text of
// the first broken rule. A missing type is treated as "extension" and a missing mode as "view" in
// the component rule, which is why those values appear in messages for manifests that never wrote
// them.
TEST(ManifestValidation, Messages) {
  // The smallest command that makes the manifest valid. Cases about other fields start with it,
  // since an extension without commands, search or background bundle is refused for contributing
  // nothing.
  const std::string view = R"(,"commands":[{"id":"c","name":"C","component":"V"}])";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {view, "ok"},
      {R"(,"type":"Theme")" + view,
       "Validation error: Extension 'x' has unsupported type 'Theme'. Legal values: \"extension\", "
       "\"theme\"."},
      {"",
       "Validation error: Extension 'x' (type=\"extension\") has no commands, is not searchable, "
       "and declares no background bundle — it contributes nothing."},
      {R"(,"searchable":true)", "ok"},
      {R"(,"background":{"main":"w.js"})", "ok"},
      {R"(,"commands":[{"id":"c","name":"C"}])",
       "Validation error: Command 'c' in extension 'x' has mode=\"view\" but no non-empty "
       "`component` field."},
      {R"(,"background":{"main":"w.js"},"commands":[{"id":"c","name":"C","mode":"background","component":""}])",
       "Validation error: Command 'c' in extension 'x' has mode=\"background\" and must not "
       "declare `component`."},
      {R"(,"commands":[{"id":"c","name":"C","mode":"background"}])",
       "Validation error: Extension 'x' declares at least one mode=\"background\" command but has "
       "no non-empty `background.main`."},
      {R"(,"commands":[{"id":"c","name":"C","mode":"VIEW"}])",
       "Validation error: Command 'c' in extension 'x' has unsupported mode 'VIEW'. Legal values: "
       "\"view\", \"background\"."},
      {R"(,"commands":[{"id":"c","name":"C","component":"V","searchBarAccessory":{"type":"dropdown","options":[{"value":"a","title":"A"}]}}])",
       "Validation error: Command 'c' in extension 'x': command 'c': searchBarAccessory is only "
       "valid on mode='view' commands"},
      {R"(,"commands":[{"id":"c","name":"C","mode":"view","component":"V","searchBarAccessory":{"type":"dropdown","default":"g","options":[{"value":"g","title":"G","children":[{"value":"b","title":"B"}]}]}}])",
       "Validation error: Command 'c' in extension 'x': searchBarAccessory.default 'g' is not "
       "present in options"},
      {R"(,"commands":[{"id":"c","name":"C","component":"V","arguments":[{"name":"a","type":"text"}],"requireAnyOf":["a"]}])",
       "Validation error: Command 'c' in extension 'x': command 'c': requireAnyOf needs at least "
       "two arguments; with one, mark it required instead"},
      {view + R"(,"runtimes":["node"])",
       "Validation error: Extension 'x' declares unknown runtime 'node'. Known runtimes: bun, "
       "claude, uv."},
      {view + R"(,"onboarding":{"command":"z"})",
       "Validation error: Extension 'x': onboarding.command 'z' does not match any command id"},
      {R"(,"type":"theme","commands":[])", "ok"},
      {R"(,"type":"theme","webReaders":[])",
       "Validation error: Theme extension 'x' must not declare `webReaders`."},
      {R"(,"type":"theme","runtimes":["node"])", "ok"},
      {view + R"(,"webSearchEngines":[])",
       "Validation error: Extension 'x' has empty `webSearchEngines` field; omit it if no engines "
       "are declared."},
      {view +
           R"(,"background":{"main":"w.js"},"permissions":["network","ai:web-search"],"webSearchEngines":[{"id":"e","name":"E","homepage":"HTTP://x"}])",
       "Validation error: Extension 'x' web search engine 'e' homepage must start with http:// or "
       "https://."},
      {view +
           R"(,"background":{"main":"w.js"},"permissions":["network","ai:web-search"],"webSearchEngines":[{"id":"e","name":"E","homepage":"http://"}])",
       "ok"},
      {view +
           R"(,"background":{"main":"w.js"},"permissions":["network"],"webSearchEngines":[{"id":"e","name":"E"}])",
       "Validation error: Extension 'x' declares `webSearchEngines` but lacks the required "
       "'ai:web-search' permission."},
      {view +
           R"(,"background":{"main":"w.js"},"permissions":["network","ai:provider"],"aiProviders":[{"id":"p","name":"P","models":[{"id":"a","name":"A"},{"id":"a ","name":"B"},{"id":"  ","name":"C"}]}])",
       "Validation error: Extension 'x' AI provider 'p' has model with empty id."},
      {view + R"(,"permissions":["fs:watch"])",
       "Validation error: manifest declares permission 'fs:watch' but no permissionArgs.fs:watch "
       "entry"},
      {view + R"(,"permissions":["fs:watch"],"permissionArgs":{"fs:watch":[]})", "ok"},
      {view + R"(,"permissions":["fs:watch"],"permissionArgs":{"fs:watch":["~/x/**"]})", "ok"},
      {view + R"(,"permissionArgs":{"files:read":["~/Documents/**"]})",
       "Validation error: manifest declares permissionArgs.files:read but does not declare "
       "'files:read' in permissions"},
      {view + R"(,"permissions":["shell:open-url"])", "ok"},
      {view + R"(,"permissions":["shell:open-url"],"permissionArgs":{"shell:open-url":"zoommtg"})",
       "Validation error: permissionArgs.shell:open-url must be an array of scheme strings"},
      {view + R"(,"permissions":["network:lan"])",
       "Validation error: network:lan requires the network permission to be declared"},
      {view + R"(,"permissions":["network:lan","network"])", "ok"},
      {view + R"(,"permissionArgs":{"clipboard:read":1})", "ok"},
  };
  // The added fields are printed on a mismatch, because the messages alone do not tell which case
  // failed.
  for (const auto& [extra, expected] : cases) EXPECT_EQ(manifest_error(extra), expected) << extra;
}

// These validators return an optional message, with nullopt for accepted input, and are called
// without the manifest rules around them. That way a case can hold a single preference or action
// and no commands.
TEST(ManifestValidation, PreferencesAndActions) {
  // The snippet is the whole preferences array, so the parser has to accept it before the
  // validator sees it. Bad names and defaults of the wrong type pass the parser and are left to
  // the validator.
  auto prefs = [](const std::string& json) {
    auto m = parse_manifest(R"({"id":"x","name":"X","version":"1","preferences":)" + json + "}");
    EXPECT_TRUE(m) << m.error().message;
    return validate_preferences(*m->preferences);
  };
  EXPECT_EQ(prefs(R"([{"name":"","type":"textfield","title":"T"}])"),
            "Preference name cannot be empty");
  EXPECT_EQ(prefs(R"([{"name":"1a","type":"textfield","title":"T"}])"),
            "Preference name '1a' must match /^[a-zA-Z_][a-zA-Z0-9_]*$/");
  EXPECT_EQ(prefs(R"([{"name":"a","type":"checkbox","title":"T","default":"true"}])"),
            "Preference 'a' default must be a boolean");
  // An explicit null counts as no default, so it is not checked against the options.
  EXPECT_EQ(
      prefs(
          R"([{"name":"a","type":"dropdown","title":"T","data":[{"value":"v","title":"V"}],"default":null}])"),
      std::nullopt);
  // Preferences are stricter than command arguments here: a dropdown argument takes the number 5
  // for the option "5", but a dropdown preference needs a string. The type is reported before the
  // fact that 3 is not among the options.
  EXPECT_EQ(
      prefs(
          R"([{"name":"a","type":"dropdown","title":"T","data":[{"value":"v","title":"V"}],"default":3}])"),
      "Preference 'a' dropdown default must be a string");
  EXPECT_EQ(
      prefs(
          R"([{"name":"a","type":"textfield","title":"T"},{"name":"a","type":"textfield","title":"T"}])"),
      "Duplicate preference name 'a'");

  // The parser lets the malformed ids through, which makes it possible to hand each action to the
  // validator separately below.
  auto m = parse_manifest(
      R"({"id":"x","name":"X","version":"1","actions":[{"id":"1x","title":"T"},{"id":"","title":"T"},{"id":"go","title":"G"}]})");
  // Has to stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(m);
  const auto& actions = *m->actions;
  // The second argument is only a label for the message: "extension" here becomes "in extension
  // scope". Action ids must start with a letter, so unlike preference names they cannot begin with
  // an underscore, but they may contain hyphens.
  EXPECT_EQ(validate_actions({actions[0]}, "extension"),
            "Action id '1x' in extension scope must match /^[a-zA-Z][a-zA-Z0-9_-]*$/");
  EXPECT_EQ(validate_actions({actions[1]}, "command #0"),
            "Action in command #0 scope has empty id");
  // The second argument holds one action list per command. The first command has none and the
  // second has 'go', so the clash must be found beyond the first list.
  EXPECT_EQ(validate_actions_cross_scope({actions[2]}, {{}, {actions[2]}}),
            "Action id 'go' declared at both extension and command level");
  // Two commands may share an action id. Only a clash between the extension level and a command is
  // refused.
  EXPECT_EQ(validate_actions_cross_scope({}, {{actions[2]}, {actions[2]}}), std::nullopt);
}

// Letters outside ASCII are accepted as UTF-8, and single dots may stand inside a name. A trailing
// dot, a double dot anywhere, a space, either kind of slash and the byte 0xFF, which is not valid
// UTF-8, are refused.
TEST(ExtensionIds, SafeFolderNames) {
  for (const std::string id : {"notes", "a.b-c_d", "\xC3\xA9t\xC3\xA9", "x1"}) {
    EXPECT_TRUE(validate_extension_id(id)) << id;
  }
  for (const std::string id : {"", "a.", "..", "a/b", "a..b", "a b", "a\\b", "\xFF"}) {
    auto valid = validate_extension_id(id);
    // Reading error() below needs a failed result, so an id that is wrongly accepted ends the test
    // here.
    ASSERT_FALSE(valid) << id;
    EXPECT_EQ(valid.error().message(), "Validation error: Extension ID '" + id +
                                           "' is not a safe directory name (path traversal is "
                                           "forbidden)");
  }
}

// The expected texts assume the platform "macos", SDK 4.22.0 and app version 0.1.2. When one of
// these changes, the cases near the boundary have to move with it, such as "~4.22" or the minimum
// app version 0.1.3.
TEST(Compatibility, CasesOfThePlatformSdkAndAppVersion) {
  auto status = [](const std::string& extra) {
    auto m = parse_manifest(R"({"id":"x","name":"X","version":"1")" + extra + "}");
    EXPECT_TRUE(m) << m.error().message;
    // Comparing the dumped JSON checks the key names and the reported values as well as the status
    // itself.
    return kelvo::Json(validate_compatibility(*m)).dump();
  };
  const std::string compatible = R"({"status":"compatible"})";
  // Platform comes first, then SDK, then app version. An empty platform list supports nothing and
  // wins over the unreadable range "abc", while a missing list sets no limit. A plain "4" accepts
  // 4.22.0, but "~4.21" stays within 4.21 and fails. A missing or unreadable SDK range gives
  // "unknown" before the app version is looked at. For the app version, 0.1.2-beta is below 0.1.2
  // and passes, 0.1.2+build.5 is above it and fails, and "v0.1.3" is not read as a version, so it
  // sets no limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(,"platforms":["macos","linux"],"kelvoSdk":"*")", compatible},
      {R"(,"platforms":["macOS"])",
       R"({"status":"platformNotSupported","platform":"macos","supported":["macOS"]})"},
      {R"(,"platforms":[],"kelvoSdk":"abc")",
       R"({"status":"platformNotSupported","platform":"macos","supported":[]})"},
      {"", R"({"status":"unknown"})"},
      {R"(,"kelvoSdk":"^4.0.0")", compatible},
      {R"(,"kelvoSdk":"4")", compatible},
      {R"(,"kelvoSdk":">=4.20, <5")", compatible},
      {R"(,"kelvoSdk":"=4.22.0")", compatible},
      {R"(,"kelvoSdk":"=4.22")", compatible},
      {R"(,"kelvoSdk":"~4.22")", compatible},
      {R"(,"kelvoSdk":"4.x")", compatible},
      {R"(,"kelvoSdk":"^4.23")",
       R"({"status":"sdkMismatch","required":"^4.23","supported":"4.22.0"})"},
      {R"(,"kelvoSdk":"~4.21")",
       R"({"status":"sdkMismatch","required":"~4.21","supported":"4.22.0"})"},
      {R"(,"kelvoSdk":"^3")", R"({"status":"sdkMismatch","required":"^3","supported":"4.22.0"})"},
      {R"(,"kelvoSdk":"5.0.0")",
       R"({"status":"sdkMismatch","required":"5.0.0","supported":"4.22.0"})"},
      {R"(,"kelvoSdk":"abc","minAppVersion":"99.0.0")", R"({"status":"unknown"})"},
      {R"(,"kelvoSdk":"^5","minAppVersion":"99.0.0")",
       R"({"status":"sdkMismatch","required":"^5","supported":"4.22.0"})"},
      {R"(,"kelvoSdk":"*","minAppVersion":"0.1.2")", compatible},
      {R"(,"kelvoSdk":"*","minAppVersion":"0.1.3")",
       R"({"status":"appVersionTooOld","required":"0.1.3","current":"0.1.2"})"},
      {R"(,"kelvoSdk":"*","minAppVersion":"0.2.0")",
       R"({"status":"appVersionTooOld","required":"0.2.0","current":"0.1.2"})"},
      {R"(,"kelvoSdk":"*","minAppVersion":"0.1.2-beta")", compatible},
      {R"(,"kelvoSdk":"*","minAppVersion":"0.1.2+build.5")",
       R"({"status":"appVersionTooOld","required":"0.1.2+build.5","current":"0.1.2"})"},
      {R"(,"kelvoSdk":"*","minAppVersion":"0.1")", compatible},
      {R"(,"kelvoSdk":"*","minAppVersion":"v0.1.3")", compatible},
  };
  for (const auto& [extra, expected] : cases) EXPECT_EQ(status(extra), expected) << extra;
}

// Filtering keeps the input order and does not merge repeated ids, so 'a' comes out twice. Only
// 'b' is dropped: its platform list is present but empty, whereas a missing list passes.
TEST(Compatibility, PlatformFilter) {
  const std::vector<PlatformCheckItem> items = {{"a", std::nullopt},
                                                {"b", std::vector<std::string>{}},
                                                {"c", std::vector<std::string>{"macos"}},
                                                {"d", std::nullopt},
                                                {"a", std::nullopt}};
  // The parentheses around the expected vector are needed, because the macro would otherwise split
  // its argument at the commas inside the braces.
  EXPECT_EQ(filter_platform_compatible_ids(items), (std::vector<std::string>{"a", "c", "d", "a"}));
  EXPECT_TRUE(filter_platform_compatible_ids({}).empty());
}

}  // namespace
}  // namespace kelvo::extension_discovery
