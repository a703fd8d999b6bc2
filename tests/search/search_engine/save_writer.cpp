// Saves two different item lists in turn, for ever, printing a line after
// each save; the crash test kills it mid-way.

#include <cstdio>

#include "item_table.h"

using namespace kelvo;

namespace {

search_engine::ItemList list_of(const char* prefix, int count) {
  search_engine::ItemList items;
  for (int i = 0; i < count; ++i) {
    search::Command command;
    command.id = std::string("cmd_") + prefix + std::to_string(i);
    command.name = command.id;
    command.extension = "e";
    command.trigger = "t";
    command.command_type = "view";
    items.push_back(search::SearchableItem{std::move(command)});
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto store = storage::DataStore::initialize(argv[1]);
  if (!store) return 1;
  auto connection = store->conn();
  if (!connection) return 1;
  const auto first = list_of("a", 2000);
  const auto second = list_of("b", 3000);
  for (long round = 0;; ++round) {
    if (!search_engine::save_items_to_db(**connection, round % 2 == 0 ? first : second)) return 1;
    std::printf("%ld\n", round);
    std::fflush(stdout);
  }
}
