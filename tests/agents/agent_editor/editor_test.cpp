// The agent editor's rules, and its load and save on a real database file.

#include <gtest/gtest.h>

#include "kelvo/agent_editor/agent_editor.h"
#include "kelvo/storage/connection.h"
#include "temp_directory.h"

namespace kelvo::agent_editor {
namespace {

using storage::ai_credentials::CredentialState;

// Checks the editor's rules on values built in memory, then runs load and save against a store
// opened in a temporary directory. The catalogue, removal and load tests share one descriptor
// table, and whether a provider is usable comes from its config entry, its credential state and
// its descriptor taken together. Helpers build short inputs or flatten results to strings, so one
// vector comparison covers both content and order. The store test depends on its order of calls:
// the agent saved first is later the default for a new form, then the agent being edited.
ai_types::ProviderConfig config(std::optional<std::string> name = std::nullopt,
                                bool enabled = true) {
  ai_types::ProviderConfig out;
  out.enabled = enabled;
  out.name = std::move(name);
  return out;
}

// The first flag asks for a key and the second for a base URL. "local" needs neither, so an
// enabled config is enough to make it usable in the tests below.
const std::vector<AgentProviderDescriptor> kProviders = {
    {"openai", "OpenAI", true, false},
    {"ollama", "Ollama", false, true},
    {"local", "Local", false, false},
};

// Joining id and name keeps the catalogue's order and leaves spaces in a name visible.
std::vector<std::string> option_text(const AgentEditorCatalog& catalog) {
  std::vector<std::string> out;
  for (const auto& option : catalog.providers) out.push_back(option.id + "=" + option.name);
  return out;
}

TEST(EditorCatalogTest, OnlyUsableProvidersAreOfferedByNameThenIdInByteOrder) {
  ProviderConfigs configs;
  configs["openai"] = config("alpha");  // key configured
  configs["stale"] = config();          // key needs re-entry
  // The type picks the descriptor. Without one the entry's own id is looked up, so "stale" would
  // drop out for having no descriptor rather than for its key.
  configs["stale"].provider_type = "openai";
  configs["typed"] = config("Beta");  // judged as "local"
  configs["typed"].provider_type = "local";
  // Equal names leave the order to the id, so twin-a comes before twin-b.
  configs["twin-b"] = config("Same");
  configs["twin-b"].provider_type = "local";
  configs["twin-a"] = config("Same");
  configs["twin-a"].provider_type = "local";
  configs["ollama"] = config("   ");  // base URL of spaces
  // A base URL of blanks counts as none, so this enabled entry is left out.
  configs["ollama"].base_url = "  ";
  configs["ollama-ok"] = config(" spaced ");
  configs["ollama-ok"].provider_type = "ollama";
  configs["ollama-ok"].base_url = "http://127.0.0.1:11434";
  configs["cli"] = config();  // no key, but a command line
  configs["cli"].provider_type = "openai";
  // This mode lifts the need for a key: no credential state exists for "cli", yet it is offered,
  // under the descriptor's name because it has none itself.
  configs["cli"].connection_mode = "cli";
  configs["off"] = config("Off", false);
  configs["off"].provider_type = "local";
  configs["nobody"] = config("Nobody");  // no descriptor
  // States are keyed by config id, not by type. Looked up by type, "stale" would borrow the
  // configured key of "openai" and be offered.
  const CredentialStates states = {{"provider:openai", CredentialState::Configured},
                                   {"provider:stale", CredentialState::NeedsReentry}};
  const agent_tools::ToolRegistry registry;
  const auto catalog = agents_editor_catalog_impl(registry, kProviders, configs, states);
  // Byte order puts a space before capitals and capitals before small letters, so " spaced " leads
  // and "alpha" ends the list. Names are neither trimmed nor case-folded.
  EXPECT_EQ(option_text(catalog),
            (std::vector<std::string>{"ollama-ok= spaced ", "typed=Beta", "cli=OpenAI",
                                      "twin-a=Same", "twin-b=Same", "openai=alpha"}));
  EXPECT_TRUE(catalog.tool_groups.empty());
  // With no descriptors nothing can be judged usable, whatever the configs hold.
  EXPECT_TRUE(agents_editor_catalog_impl(registry, {}, configs, states).providers.empty());
}

agent_tools::ToolDescriptor tool(std::string id, agent_tools::ToolSource source) {
  return {id, id, "", kelvo::Json::object(), std::move(source), id};
}

TEST(EditorCatalogTest, ToolsAreGroupedByOwnerInByteOrderWithoutEmptyGroups) {
  using agent_tools::tool_source::Builtin;
  using agent_tools::tool_source::Mcp;
  using agent_tools::tool_source::Tier2;
  // Kinds come out as builtin, tier2, mcp. Within tier2 the owner decides, so "Alpha" precedes
  // "zeta" though it is given later, and both zeta tools share one group.
  const auto groups =
      group_tools({tool("b1", Builtin{}), tool("x", Tier2{"zeta"}), tool("y", Tier2{"Alpha"}),
                   tool("t", Mcp{"srv"}), tool("x2", Tier2{"zeta"})});
  kelvo::Json json = groups;
  std::vector<std::string> shape;
  for (const auto& group : json) {
    std::string owner = group["kind"].get<std::string>();
    if (group.contains("extensionId")) owner += ":" + group["extensionId"].get<std::string>();
    if (group.contains("serverId")) owner += ":" + group["serverId"].get<std::string>();
    for (const auto& t : group["tools"]) owner += " " + t["id"].get<std::string>();
    shape.push_back(owner);
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"builtin b1", "tier2:Alpha y", "tier2:zeta x x2",
                                             "mcp:srv t"}));
  // Key order matters here: sorted keys would put "extensionId" ahead of "kind" in this tier2
  // group.
  EXPECT_EQ(json[1].begin().key(), "kind");
  // A lone MCP tool lands at index 0, so no empty builtin or tier2 group is written before it.
  EXPECT_EQ(kelvo::Json(group_tools({tool("t", Mcp{"srv"})}))[0]["kind"], "mcp");
}

TEST(EditorRulesTest, TheInitialModelAndTheDroppedTools) {
  const std::vector<ai_types::ModelInfo> models = {{"first", "First"}, {"second", "Second"}};
  // The first id that is not blank wins: the current one, the last used, then the first model. It
  // is returned untrimmed and need not be in the list, as " kept " shows.
  EXPECT_EQ(select_initial_model_id(" kept ", "last", models), " kept ");
  EXPECT_EQ(select_initial_model_id("  ", "last", models), "last");
  EXPECT_EQ(select_initial_model_id("", " ", models), "first");
  EXPECT_EQ(select_initial_model_id("", std::nullopt, {}), "");

  const std::vector<std::string> tools = {"builtin:calculator", "builtin__fs_read", "mcp:s:t",
                                          "ext:x", "builtin:notes-search"};
  struct Case {
    std::string engine;
    std::optional<std::string> mode;
    std::vector<std::string> dropped;
    std::string canonical;
  };
  // In "cli" mode the two recognised engines keep only the calculator and fs_read tools, and other
  // engines lose all five. Both strings match by exact case: "Anthropic" is unrecognised, while
  // "CLI" drops nothing. The engine name is made canonical whatever the mode.
  const Case cases[] = {
      // The notes tools are not among those the MCP server mode offers.
      {"anthropic", "cli", {"mcp:s:t", "ext:x", "builtin:notes-search"}, "claude"},
      {"openai-compatible", "cli", {"mcp:s:t", "ext:x", "builtin:notes-search"}, "openai"},
      {"google", "cli", tools, "google"},
      {"Anthropic", "cli", tools, "Anthropic"},
      {"anthropic", "CLI", {}, "claude"},
      {"anthropic", std::nullopt, {}, "claude"},
      {"", "cli", tools, ""},
  };
  for (const auto& c : cases) {
    const auto answer = agents_editor_dropped_tools(c.engine, c.mode, tools);
    EXPECT_EQ(answer.dropped, c.dropped) << c.engine;
    EXPECT_EQ(answer.engine, c.canonical) << c.engine;
  }
}

TEST(EditorRulesTest, RemovingTheLastUsableProviderIsBlockedWhileAgentsUseIt) {
  ProviderConfigs configs;
  configs["local"] = config();
  configs["gone"] = config("Gone", false);
  configs["gone"].provider_type = "local";
  std::vector<AgentRow> agents(3);
  agents[0].name = "Older";
  agents[0].provider_id = "local";
  agents[1].name = "Other";
  // Ids are compared by exact case, so this agent is not counted among those using "local".
  agents[1].provider_id = "LOCAL";
  agents[2].name = "Newer";
  agents[2].provider_id = "local";
  const auto stranded =
      agents_stranded_by_provider_removal("local", agents, kProviders, configs, {});
  ASSERT_EQ(stranded.size(), 2u);
  EXPECT_EQ(provider_removal_blocked_message("local", kProviders, configs, stranded),
            "Can't remove Local \u2014 it's the last configured provider and these agents still "
            "use it: Older, Newer. Reassign or delete them first.");
  configs["gone"].enabled = true;  // another usable provider remains
  EXPECT_TRUE(
      agents_stranded_by_provider_removal("local", agents, kProviders, configs, {}).empty());
  // Disabled again so that the empty result below can come only from "local" being unusable, not
  // from another provider remaining.
  configs["gone"].enabled = false;
  configs["local"].enabled = false;  // the removed one is not usable itself
  EXPECT_TRUE(
      agents_stranded_by_provider_removal("local", agents, kProviders, configs, {}).empty());
  // An id with neither config nor descriptor stands for itself in the message.
  EXPECT_EQ(provider_removal_blocked_message("nameless", kProviders, configs, stranded),
            "Can't remove nameless \u2014 it's the last configured provider and these agents "
            "still use it: Older, Newer. Reassign or delete them first.");
  EXPECT_EQ(provider_removal_blocked_message("local", kProviders, configs, {}), std::nullopt);
}

TEST(EditorStoreTest, LoadFillsTheFormAndSaveCreatesOrUpdates) {
  // Declared before the store, so the directory outlives the store opened inside it.
  kelvo::testing::TempDir dir;
  auto store = storage::DataStore::initialize(dir.path());
  ASSERT_TRUE(store);
  ManualClock clock;
  std::array<std::uint8_t, storage::crypto::cipher::kKeySize> key{};
  const agent_tools::ToolRegistry registry;
  ProviderConfigs configs;
  configs["local"] = config();

  AgentEditorForm form;
  form.name = "  Mine ";
  form.description = "   ";
  form.system_prompt = "s";
  form.provider_id = "local";
  form.model_id = "m";
  // No id means create. The name is trimmed, and a description of blanks is stored as absent.
  auto saved = agents_editor_save(*store, clock, std::nullopt, form);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->name, "Mine");
  EXPECT_EQ(saved->description, std::nullopt);

  // Captures by reference, so later changes to the configs reach the next load.
  const auto load = [&](std::optional<std::string> agent, std::optional<std::string> fallback) {
    return agents_editor_load(registry, *store, key, agent, fallback, kProviders, configs);
  };
  auto fresh = load(std::nullopt, saved->id);
  ASSERT_TRUE(fresh) << fresh.error().message();
  // Only provider and model come from the default agent; its name and prompt "s" are not copied.
  // Comparing the dumped text also fixes the key order and the default values.
  EXPECT_EQ(kelvo::Json(fresh->form).dump(),
            R"({"name":"","description":"","systemPrompt":"","providerId":"local","modelId":"m",)"
            R"("toolSelection":[],"silent":false,"inputSource":"argument",)"
            R"("outputAction":"replaceSelection","cacheResponses":false,"shortcodeTrigger":":"})");
  configs["local"].enabled = false;  // the default agent's provider is no longer usable
  EXPECT_EQ(load(std::nullopt, saved->id).value().form.provider_id, "");
  auto existing = load(saved->id, std::nullopt);
  ASSERT_TRUE(existing);
  EXPECT_EQ(existing->form.provider_id, "local");  // shown though it is not offered
  EXPECT_TRUE(existing->providers.empty());
  EXPECT_EQ(load(std::string("nobody"), std::nullopt).error().message(), "Not found: agent nobody");

  form.description = "kept";
  // A blank name is refused on update too, so the rename below starts from the agent as first
  // saved.
  form.name = " ";
  EXPECT_EQ(agents_editor_save(*store, clock, saved->id, form).error().text(),
            "name must not be empty");
  form.name = "Renamed";
  auto updated = agents_editor_save(*store, clock, saved->id, form);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->id, saved->id);
  EXPECT_EQ(updated->description, "kept");
  // An unknown id is an error; save does not fall back to creating an agent.
  EXPECT_EQ(agents_editor_save(*store, clock, std::string("nobody"), form).error().message(),
            "Not found: agent nobody");
}

}  // namespace
}  // namespace kelvo::agent_editor
