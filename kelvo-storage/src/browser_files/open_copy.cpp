#include <sqlite3.h>

#include <string>

#include "kelvo/base/lower_case.h"
#include "kelvo/storage/browser_files.h"

namespace kelvo::storage::browser_files {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// lower() with full Unicode lower-casing; NULL stays NULL. It runs on every
// url and title of a search, so ASCII text, the usual case, is lowered with
// one copy at most and without ICU.
void lower_text(sqlite3_context* context, int, sqlite3_value** values) {
  if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(values[0]));
  const std::string_view view(text ? text : "", size);
  bool ascii = true;
  bool upper = false;
  for (const char c : view) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    upper = upper || (c >= 'A' && c <= 'Z');
  }
  if (ascii && !upper) {
    sqlite3_result_text64(context, view.data(), size, SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (ascii) {
    auto* lowered = static_cast<char*>(sqlite3_malloc64(size == 0 ? 1 : size));
    if (lowered == nullptr) {
      sqlite3_result_error_nomem(context);
      return;
    }
    for (std::size_t i = 0; i < size; ++i)
      lowered[i] = view[i] >= 'A' && view[i] <= 'Z' ? static_cast<char>(view[i] + 32) : view[i];
    sqlite3_result_text64(context, lowered, size, sqlite3_free, SQLITE_UTF8);
  } else {
    const std::string lowered = kelvo::lower_case(view);
    sqlite3_result_text64(context, lowered.data(), lowered.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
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
