#include <sqlite3.h>

#include <string>

#include "kelvo/base/lower_case.h"
#include "kelvo/storage/browser_files.h"

namespace kelvo::storage::browser_files {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// lower() with full Unicode lower-casing; NULL stays NULL.
void lower_text(sqlite3_context* context, int, sqlite3_value** values) {
  if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const int size = sqlite3_value_bytes(values[0]);
  const std::string lowered =
      kelvo::lower_case(std::string_view(text ? text : "", static_cast<std::size_t>(size)));
  sqlite3_result_text64(context, lowered.data(), lowered.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

Read<Connection> open_copy(const std::filesystem::path& file) {
  auto opened = Connection::open(file, Connection::Mode::ReadOnly);
  if (!opened) return Unexpected(opened.error().message);
  sqlite3* db = opened->handle();
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK)
    return Unexpected(std::string(sqlite3_errmsg(db)));
  if (sqlite3_create_function_v2(db, "kelvo_lower", 1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 &lower_text, nullptr, nullptr, nullptr) != SQLITE_OK)
    return Unexpected(std::string(sqlite3_errmsg(db)));
  return std::move(*opened);
}

std::string like_pattern(std::string_view query) {
  std::string pattern = "%";
  for (const char c : kelvo::lower_case(query)) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

}  // namespace kelvo::storage::browser_files
