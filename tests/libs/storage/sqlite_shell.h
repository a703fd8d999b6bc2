#pragma once
// The sqlite3 shell as the independent reader and writer of database files.

#include <filesystem>
#include <string>

#include "child_process.h"

namespace kelvo::storage::testing {

inline std::string sqlite3_cli(const std::filesystem::path& file, const std::string& sql) {
  const auto result = run_child({"sqlite3", "-batch", file.string()}, sql);
  EXPECT_EQ(result.exit_code, 0) << sql;
  return result.out;
}

// Tables with their columns (by name: added columns come last in older files),
// indexes with their keys, foreign keys, and the schema version.
inline std::string schema_dump(const std::filesystem::path& file) {
  return sqlite3_cli(file, R"(
    SELECT m.name, p.name, p.type, p."notnull", quote(p.dflt_value), p.pk
      FROM sqlite_master m JOIN pragma_table_info(m.name) p
      WHERE m.type = 'table' ORDER BY m.name, p.name;
    SELECT m.name, m.tbl_name, i.seqno, i.name, i."desc"
      FROM sqlite_master m JOIN pragma_index_xinfo(m.name) i
      WHERE m.type = 'index' AND i.key = 1 ORDER BY m.name, i.seqno;
    SELECT m.name, f."table", f."from", f."to", f.on_delete
      FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f
      WHERE m.type = 'table' ORDER BY m.name, f.id;
    PRAGMA user_version;)");
}

}  // namespace kelvo::storage::testing
