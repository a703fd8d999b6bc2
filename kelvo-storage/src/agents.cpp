#include "kelvo/storage/agents.h"

#include "kelvo/storage/connection.h"

namespace kelvo::storage::agents {

Expected<std::vector<std::string>, StorageError> silent_shortcode_triggers(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT DISTINCT shortcode_trigger FROM agents WHERE silent = 1 "
      "AND input_source = 'shortcodeMiss'");
  if (!statement) return Unexpected(StorageError::database(statement.error().display()));
  std::vector<std::string> triggers;
  for (;;) {
    auto row = statement->step();
    if (!row || !*row) break;
    if (statement->column_is_null(0)) continue;
    triggers.push_back(statement->column_text(0));
  }
  return triggers;
}

}  // namespace kelvo::storage::agents
