// Walkthrough declarations as manifests write them: the strict reading of a
// task and its "type"-tagged rule, the written-back form, the validator's
// ordered checks, and the fourteen tasks the built-in manifests declare.

#include <gtest/gtest.h>

#include <map>

#include "kelvo/extension_discovery/builtin.h"
#include "kelvo/extension_discovery/validation.h"
#include "kelvo/extension_manifest/walkthrough_decl.h"

namespace kelvo::extension_manifest {
namespace {

using json = kelvo::Json;

// Wraps a rule in a task whose id and title are valid, so that a refusal can come only from the
// rule.
std::string task_with_rule(const std::string& rule) {
  return R"({"id":"t","title":"T","completion":)" + rule + "}";
}

// A rule is read by its "type" tag. Keys the chosen variant does not use are ignored whatever they
// hold, while the keys it does use must have exactly the right type.
TEST(WalkthroughRuleTest, ReadsEachVariantAndRefusesWhatIsNotExact) {
  struct Case {
    const char* rule;
    std::optional<CompletionRule> expected;  // none: refused
    // Left empty for accepted rules. An empty word is found in any message, so the array case at
    // the end checks the refusal alone and not its wording.
    const char* named = "";                  // a word the refusal names
  };
  // Key order is free, and null counts as absent. 4294967295 is the largest unsigned 32-bit value
  // and is accepted; 4294967296 is one too many. 3.0 and 1e2 are refused although they are whole
  // numbers, because they are written as floating point. The tag is case-sensitive and may not be
  // repeated. A target of two blanks is read as it stands: blank targets are the validator's
  // concern, not the reader's.
  const Case cases[] = {
      {R"({"type":"launch","target":"cmd_a","extra":[1]})", LaunchRule{"cmd_a"}},
      {R"({"target":"cmd_*","type":"count"})", CountRule{"cmd_*", {}, {}}},
      {R"({"type":"count","target":"x","times":0,"distinctDays":4294967295})",
       CountRule{"x", 0u, 4294967295u}},
      {R"({"type":"state","probe":"notes.count","atLeast":null})", StateRule{"notes.count", {}}},
      {R"({"type":"manual","target":5,"times":-1})", ManualRule{}},
      {R"({"type":"launch","target":"  "})", LaunchRule{"  "}},
      {R"({"type":"Launch","target":"x"})", std::nullopt, "Launch"},
      {R"({"target":"x"})", std::nullopt, "type"},
      {R"({"type":"launch","type":"count","target":"x"})", std::nullopt, "type"},
      {R"({"type":"count","target":"x","times":-1})", std::nullopt, "times"},
      {R"({"type":"count","target":"x","times":3.0})", std::nullopt, "times"},
      {R"({"type":"count","target":"x","distinctDays":4294967296})", std::nullopt, "distinctDays"},
      {R"({"type":"state","probe":"p","atLeast":1e2})", std::nullopt, "atLeast"},
      {R"({"type":"launch","target":null})", std::nullopt, "target"},
      {R"({"type":"state"})", std::nullopt, "probe"},
      {R"(["launch","x"])", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The rule is passed as text because the repeated "type" case depends on it: a parsed object
    // holds one value for a key, so the repetition would be gone.
    auto read = read_completion_rule_text(c.rule);
    if (c.expected) {
      // ASSERT ends the test here, since the next line dereferences the result and a refused rule
      // has none.
      ASSERT_TRUE(read) << c.rule << ": " << read.error().message;
      EXPECT_EQ(*read, *c.expected) << c.rule;
    } else {
      ASSERT_FALSE(read) << c.rule;
      // Looks for the word anywhere in the message, so the wording around it may change without
      // breaking the test.
      EXPECT_NE(read.error().message.find(c.named), std::string::npos)
          << c.rule << ": " << read.error().message;
    }
  }
}

TEST(WalkthroughRuleTest, WritesTypeFirstAndAbsentCountsAsNull) {
  // The dumps are compared as strings, which pins key order as well as values. An unset count is
  // still written, as null, which the reader takes as absent, so the written form can be read
  // back.
  EXPECT_EQ(completion_rule_json(CountRule{"t", {}, 3u}).dump(),
            R"({"type":"count","target":"t","times":null,"distinctDays":3})");
  EXPECT_EQ(completion_rule_json(StateRule{"p", {}}).dump(),
            R"({"type":"state","probe":"p","atLeast":null})");
  // A manual rule has no fields, so the tag is all that is written.
  EXPECT_EQ(completion_rule_json(ManualRule{}).dump(), R"({"type":"manual"})");
}

TEST(WalkthroughDeclTest, ReadsDefaultsAndWritesAllEightKeysBackTheSame) {
  // These three keys are the required ones. The other five take defaults: empty strings for
  // summary and body, 0 for order, and nothing for icon and image.
  auto decl = read_task_decl_text(R"({"id":"a","title":"A","completion":{"type":"manual"}})");
  ASSERT_TRUE(decl) << decl.error().message;
  EXPECT_EQ(decl->summary, "");
  EXPECT_EQ(decl->order, 0);
  EXPECT_FALSE(decl->icon);
  // Goes through the type's JSON conversion, the same form that is dumped and read again below.
  const json written = *decl;
  EXPECT_EQ(written.dump(),
            R"({"id":"a","title":"A","summary":"","body":"","icon":null,"image":null,)"
            R"("order":0,"completion":{"type":"manual"}})");
  // Closes the loop: the written text has null for icon and image, so the reader must accept null
  // there, although it refuses null for summary. A writer that added a ninth key would fail here
  // too, because a task refuses keys it does not know.
  auto again = read_task_decl_text(written.dump());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *decl);
}

// Tasks are stricter than rules: an unknown key is an error here, where a rule passes over it. The
// order must be a signed 32-bit integer, so 1.5 is refused, and so is 2147483648, one above the
// largest value, 2147483647. The last case shows that a fault inside the rule makes the whole task
// fail and that the message still names the rule's key.
TEST(WalkthroughDeclTest, RefusesUnknownRepeatedMissingAndMistypedKeys) {
  // Each refusal names the key, or what the value should have been.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"id":"a","title":"A","description":"d","completion":{"type":"manual"}})", "description"},
      {R"({"id":"a","id":"b","title":"A","completion":{"type":"manual"}})", "id"},
      {R"({"id":"a","title":"A"})", "completion"},
      {R"({"id":"a","title":"A","summary":null,"completion":{"type":"manual"}})",
       "null, expected a string"},
      {R"({"id":"a","title":"A","order":1.5,"completion":{"type":"manual"}})", "expected i32"},
      {R"({"id":"a","title":"A","order":2147483648,"completion":{"type":"manual"}})",
       "expected i32"},
      {R"({"id":"a","title":"A","icon":{},"completion":{"type":"manual"}})",
       "map, expected a string"},
      {task_with_rule(R"({"type":"count","target":"x","times":4294967296})"), "times"},
  };
  for (const auto& [text, key] : cases) {
    auto read = read_task_decl_text(text);
    ASSERT_FALSE(read) << text;
    // The second member is not always a key: for mistyped values it is a piece of the message,
    // such as what was found and what was expected.
    EXPECT_NE(read.error().message.find(key), std::string::npos)
        << text << ": " << read.error().message;
  }
}

// Two levels with two policies: the object around the tasks may carry extra keys, but the strict
// reading of each task still holds inside it.
TEST(WalkthroughDeclTest, ContributionsIgnoreTheirOwnUnknownKeysNotTheTasks) {
  // The unknown "note" sits beside "tasks" and is skipped, so the contribution is read with its
  // one task.
  auto read = read_contributions(json::parse(
      R"([{"extensionId":"e","note":1,"tasks":[{"id":"a","title":"A","completion":{"type":"manual"}}]}])"));
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].tasks.size(), 1u);
  // An empty task list does not excuse a missing extensionId.
  EXPECT_FALSE(read_contributions(json::parse(R"([{"tasks":[]}])")));
  // Here the unknown key "x" is inside a task, and that one task makes the whole list fail.
  EXPECT_FALSE(read_contributions(json::parse(
      R"([{"extensionId":"e","tasks":[{"id":"a","title":"A","x":1,"completion":{"type":"manual"}}]}])")));
}

// Builds a declaration directly, without the reader, so that the validator can be given values of
// any kind. The default manual rule has no target or probe to check, which leaves id and title as
// the only possible failures.
WalkthroughTaskDecl decl(std::string id, std::string title, CompletionRule rule = ManualRule{}) {
  WalkthroughTaskDecl out;
  out.id = std::move(id);
  out.title = std::move(title);
  out.completion = std::move(rule);
  return out;
}

// The validator returns the first message it comes to, or nothing when all tasks pass. These
// messages are compared whole, so both their wording and the order of the checks are fixed here.
TEST(WalkthroughValidatorTest, ChecksInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    std::vector<WalkthroughTaskDecl> tasks;
    // None means that the list must pass.
    std::optional<std::string> message;
  };
  // An id of only blanks counts as empty, and the ideographic space U+3000 is a blank too. An id
  // with a leading space is not trimmed: it fails on its characters and is quoted as given.
  // Letters means ASCII letters, so an accented one fails, while "..--" passes with no letter at
  // all. Ids differ by case, so "a" and "A" can stand together. A lone "[" passes as a target,
  // since only blankness is checked. In the last case the first task's title is reported before
  // the second task's bad id: checks run task by task.
  const Case cases[] = {
      {{decl("", "A")}, "a walkthrough task has an empty `id`"},
      {{decl("\u3000 ", "A")}, "a walkthrough task has an empty `id`"},
      {{decl(" a", "A")},
       "walkthrough task id ' a' may only contain letters, digits, '-', '_' and '.'"},
      {{decl("caf\u00e9", "A")},
       "walkthrough task id 'caf\u00e9' may only contain letters, digits, '-', '_' and '.'"},
      {{decl("..--", "A")}, std::nullopt},
      {{decl("a", " \t")}, "walkthrough task 'a' has an empty `title`"},
      {{decl("a", "A"), decl("A", "B")}, std::nullopt},
      {{decl("a", "A"), decl("a", "Other")}, "duplicate walkthrough task id 'a'"},
      {{decl("a", "A", CountRule{"  ", {}, {}})},
       "walkthrough task 'a' has an empty completion `target`"},
      {{decl("a", "A", StateRule{"", {}})}, "walkthrough task 'a' has an empty completion `probe`"},
      {{decl("a", "A", LaunchRule{"["})}, std::nullopt},
      {{decl("a", ""), decl("b c", "B")}, "walkthrough task 'a' has an empty `title`"},
  };
  for (const auto& c : cases) {
    // Both sides are optional strings, so one comparison covers passing lists and exact messages.
    EXPECT_EQ(extension_discovery::validate_declarations(c.tasks), c.message)
        << (c.message ? *c.message : "passes");
  }
}

// One expected task as plain literals. The extension and id together identify it, since an id is
// checked for duplicates only within one manifest.
struct BuiltinTask {
  const char* extension;
  const char* id;
  int order;
  const char* icon;
  const char* title;
  const char* summary;
  // Kept as JSON text and read with the same reader the rule tests use, so a row can be written as
  // a manifest would write it.
  const char* rule;
  const char* body;
};

// The texts must match the manifests byte for byte, including dashes, key symbols and line breaks,
// so a change of wording in a manifest has to be made here as well. Adjacent literals are joined
// by the compiler: a space at a line's end or start is part of the text. Rows run in ascending
// order value, with gaps between the numbers. Completion is by state probe for seven tasks, by
// launch for five, by count for the clipboard task and by hand for the calculator.
const BuiltinTask kBuiltinTasks[] = {
    {"walkthrough", "start", 0, "icon:star", "Start the journey to becoming an expert",
     "You are already here — that is the first task done",
     R"({"type":"launch","target":"cmd_walkthrough_show-walkthrough"})",
     "Every task in this list teaches one thing Kelvo can do that most people never find.\n\nYou "
     "do not tick these off by hand. Each task watches how you actually use Kelvo and completes "
     "itself the moment you do the thing for real. Tasks you have already been doing for weeks are "
     "already ticked — the list only ever shows you what is genuinely left.\n\n## To complete the "
     "task\n\nOpen the Walkthrough. Done."},
    {"walkthrough", "favorite-an-item", 5, "icon:star", "Keep a favorite ready",
     "Favorite an application or command you use often",
     R"({"type":"state","probe":"favorites.count","atLeast":1})",
     "Favorites stay at the top when the search is empty, ahead of Kelvo's automatic usage "
     "ranking. They can be applications or commands, and typed searches still rank by "
     "relevance.\n\n## To complete the task\n\n1. Select any application or command in the "
     "launcher.\n2. Open **Actions** with **⌘K**.\n3. Choose **Add to favorites**.\n4. Clear the "
     "search to see it at the top."},
    {"clipboard-history", "clipboard-habit", 10, "icon:clipboard",
     "Never lose what you copied again", "Open clipboard history on three separate days",
     R"({"type":"count","target":"cmd_clipboard-history_*","distinctDays":3})",
     "Everything you copy is kept, searchable, and one keystroke away. No more copying something "
     "and losing what was there before, no more re-finding the same link twice.\n\nClipboard "
     "history is the single feature people say changed how they work — but only after it has "
     "caught them a few times. That is why this task asks for three days rather than one "
     "visit.\n\n## To complete the task\n\n1. Copy a few things as you normally would.\n2. Open "
     "**Clipboard History** and paste something from further back.\n3. Do it again on three "
     "separate days."},
    {"snippets", "first-snippet", 20, "icon:snippets", "Stop typing the same thing twice",
     "Create a snippet that expands from a keyword",
     R"({"type":"state","probe":"snippets.count","atLeast":1})",
     "A snippet is a block of text you type constantly — your email address, a canned reply, a "
     "code block, your bank details — stored once and expanded by a short keyword, in any "
     "app.\n\nA good first one is your email with the keyword `@@`.\n\n## To complete the "
     "task\n\n1. Run **Snippets** and create your first one.\n2. Give it a keyword you would never "
     "type by accident.\n3. Try the keyword in any other app."},
    {"calculator", "calculate", 25, "icon:calculator", "A calculator you never have to open",
     "Type a calculation straight into the search bar", R"({"type":"manual"})",
     "Type a sum, a unit conversion, a currency conversion, or a date difference straight into the "
     "search bar and the answer appears as you type. No app to open, no mode to switch "
     "into.\n\nTry these:\n\n- `1234 * 56`\n- `120 usd in eur`\n- `18% of 240`\n- `days until dec "
     "25`\n\n## To complete the task\n\nDo one calculation in the search bar, then mark this task "
     "complete."},
    {"portals", "first-portal", 30, "icon:globe", "Jump straight to the links you live in",
     "Save a URL as a named, searchable portal",
     R"({"type":"state","probe":"portals.count","atLeast":1})",
     "A portal turns a URL into something you can summon by name — a dashboard, a repo, a ticket "
     "board, a playlist. Portals can take a query too, so one portal becomes a search box for any "
     "site you use.\n\n## To complete the task\n\n1. Run **Portals**.\n2. Add a link you open most "
     "days.\n3. Summon it by name from the search bar."},
    {"shortcuts", "first-hotkey", 40, "icon:keyboard", "Open anything with one key press",
     "Bind a global hotkey to a command you use constantly",
     R"({"type":"state","probe":"shortcuts.count","atLeast":1})",
     "A global hotkey opens a specific command from anywhere on your desktop, without going "
     "through the search bar first. The commands you run ten times a day should never cost you a "
     "search.\n\n## To complete the task\n\n1. Run **Shortcuts**.\n2. Bind a hotkey to the command "
     "you run most.\n3. Use it from another app."},
    {"shortcuts", "first-alias", 45, "icon:type", "Give your favourites a two-letter name",
     "Set an alias so one command always wins the search",
     R"({"type":"state","probe":"aliases.count","atLeast":1})",
     "An alias is a short word that jumps straight to one item — type it and that item is "
     "selected, every time, no matter what else matches.\n\nAliases are for the things you refuse "
     "to hunt for: `f` for file search, `cb` for clipboard history, `dw` for define word.\n\n## To "
     "complete the task\n\nSelect any item in the search results, open the action panel, and give "
     "it an alias."},
    {"file-search", "find-a-file", 50, "icon:folder-search", "Find a file without opening a window",
     "Search your files straight from the launcher",
     R"({"type":"launch","target":"cmd_file-search_*"})",
     "File search indexes your files locally and finds them by fuzzy name — no folder navigation, "
     "no waiting for a file manager to open. Results can be opened, revealed in the file manager, "
     "or pinned so they always come up first.\n\n## To complete the task\n\nRun **File Search** "
     "and open a file from the results."},
    {"notes", "first-note", 60, "icon:type", "Write the thought down before it goes",
     "Capture a note without leaving what you were doing",
     R"({"type":"state","probe":"notes.count","atLeast":1})",
     "Notes are for the thought that arrives while you are busy with something else — a reminder, "
     "a meeting note, a snippet of a conversation. They open over whatever you are doing and get "
     "out of the way again.\n\nPro tip: bind a hotkey to **Quick Note** so capture costs one key "
     "press.\n\n## To complete the task\n\nRun **Notes** or **Quick Note** and write something "
     "down."},
    {"window-management", "tile-a-window", 70, "icon:layers",
     "Arrange windows without touching the mouse", "Move a window with a command instead of a drag",
     R"({"type":"launch","target":"cmd_window-management_*"})",
     "Halves, thirds, fourths, quarters, centre, maximize, restore — every window layout you drag "
     "for is a command you can run or bind to a hotkey.\n\nThe payoff comes when they are on "
     "hotkeys: two key presses to put two apps side by side.\n\n## To complete the task\n\n1. "
     "Search `left half` or `maximize` and run it.\n2. Bind your two favourites to hotkeys."},
    {"store", "install-an-extension", 80, "icon:store", "Add something Kelvo does not do yet",
     "Install your first extension from the Store",
     R"({"type":"state","probe":"extensions.installedCount","atLeast":1})",
     "Extensions are built on the same API the built-in features use, so anything in the Store "
     "behaves like it shipped with the app — same search, same actions, same keyboard rules.\n\n## "
     "To complete the task\n\nOpen the **Store**, find something you would actually use, and "
     "install it."},
    {"agents", "ask-ai", 90, "icon:ai-chat", "Ask AI without switching apps",
     "Put a question straight into the search bar", R"({"type":"launch","target":"cmd_agents_*"})",
     "Ask a question from the search bar and get an answer in place — no browser tab, no app "
     "switch, no losing what you were doing.\n\nAgents can also use tools, so they can act on your "
     "machine rather than only answering.\n\n## To complete the task\n\nRun **Ask** and put a real "
     "question to it."},
    {"create-extension", "build-an-extension", 100, "icon:dev-tools", "Build your first extension",
     "Scaffold an extension and make Kelvo yours",
     R"({"type":"launch","target":"cmd_create-extension_*"})",
     "Every built-in feature you have used in this walkthrough is an extension using the same "
     "public API you get. If Kelvo is missing something you need, that gap is a few hours of work, "
     "not a feature request.\n\n## To complete the task\n\nRun **Developer Tools** and scaffold "
     "your first extension."},
};

// Works in two passes: first it validates and indexes all declared tasks, then it looks up each
// expected row and compares it field by field.
TEST(BuiltinWalkthroughTest, TheBuiltInManifestsDeclareTheFourteenTasks) {
  // Holds pointers into the records, not copies, so the records must stay alive and unchanged
  // until the last comparison.
  std::map<std::string, const WalkthroughTaskDecl*> declared;
  const auto records = extension_discovery::get_builtin_records();
  for (const auto& record : records) {
    // A manifest need not declare a walkthrough, and one without it adds nothing to the count.
    if (!record.manifest.walkthrough) continue;
    // Each manifest is validated alone, so the same id in two extensions is no duplicate.
    EXPECT_EQ(extension_discovery::validate_declarations(*record.manifest.walkthrough),
              std::nullopt);
    // The key joins both ids, as in "shortcuts/first-alias", which keeps equal task ids of
    // different extensions apart.
    for (const auto& task : *record.manifest.walkthrough)
      declared[record.manifest.id + "/" + task.id] = &task;
  }
  // Together with the lookups below, this makes the two sets equal: the lookups catch a missing
  // task, and the count catches one that is declared but not in the table.
  EXPECT_EQ(declared.size(), std::size(kBuiltinTasks));
  for (const auto& expected : kBuiltinTasks) {
    const auto found = declared.find(std::string(expected.extension) + "/" + expected.id);
    // Must stop the test on a miss, because the end iterator may not be dereferenced two lines
    // further on.
    ASSERT_NE(found, declared.end()) << expected.id;
    const WalkthroughTaskDecl& task = *found->second;
    EXPECT_EQ(task.order, expected.order) << expected.id;
    // The icon is optional, and an unset one is unequal to any text, so a missing icon fails here
    // without a separate check.
    EXPECT_EQ(task.icon, expected.icon) << expected.id;
    EXPECT_EQ(task.title, expected.title) << expected.id;
    EXPECT_EQ(task.summary, expected.summary) << expected.id;
    EXPECT_EQ(task.body, expected.body) << expected.id;
    EXPECT_FALSE(task.image) << expected.id;
    // Compares rules as values, not as text. The clipboard row leaves out "times", and that equals
    // a declared rule whose times is unset.
    auto rule = read_completion_rule_text(expected.rule);
    ASSERT_TRUE(rule) << expected.id;
    EXPECT_EQ(task.completion, *rule) << expected.id;
  }
}

}  // namespace
}  // namespace kelvo::extension_manifest
