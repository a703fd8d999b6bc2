/*
 * Attaches a trace callback to new SQLite connections and sums the work of statements that name
 * the item journal. The sums gather in a running page, which is appended to the log and cleared
 * when a cursor update finishes; stopping hands over the remainder. One mutex guards the switch,
 * the page and the log.
 */
#include "journal_reads.h"

#include <sqlite3.h>

#include <mutex>
#include <string_view>

namespace kelvo::sync::bench {
namespace {

std::mutex journal_reads_mutex;
bool journal_reads_on = false;
JournalReadLog journal_reads_log;
JournalWork journal_reads_page;

bool names_journal(std::string_view sql) {
  return sql.find("cloud_sync_items_journal") != std::string_view::npos;
}

// The match is on the exact opening of the SQL, so rewording that update would merge the pages.
bool moves_cursor(std::string_view sql) {
  return sql.starts_with("UPDATE cloud_sync_cursor SET cursor");
}

int count_journal_work(unsigned type, void* /*context*/, void* subject, void* /*detail*/) {
  auto* statement = static_cast<sqlite3_stmt*>(subject);
  const char* text = sqlite3_sql(statement);
  const std::string_view sql = text == nullptr ? std::string_view() : text;
  const std::lock_guard lock(journal_reads_mutex);
  if (!journal_reads_on) return 0;
  if (type == SQLITE_TRACE_ROW) {
    if (names_journal(sql)) ++journal_reads_page.rows;
  } else if (type == SQLITE_TRACE_PROFILE) {
    // Read and reset, so a prepared statement run many times counts each run once.
    const int steps = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 1);
    const int scan = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    if (names_journal(sql)) {
      ++journal_reads_page.statements;
      journal_reads_page.vm_steps += steps;
      journal_reads_page.scan_steps += scan;
    } else if (moves_cursor(sql)) {
      // The cursor update's own steps are left out. With two cursor moves the log holds two pages,
      // and later work lands in after_pages.
      journal_reads_log.pages.push_back(journal_reads_page);
      journal_reads_page = {};
    }
  }
  return 0;
}

int hook_connection(sqlite3* db, const char** /*error*/, const sqlite3_api_routines* /*api*/) {
  // ROW fires for each row returned, PROFILE when a statement finishes.
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE | SQLITE_TRACE_ROW, count_journal_work, nullptr);
  return SQLITE_OK;
}

}  // namespace

void JournalReads::install() {
  // SQLite's documented form for an entry point linked into the program.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(hook_connection));
}

void JournalReads::start() {
  const std::lock_guard lock(journal_reads_mutex);
  // Clears what an earlier measurement left, including the page that stop() copies but does not
  // reset.
  journal_reads_log = {};
  journal_reads_page = {};
  journal_reads_on = true;
}

JournalReadLog JournalReads::stop() {
  const std::lock_guard lock(journal_reads_mutex);
  journal_reads_on = false;
  journal_reads_log.after_pages = journal_reads_page;
  return std::move(journal_reads_log);
}

}  // namespace kelvo::sync::bench
