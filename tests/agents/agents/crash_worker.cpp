// The agents store's crash test kills this worker while it writes. Modes:
//   messages <dir>  inserts messages into thread "t" one by one, printing each id once committed
//   prune <dir>     prints "started", prunes every agent's unpinned threads down to 10, prints
//   "done" backfill <dir>  prints "started", titles the untitled threads, prints "done"

#include <cstdio>
#include <string>

#include "kelvo/storage/agents.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"

namespace rows = kelvo::storage::agents;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  auto store = kelvo::storage::DataStore::initialize(argv[2]);
  if (!store) return 3;
  auto connection = store->conn();
  if (!connection) return 3;
  auto& db = **connection;
  if (mode == "messages") {
    for (long i = 0;; ++i) {
      const std::string id = "m" + std::to_string(i);
      if (!rows::insert_message(db, {id, "t", rows::MessageRole::User, {{"text", id}}, i, "run"}))
        return 4;
      std::printf("%s\n", id.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("started\n");
  std::fflush(stdout);
  if (mode == "prune") {
    if (!rows::prune_sessions_with_active(db, 10, std::nullopt)) return 4;
  } else if (mode == "backfill") {
    if (!rows::backfill_thread_titles(db, 1)) return 4;
  } else {
    return 2;
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
