/*
 * Pins the command table's own data: its size, its number of synchronous entries, the uniqueness
 * of its names, exact lookup by name, and the text form of each mode. No command is registered or
 * called here, so adding or moving one means updating the totals below.
 */
#include "command_table.h"

#include <set>

namespace kelvo::testing {
namespace {

using ipc::CommandMode;

TEST(CommandTableTest, ListsEveryCommandOnce) {
  const auto table = command_table();
  std::set<std::string_view> names;
  std::size_t sync = 0;
  for (const auto& command : table) {
    // Names the repeated command on failure; the size check alone would count a duplicate as one
    // more command.
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    if (command.mode == CommandMode::Sync) ++sync;
  }
  // 520 application commands and 34 of the host plug-ins.
  EXPECT_EQ(table.size(), 554u);
  // The sum of the areas' synchronous lists (3 + 31 + 11 + 1 + 32 + 6 + 17 +
  // 30 + 7 + 4 + 8 + 3 + 1 + 4 + 11 + 3 + 13 + 2 + 17).
  EXPECT_EQ(sync, 204u);
}

TEST(CommandTableTest, AnswersTheModeOfListedNamesOnly) {
  // Lookup takes the whole name exactly: "show" is listed, yet a capital, a trailing space or a
  // plug-in prefix makes it unknown.
  const std::vector<std::pair<std::string, std::optional<CommandMode>>> cases = {
      {"get_locale_candidates", CommandMode::Sync},
      {"factory_reset", CommandMode::Async},
      {"show", CommandMode::Sync},
      {"bridge_poll", CommandMode::Async},
      {"sync_snippets_to_core", CommandMode::Sync},
      {"note_export_markdown", CommandMode::Async},
      {"raycast_import_parse", CommandMode::Async},
      {"plugin:fs|read_text_file", CommandMode::Async},
      {"plugin:clipboard-x|write_image", CommandMode::Async},
      {"Show", std::nullopt},
      {"show ", std::nullopt},
      {"plugin:window|show", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, mode] : cases) EXPECT_EQ(command_mode(name), mode) << '"' << name << '"';
}

TEST(CommandTableTest, ModeHasWireNames) {
  EXPECT_EQ(ipc::to_string(CommandMode::Sync), "sync");
  EXPECT_EQ(ipc::to_string(CommandMode::Async), "async");
}

}  // namespace
}  // namespace kelvo::testing
