// Opens the main database in the directory given as its argument and commits
// one row after another, printing each committed id on its own line, until it
// is killed.

#include <cstdio>
#include <string>

#include "kelvo/storage/data_store.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto store = kelvo::storage::DataStore::initialize(argv[1]);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message().c_str());
    return 1;
  }
  auto connection = store->conn();
  if (!connection) return 1;
  for (long i = 0;; ++i) {
    const std::string id = "row-" + std::to_string(i);
    const std::string sql =
        "INSERT INTO notes VALUES ('" + id + "', '" + std::string(300, 'x') + "', 'body', 1, 1, 0)";
    if (!(*connection)->execute_batch(sql)) return 1;
    std::printf("%s\n", id.c_str());
    std::fflush(stdout);
  }
}
