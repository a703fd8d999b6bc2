// Counts the work SQLite does on the item journal, page by page, on every
// connection opened after `JournalReads::install()`. A page ends where the
// pull cursor moves; what comes after the last move belongs to the round.

#pragma once

#include <cstdint>
#include <vector>

namespace kelvo::sync::bench {

struct JournalWork {
  std::int64_t statements = 0;  // runs of statements naming the journal
  std::int64_t rows = 0;        // rows those statements returned
  std::int64_t vm_steps = 0;    // SQLite virtual-machine steps they took
  std::int64_t scan_steps = 0;  // of those, steps of a full table scan
};

struct JournalReadLog {
  std::vector<JournalWork> pages;
  JournalWork after_pages;
};

class JournalReads {
 public:
  // Hooks every SQLite connection opened from now on; idle until `start()`.
  static void install();
  static void start();
  static JournalReadLog stop();
};

}  // namespace kelvo::sync::bench
