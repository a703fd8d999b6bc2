/*
 * Runs one SQL statement against an SQLite database and returns the rows as a JSON array of
 * objects keyed by column name. Parameters are converted first; then the thread's expected path
 * and identity are published, the connection is opened and restricted, the statement is counted,
 * prepared, bound and stepped. SQLite opens its files through a process-wide hook, which learns of
 * the current query only through two thread-local variables, so open, query and close must stay on
 * one thread. The restrictions have to be in place before the first prepare, because SQLite
 * consults the authorizer while it compiles. Any failure discards the rows gathered so far and
 * returns an error.
 */
#include "readonly_query.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/base/base64.h"
#include "kelvo/base/utf8.h"

namespace kelvo::file_access {

namespace {

constexpr int kBusyTimeoutMs = 500;
constexpr int kMaxValueBytes = 1'048'576;
// Counted in SQLite virtual machine instructions, not time: a smaller period notices a spent
// budget sooner but reads the clock more often.
constexpr int kProgressPeriod = 1000;

// The database identity the current thread's query expects; SQLite's own
// open of the main file on this thread is judged against it.
thread_local std::optional<FileIdentity> t_expected_main;
// Null means that no query is running on this thread, which is how the hook tells the two cases
// apart. The pointer is borrowed from the query's own path string.
thread_local const char* t_expected_path = nullptr;

using OpenFunction = int (*)(const char*, int, ...);
OpenFunction g_system_open = nullptr;

// Replaces "open" in SQLite's unix layer. Outside a query it is the plain
// call; inside one, no file is opened through a final link, nothing blocks,
// and the main database must be the regular file that was checked.
int guarded_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // The mode argument is read only with O_CREAT, as open() defines it; reading a variadic argument
  // that was not passed is undefined.
  if (flags & O_CREAT) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (t_expected_path == nullptr) return g_system_open(path, flags, mode);
  // O_NOFOLLOW makes the open fail when the last component is a link, and O_NONBLOCK keeps a FIFO
  // at that name from stalling the thread.
  const int fd = g_system_open(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
  // The identity is compared only for the path spelled exactly as expected. Other files SQLite
  // opens during the query, such as a journal, return here with just the added flags.
  if (fd < 0 || !t_expected_main || std::string_view(path) != t_expected_path) return fd;
  struct stat info {};
  // The open descriptor is examined rather than the path, so the answer concerns the very file
  // SQLite will read, even if the name is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != t_expected_main->device ||
      info.st_ino != t_expected_main->inode) {
    ::close(fd);
    // Set after close(), which may itself change errno; SQLite reads errno to learn why the open
    // failed.
    errno = EACCES;
    return -1;
  }
  return fd;
}

// Installed before main(), while no other thread can be inside SQLite.
const bool kOpenGuardInstalled = [] {
  sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
  if (unix_vfs == nullptr || unix_vfs->xGetSystemCall == nullptr) return false;
  // The previous function is saved before the hook goes in, since the hook forwards every call to
  // it. A null here leaves SQLite unchanged and the flag false.
  g_system_open = reinterpret_cast<OpenFunction>(unix_vfs->xGetSystemCall(unix_vfs, "open"));
  if (g_system_open == nullptr) return false;
  return unix_vfs->xSetSystemCall(
             unix_vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_open)) == SQLITE_OK;
}();

// Publishes the expectation for the life of one query. The path is kept as a bare pointer, so the
// string must outlive this object. The destructor clears the values instead of restoring earlier
// ones, so two must not be nested on one thread.
class ThreadExpectation {
 public:
  ThreadExpectation(const char* path, std::optional<FileIdentity> identity) {
    t_expected_path = path;
    t_expected_main = identity;
  }
  ~ThreadExpectation() {
    t_expected_path = nullptr;
    t_expected_main.reset();
  }
};

kelvo::AppError map_sqlite_err(sqlite3* db, int code) {
  // Extended result codes carry the primary code in their low byte, so the mask catches every
  // variant of an interrupt. The progress handler is what raises it here.
  if ((code & 0xFF) == SQLITE_INTERRUPT)
    return kelvo::AppError::validation("SQLite query exceeded progress budget");
  // The connection's message describes its latest call, so map an error before using the
  // connection again. Without a connection only the generic text for the code is available.
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return kelvo::AppError::validation(std::string("SQLite query error: ") + text);
}

int authorize(void*, int action, const char*, const char* arg2, const char*, const char*) {
  switch (action) {
    case SQLITE_READ:
    case SQLITE_SELECT:
    // Needed for recursive common table expressions. One that never ends is stopped by the time
    // budget, not here.
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION: {
      // For a function call SQLite passes the name in the second string argument; the first is
      // null.
      const std::string_view name = arg2 != nullptr ? arg2 : "";
      if (sqlite3_stricmp(name.data(), "load_extension") == 0 ||
          sqlite3_stricmp(name.data(), "fts3_tokenizer") == 0)
        return SQLITE_DENY;
      return SQLITE_OK;
    }
    default:
      return SQLITE_DENY;
  }
}

struct ProgressClock {
  std::chrono::steady_clock::time_point start;
  std::chrono::milliseconds budget;
};

// A nonzero result makes SQLite abandon the running statement with SQLITE_INTERRUPT, which
// map_sqlite_err turns into the budget message.
int past_budget(void* context) {
  const auto* clock = static_cast<const ProgressClock*>(context);
  return std::chrono::steady_clock::now() - clock->start > clock->budget ? 1 : 0;
}

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

kelvo::Expected<Value, kelvo::AppError> json_to_sqlite_value(const kelvo::Json& value) {
  switch (value.type()) {
    case kelvo::Json::value_t::null:
      return Value(nullptr);
    case kelvo::Json::value_t::boolean:
      return Value(std::int64_t{value.get<bool>() ? 1 : 0});
    case kelvo::Json::value_t::number_integer:
      return Value(value.get<std::int64_t>());
    case kelvo::Json::value_t::number_unsigned: {
      const auto n = value.get<std::uint64_t>();
      // SQLite integers are signed 64-bit. 9223372036854775807 still binds as an integer, while
      // 9223372036854775808 becomes a double and may lose low digits.
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value(static_cast<std::int64_t>(n));
      return Value(static_cast<double>(n));
    }
    case kelvo::Json::value_t::number_float:
      return Value(value.get<double>());
    case kelvo::Json::value_t::string:
      return Value(value.get<std::string>());
    default:
      return kelvo::Unexpected(kelvo::AppError::validation(
          "Unsupported query parameter type: arrays and objects are not allowed"));
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing with max - b avoids the overflow itself: for a = max - 2 and b = 5, a exceeds max -
  // 5, so the sum stays at max instead of wrapping to a small number that would pass the size
  // limit.
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The cell as JSON; its counted size is added to `total`.
kelvo::Json sqlite_value_ref_to_json(sqlite3_stmt* statement, int column, std::uint64_t& total) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      total = saturating_add(total, 8);
      return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT: {
      total = saturating_add(total, 8);
      const double value = sqlite3_column_double(statement, column);
      // JSON has no infinity, so a non-finite value becomes null.
      return std::isfinite(value) ? kelvo::Json(value) : kelvo::Json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // Asked after the text call, because that call may convert the value to UTF-8 and the length
      // must describe the converted form. The count is of these bytes, before invalid ones are
      // replaced or JSON escapes are added.
      const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      total = saturating_add(total, length);
      return kelvo::utf8::lossy(std::string_view(text != nullptr ? text : "", length));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      // Base64 writes four characters for each started group of three bytes: 5 bytes give (5 + 2)
      // / 3 = 2 groups, so 8 characters.
      total = saturating_add(total, 4 * ((length + 2) / 3));
      return kelvo::base64_encode(
          std::span<const std::uint8_t>(bytes, bytes != nullptr ? length : 0));
    }
    default:
      total = saturating_add(total, 4);
      return nullptr;
  }
}

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Counts statements by SQLite's own prepare tail: exactly one is accepted.
kelvo::Expected<void, kelvo::AppError> require_one_statement(sqlite3* db, std::string_view sql) {
  const char* rest = sql.data();
  const char* const end = sql.data() + sql.size();
  int count = 0;
  while (rest < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // Compiles without running. "SELECT 1; SELECT 2" yields a statement and a tail at " SELECT 2",
    // whose prepare raises the count to 2 and is refused; "SELECT 1; -- done" yields no second
    // statement and passes.
    const int code = sqlite3_prepare_v2(db, rest, static_cast<int>(end - rest), &raw, &tail);
    StatementPtr statement(raw);
    if (code != SQLITE_OK) return kelvo::Unexpected(map_sqlite_err(db, code));
    // A tail that does not advance would repeat the same prepare forever.
    if (tail == nullptr || tail <= rest) break;
    rest = tail;
    if (!statement) continue;  // white space, comments or a lone ";"
    if (++count > 1)
      return kelvo::Unexpected(
          kelvo::AppError::validation("Multi-statement SQL queries are not allowed"));
  }
  if (count == 0)
    return kelvo::Unexpected(kelvo::AppError::validation("SQL query cannot be empty"));
  return {};
}

kelvo::Expected<void, kelvo::AppError> bind_value(sqlite3* db, sqlite3_stmt* statement, int index,
                                                  const Value& value) {
  int code = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(value))
    code = sqlite3_bind_null(statement, index);
  else if (const auto* integer = std::get_if<std::int64_t>(&value))
    code = sqlite3_bind_int64(statement, index, *integer);
  else if (const auto* real = std::get_if<double>(&value))
    code = sqlite3_bind_double(statement, index, *real);
  else {
    const auto& text = std::get<std::string>(value);
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on the
    // caller's string.
    code = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  }
  if (code != SQLITE_OK) return kelvo::Unexpected(map_sqlite_err(db, code));
  return {};
}

}  // namespace

kelvo::Expected<kelvo::Json, kelvo::AppError> execute_readonly_sqlite_query(
    const std::filesystem::path& path, std::string_view sql, const kelvo::Json& params,
    const QueryLimits& limits, std::optional<FileIdentity> expected) {
  std::vector<Value> values;
  // Anything but an array counts as no parameters; a statement with placeholders then fails the
  // count check below.
  if (params.is_array()) {
    for (const auto& param : params) {
      auto value = json_to_sqlite_value(param);
      if (!value) return kelvo::Unexpected(std::move(value).error());
      values.push_back(std::move(value).value());
    }
  }
  // Without the hook a given identity could not be checked, so the query is refused. Queries
  // without one go on.
  if (!kOpenGuardInstalled && expected)
    return kelvo::Unexpected(kelvo::AppError::other("the database open guard is unavailable"));

  const std::string file = path.string();
  // Declared after the path string and before the connection, so on return the connection closes
  // first, then the expectation is cleared, then the string is freed.
  ThreadExpectation expectation(file.c_str(), expected);
  sqlite3* raw_db = nullptr;
  const int opened =
      sqlite3_open_v2(file.c_str(), &raw_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands back a connection even when opening fails; owning it before the check
  // closes it and keeps its message readable.
  std::unique_ptr<sqlite3, CloseDb> db(raw_db);
  if (opened != SQLITE_OK) return kelvo::Unexpected(map_sqlite_err(db.get(), opened));
  // The file, its views and its triggers belong to whoever wrote it.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
  // A lock held by another connection is waited for up to this long before the query fails as
  // busy.
  if (const int code = sqlite3_busy_timeout(db.get(), kBusyTimeoutMs); code != SQLITE_OK)
    return kelvo::Unexpected(map_sqlite_err(db.get(), code));
  // A string, blob or row above this size makes SQLite fail with an error, which bounds what one
  // cell can load before the response total is checked.
  sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  // Must precede both prepares below. It stays set while stepping, as SQLite compiles a statement
  // again when the schema has changed.
  sqlite3_set_authorizer(db.get(), &authorize, nullptr);
  // One budget covers both prepares and all steps; opening the file is not included.
  ProgressClock clock{std::chrono::steady_clock::now(), limits.time_budget};
  sqlite3_progress_handler(db.get(), kProgressPeriod, &past_budget, &clock);

  if (auto one = require_one_statement(db.get(), sql); !one)
    return kelvo::Unexpected(std::move(one).error());

  sqlite3_stmt* raw_statement = nullptr;
  if (const int code = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()),
                                          &raw_statement, nullptr);
      code != SQLITE_OK)
    return kelvo::Unexpected(map_sqlite_err(db.get(), code));
  StatementPtr statement(raw_statement);
  if (!statement)
    return kelvo::Unexpected(kelvo::AppError::validation("SQL query cannot be empty"));
  // This is the highest parameter index, not the number of marks: a lone "?3" asks for three
  // values, and a named parameter used twice counts once.
  const int placeholders = sqlite3_bind_parameter_count(statement.get());
  if (placeholders != static_cast<int>(values.size()))
    return kelvo::Unexpected(kelvo::AppError::validation(
        "SQLite query error: wrong number of parameters: the statement takes " +
        std::to_string(placeholders) + ", " + std::to_string(values.size()) + " given"));
  for (std::size_t i = 0; i < values.size(); ++i)
    if (auto bound = bind_value(db.get(), statement.get(), static_cast<int>(i + 1), values[i]);
        !bound)
      return kelvo::Unexpected(std::move(bound).error());

  kelvo::Json rows = kelvo::Json::array();
  std::vector<std::string> names;
  std::uint64_t total = 0;
  auto too_big = [&] {
    return kelvo::AppError::validation("Query exceeded maximum response size of " +
                                       std::to_string(limits.max_response_bytes) + " bytes");
  };
  while (true) {
    const int code = sqlite3_step(statement.get());
    if (code == SQLITE_DONE) break;
    if (code != SQLITE_ROW) return kelvo::Unexpected(map_sqlite_err(db.get(), code));
    // Judged only when a further row arrives: with a limit of 2000, exactly 2000 rows succeed and
    // the 2001st fails the whole query rather than cutting the result short.
    if (rows.size() >= limits.max_rows)
      return kelvo::Unexpected(kelvo::AppError::validation("Query exceeded maximum row limit of " +
                                                           std::to_string(limits.max_rows)));
    const int columns = sqlite3_column_count(statement.get());
    // Names are read with the first row, so an empty result returns an empty array without the
    // duplicate check.
    if (names.empty() && columns > 0) {
      std::set<std::string> seen;
      for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(statement.get(), c);
        names.emplace_back(name != nullptr ? name : "");
        // Rows are objects keyed by name, so a second column of the same name would overwrite the
        // first.
        if (!seen.insert(names.back()).second)
          return kelvo::Unexpected(
              kelvo::AppError::validation("Duplicate column name '" + names.back() +
                                          "' in query result; use distinct column aliases"));
      }
    }
    kelvo::Json row = kelvo::Json::object();
    for (int c = 0; c < columns; ++c) {
      const auto& name = names[static_cast<std::size_t>(c)];
      // The name is counted in every row because each object repeats it: a column "id" holding an
      // integer adds 2 + 8 = 10.
      total = saturating_add(total, name.size());
      if (total > limits.max_response_bytes) return kelvo::Unexpected(too_big());
      auto cell = sqlite_value_ref_to_json(statement.get(), c, total);
      // Checked again after the conversion, so the cell that crosses the limit is never added to
      // the result.
      if (total > limits.max_response_bytes) return kelvo::Unexpected(too_big());
      row[kelvo::utf8::lossy(name)] = std::move(cell);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kelvo::file_access
