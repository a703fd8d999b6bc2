// The strict manifest reader: messages with positions, repeated and unknown
// keys, strict integers, the depth limit, and the written forms.

#include <gtest/gtest.h>

#include <string>

#include "kelvo/extension_manifest/manifest.h"

namespace kelvo::extension_manifest {
namespace {

// The extra text lands after the three required fields and before the closing brace, so it must be
// empty or start with a comma.
std::string minimal(const std::string& extra = "") {
  return R"({"id":"x","name":"X","version":"1")" + extra + "}";
}

// The command is pasted in as raw JSON, which also allows a value that is not an object, such as
// null.
std::string with_command(const std::string& command) {
  return minimal(R"(,"commands":[)" + command + "]");
}

// Folds the result into one string: "ok" when the text reads, otherwise the error message.
std::string read_error(const std::string& text) {
  auto manifest = parse_manifest(text);
  return manifest ? std::string("ok") : manifest.error().message;
}

struct ReadCase {
  const char* label;
  std::string text;
  std::string error;  // "ok" when the text reads
};

// How strict the reader is depends on the record. The manifest, its lifecycle and its commands
// refuse unknown keys, while onboarding and schedule skip them. Repeated fields are refused, even
// when the first value was null, but permissionArgs is a free map where a repeated key is allowed.
TEST(ManifestReader, MessagesOfTheTextReader) {
  // Builds both nesting depths once and joins them with '|', a character that occurs in neither
  // text, so that they can be cut apart below.
  const std::string nested_options = [] {
    // Options nested `levels` deep inside manifest > commands > command > accessory.
    auto accessory = [](int levels) {
      std::string open, close;
      for (int i = 0; i < levels; ++i) {
        // Each round opens an array and an object, two nesting levels. Manifest, commands, command
        // and accessory take four, and the innermost empty array one: 61 rounds reach 4 + 122 + 1
        // = 127 levels, which is read, while 62 rounds hit level 128 and are refused.
        open += R"([{"value":"v","title":"t","children":)";
        close = "}]" + close;
      }
      return R"({"id":"c","name":"C","searchBarAccessory":{"type":"dropdown","options":)" + open +
             "[]" + close + "}}";
    };
    return accessory(61) + "|" + accessory(62);
  }();
  const auto bar = nested_options.find('|');
  // Integers are judged by how they are written as well as by value: 6e1 equals 60 but is refused
  // as floating point. The context window accepts 4294967295, the largest 32-bit unsigned value,
  // and refuses the next one. A tool may also be written as an array, which must then hold exactly
  // four values.
  const std::vector<ReadCase> cases = {
      {"minimal", minimal(), "ok"},
      {"empty text", "", "EOF while parsing a value at line 1 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF" + minimal(), "expected value at line 1 column 1"},
      {"not an object", "[1]", "invalid type: sequence, expected struct ExtensionManifest"},
      {"missing id and name", R"({"version":"1"})", "missing field `id` at line 1 column 15"},
      {"missing name", R"({"id":"x","version":"1"})", "missing field `name`"},
      {"unknown key first", R"({"Id":"x"})", "unknown field `Id`, expected one of `id`, `name`"},
      {"resolvedIcon refused", minimal(R"(,"resolvedIcon":null)"), "unknown field `resolvedIcon`"},
      {"duplicate after null", minimal(R"(,"author":null,"author":"a")"),
       "duplicate field `author`"},
      {"null description", minimal(R"(,"description":null)"),
       "invalid type: null, expected a string"},
      {"null commands", minimal(R"(,"commands":null)"), "invalid type: null, expected a sequence"},
      {"string searchable", minimal(R"(,"searchable":"true")"),
       "invalid type: string \"true\", expected a boolean"},
      {"trailing comma", R"({"id":"x","name":"X","version":"1",})", "trailing comma"},
      {"comment", "{/*c*/}", "key must be a string"},
      {"trailing characters", minimal() + " x", "trailing characters"},
      {"lifecycle extra key", minimal(R"(,"lifecycle":{"other":1})"),
       "unknown field `other`, expected `disableable` or `background`"},
      {"empty background", minimal(R"(,"background":{})"), "missing field `main`"},
      {"onboarding skips extra", minimal(R"(,"onboarding":{"command":"c","x":[1]})"), "ok"},
      {"empty onboarding", minimal(R"(,"onboarding":{})"), "missing field `command`"},
      {"permissionArgs repeated key", minimal(R"(,"permissionArgs":{"a":1,"a":2})"), "ok"},
      {"command unknown key", with_command(R"({"id":"c","name":"C","Mode":"view"})"),
       "unknown field `Mode`, expected one of `id`, `name`, `description`"},
      {"command duplicate name", with_command(R"({"id":"c","name":"C","name":"C"})"),
       "duplicate field `name`"},
      {"command without id and name", with_command("{}"), "missing field `id`"},
      {"command null", with_command("null"),
       "invalid type: null, expected struct ExtensionCommand"},
      {"schedule 60 with extra",
       with_command(R"({"id":"c","name":"C","schedule":{"intervalSeconds":60,"x":1}})"), "ok"},
      {"schedule negative",
       with_command(R"({"id":"c","name":"C","schedule":{"intervalSeconds":-60}})"),
       "invalid value: integer `-60`, expected u64"},
      {"schedule fraction",
       with_command(R"({"id":"c","name":"C","schedule":{"intervalSeconds":1.5}})"),
       "invalid type: floating point `1.5`, expected u64"},
      {"schedule exponent",
       with_command(R"({"id":"c","name":"C","schedule":{"intervalSeconds":6e1}})"),
       "invalid type: floating point `6e1`, expected u64"},
      {"schedule empty", with_command(R"({"id":"c","name":"C","schedule":{}})"),
       "missing field `intervalSeconds`"},
      {"accessory type last",
       with_command(
           R"({"id":"c","name":"C","searchBarAccessory":{"options":[],"type":"dropdown"}})"),
       "ok"},
      {"accessory variant",
       with_command(
           R"({"id":"c","name":"C","searchBarAccessory":{"type":"Dropdown","options":[]}})"),
       "unknown variant `Dropdown`, expected `dropdown`"},
      {"accessory no options",
       with_command(R"({"id":"c","name":"C","searchBarAccessory":{"type":"dropdown"}})"),
       "missing field `options`"},
      {"argument type case",
       with_command(R"({"id":"c","name":"C","arguments":[{"name":"a","type":"Text"}]})"),
       "unknown variant `Text`, expected one of `text`, `password`, `dropdown`, `number`"},
      {"argument type number",
       with_command(R"({"id":"c","name":"C","arguments":[{"name":"a","type":1}]})"),
       "expected value"},
      {"argument repeated key",
       with_command(R"({"id":"c","name":"C","arguments":[{"name":"a","name":"b","type":"text"}]})"),
       "duplicate field `name`"},
      {"option value number",
       with_command(
           R"({"id":"c","name":"C","arguments":[{"name":"a","type":"dropdown","data":[{"value":5,"title":"t"}]}]})"),
       "invalid type: integer `5`, expected a string"},
      {"preference missing type", minimal(R"(,"preferences":[{"name":"p"}])"),
       "missing field `type`"},
      {"context window max",
       minimal(
           R"(,"aiProviders":[{"id":"a","name":"A","models":[{"id":"m","name":"M","contextWindow":4294967295}]}])"),
       "ok"},
      {"context window over",
       minimal(
           R"(,"aiProviders":[{"id":"a","name":"A","models":[{"id":"m","name":"M","contextWindow":4294967296}]}])"),
       "invalid value: integer `4294967296`, expected u32"},
      {"provider duplicate after null",
       minimal(R"(,"webReaders":[{"id":"a","name":"A","description":null,"description":"x"}])"),
       "duplicate field `description`"},
      {"tool needs parameters", minimal(R"(,"tools":[{"id":"t","name":"T","description":"d"}])"),
       "missing field `parameters`"},
      {"tool as its four values", minimal(R"(,"tools":[["t","T","d",{"type":"object"}]])"), "ok"},
      {"tool as three values", minimal(R"(,"tools":[["t","T","d"]])"),
       "invalid length 3, expected struct ManifestTool with 4 elements"},
      {"tool with a repeated id",
       minimal(R"(,"tools":[{"id":"t","id":"u","name":"T","description":"d","parameters":{}}])"),
       "duplicate field `id`"},
      {"tool with a numeric name",
       minimal(R"(,"tools":[{"id":"t","name":1,"description":"d","parameters":{}}])"),
       "invalid type: integer `1`, expected a string"},
      {"icon of a wrong type", minimal(R"(,"icon":5)"), "icon must be a string or an object"},
      {"options 61 deep", with_command(nested_options.substr(0, bar)), "ok"},
      {"options 62 deep", with_command(nested_options.substr(bar + 1)), "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    const std::string error = read_error(c.text);
    if (c.error == "ok") {
      EXPECT_EQ(error, "ok") << c.label;
    } else {
      // Only the start is compared, because the full message goes on with the remaining field
      // names or the position.
      EXPECT_TRUE(error.starts_with(c.error)) << c.label << ": " << error;
      // Every error from the text reader must name a line, including the cases whose expected text
      // stops short of it.
      EXPECT_NE(error.find(" at line "), std::string::npos) << c.label << ": " << error;
    }
  }
}

TEST(ManifestReader, SkippedValuesOfAnyDepthCostNoStack) {
  // Deep enough that a call per nesting level would be likely to exhaust the stack. A value that
  // is kept runs into the depth limit, while a skipped one must be scanned without recursion.
  // Skipping still checks the syntax, so the trailing comma in [[1,]] is an error.
  const int depth = 100000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  // Kept: refused at the 128th level.
  EXPECT_TRUE(read_error(minimal(R"(,"permissionArgs":{"a":)" + deep + "}"))
                  .starts_with("recursion limit exceeded"));
  // Skipped inside a record that skips unknown keys: read.
  EXPECT_EQ(read_error(minimal(R"(,"onboarding":{"command":"c","x":)" + deep + "}")), "ok");
  // Broken inside a skipped value: still a syntax fault.
  EXPECT_NE(read_error(minimal(R"(,"onboarding":{"command":"c","x":[[1,]]})")), "ok");
}

TEST(ManifestReader, WrittenFormHasEveryKeyInTableOrder) {
  auto manifest = parse_manifest(with_command(R"({"id":"c","name":"C"})"));
  ASSERT_TRUE(manifest) << manifest.error().message;
  const kelvo::Json written = *manifest;
  // The dumped text is compared, not the parsed value, so the order of keys counts too. Absent
  // fields are written as null, except description, which becomes an empty string in both the
  // manifest and the command.
  EXPECT_EQ(written.dump(),
            R"({"id":"x","name":"X","version":"1","description":"","author":null,"lifecycle":null,)"
            R"("type":null,"category":null,"background":null,"searchable":null,"icon":null,)"
            R"("commands":[{"id":"c","name":"C","description":"","trigger":null,"mode":null,)"
            R"("icon":null,"component":null,"schedule":null,"searchable":null,"preferences":null,)"
            R"("actions":null,"arguments":null,"requireAnyOf":null,"searchBarAccessory":null}],)"
            R"("permissions":null,"permissionArgs":null,"minAppVersion":null,"kelvoSdk":null,)"
            R"("platforms":null,"preferences":null,"actions":null,"onboarding":null,"tools":null,)"
            R"("runtimes":null,"walkthrough":null,"webSearchEngines":null,"webReaders":null,)"
            R"("aiProviders":null,"fileSearchProviders":null})");
}

TEST(ManifestReader, WrittenFormsOfTheSmallRecords) {
  // Gives the small records unknown keys, an empty object and a repeated permission key, to show
  // what survives being read and written again.
  auto manifest = parse_manifest(minimal(
      R"(,"lifecycle":{},"permissionArgs":{"shell:open-url":1,"fs:watch":[],"shell:open-url":2},)"
      R"("commands":[{"id":"c","name":"C","arguments":[{"name":"a","type":"text","x":{}}],)"
      R"("searchBarAccessory":{"type":"dropdown","options":[{"value":"v","title":"t","children":[],"x":1}]}}],)"
      R"("webSearchEngines":[{"id":"e","name":"E"}])"));
  ASSERT_TRUE(manifest) << manifest.error().message;
  const kelvo::Json written = *manifest;
  // An empty lifecycle object is still written as an object with null members; only an absent one
  // is written as null.
  EXPECT_EQ(written["lifecycle"].dump(), R"({"disableable":null,"background":null})");
  // The repeated key takes its last value, 2, but keeps its first position ahead of "fs:watch".
  EXPECT_EQ(written["permissionArgs"].dump(), R"({"shell:open-url":2,"fs:watch":[]})");
  const auto& command = written["commands"][0];
  // The unknown key "x" was skipped on reading and does not come back on writing.
  EXPECT_EQ(command["arguments"][0].dump(),
            R"({"name":"a","type":"text","placeholder":null,"required":null,"default":null,)"
            R"("data":null,"seed":null})");
  // The options drop their unknown key as well, and an empty children list stays an empty list and
  // does not turn into null.
  EXPECT_EQ(
      command["searchBarAccessory"].dump(),
      R"({"type":"dropdown","default":null,"options":[{"value":"v","title":"t","children":[]}]})");
  EXPECT_EQ(written["webSearchEngines"][0].dump(),
            R"({"id":"e","name":"E","description":null,"homepage":null,"requiresApiKey":null,)"
            R"("apiKeyOptional":null,"apiKeyPlaceholder":null,"apiKeyHelpUrl":null,)"
            R"("requiresBaseUrl":null,"baseUrlPlaceholder":null,"icon":null})");
}

TEST(ManifestReader, WrittenFormsOfTheDeclarations) {
  // Each declaration carries little more than its required fields, so the written forms below show
  // what is filled in for the rest.
  auto manifest = parse_manifest(minimal(
      R"(,"lifecycle":{"background":true},"background":{"main":"m.js"},"onboarding":{"command":"c"},)"
      R"("commands":[{"id":"c","name":"C","schedule":{"intervalSeconds":60}}],)"
      R"("preferences":[{"name":"p","type":"dropdown","title":"P","data":[{"value":"v","title":"V"}]}],)"
      R"("tools":[{"id":"t","name":"T","description":"d","parameters":{"b":1,"a":2}}],)"
      R"("walkthrough":[{"id":"w","title":"W","completion":{"type":"launch","target":"c"}}],)"
      R"("aiProviders":[{"id":"a","name":"A","models":[{"id":"m","name":"M"}]}],)"
      R"("fileSearchProviders":[{"id":"f","name":"F"}])"));
  ASSERT_TRUE(manifest) << manifest.error().message;
  const kelvo::Json written = *manifest;
  // Each case pairs a JSON pointer with the exact text at that place. Not every absent field
  // becomes null: a walkthrough step gets empty strings for summary and body, and 0 for order. A
  // tool's parameters are kept as given, with "b" still ahead of "a".
  const std::pair<const char*, const char*> cases[] = {
      {"/lifecycle", R"({"disableable":null,"background":true})"},
      {"/background", R"({"main":"m.js"})"},
      {"/onboarding", R"({"command":"c"})"},
      {"/commands/0/schedule", R"({"intervalSeconds":60})"},
      {"/preferences/0",
       R"({"name":"p","type":"dropdown","title":"P","description":null,"required":null,)"
       R"("default":null,"placeholder":null,"data":[{"value":"v","title":"V"}]})"},
      {"/tools/0", R"({"id":"t","name":"T","description":"d","parameters":{"b":1,"a":2}})"},
      {"/walkthrough/0",
       R"({"id":"w","title":"W","summary":"","body":"","icon":null,"image":null,"order":0,)"
       R"("completion":{"type":"launch","target":"c"}})"},
      {"/aiProviders/0",
       R"({"id":"a","name":"A","description":null,"homepage":null,"requiresApiKey":null,)"
       R"("apiKeyOptional":null,"apiKeyPlaceholder":null,"apiKeyHelpUrl":null,)"
       R"("requiresBaseUrl":null,"baseUrlPlaceholder":null,)"
       R"("models":[{"id":"m","name":"M","contextWindow":null,"reasoningEfforts":null}]})"},
      {"/fileSearchProviders/0",
       R"({"id":"f","name":"F","description":null,"icon":null,"requiresAuth":null,)"
       R"("defaultEnabled":null})"},
  };
  for (const auto& [at, text] : cases)
    EXPECT_EQ(written[kelvo::Json::json_pointer(at)].dump(), text) << at;
}

TEST(ManifestReader, ArgumentsFromParsedValuesHaveNoPosition) {
  // The default is the number 3 although the argument's type is text. It is kept as a JSON value,
  // not converted or refused.
  auto arguments =
      read_command_arguments(kelvo::Json::parse(R"([{"type":"text","name":"q","default":3}])"));
  ASSERT_TRUE(arguments) << arguments.error().message;
  EXPECT_EQ((*arguments)[0].default_value, kelvo::Json(3));
  // Keys are seen in ascending order: "name" is missing, though "type" is also bad.
  auto bad = read_command_argument(kelvo::Json::parse(R"({"type":5,"placeholder":1})"));
  ASSERT_FALSE(bad);
  // "placeholder" sorts before "type", so its 1 is the value complained about. A missing name can
  // only be noticed once all keys have been seen. The message has no position, since a parsed
  // value no longer knows its place in the text.
  EXPECT_EQ(bad.error().message, "invalid type: integer `1`, expected a string");
  // With the name present and no other fault, the bad type is what gets reported. The wording
  // differs from the text reader's, which says "expected value" for the same mistake.
  auto enumeration = read_command_argument(kelvo::Json::parse(R"({"name":"a","type":5})"));
  ASSERT_FALSE(enumeration);
  EXPECT_EQ(enumeration.error().message, "invalid type: integer `5`, expected string or map");
  // This entry point reads from text, so the error has a position again. The argument itself is
  // complete; the "x" after it is what gets refused.
  auto text = read_command_argument_text(R"({"name":"a","type":"text"} x)");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().message.starts_with("trailing characters at line 1"));
}

}  // namespace
}  // namespace kelvo::extension_manifest
