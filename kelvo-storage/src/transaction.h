#pragma once
// A transaction that rolls back unless committed, so a failed write leaves the tables as
// they were.

#include <string_view>

#include "kelvo/storage/connection.h"

namespace kelvo::storage {

class Transaction {
 public:
  // "BEGIN DEFERRED" or "BEGIN IMMEDIATE" (takes the write lock at once).
  Transaction(Connection& connection, std::string_view begin_sql)
      : connection_(connection), begin_sql_(begin_sql) {}
  ~Transaction() {
    if (open_) static_cast<void>(connection_.execute_batch("ROLLBACK"));
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  SqliteResult<void> begin() {
    auto begun = connection_.execute_batch(std::string(begin_sql_));
    open_ = begun.has_value();
    return begun;
  }
  SqliteResult<void> commit() {
    auto committed = connection_.execute_batch("COMMIT");
    if (committed) open_ = false;
    return committed;
  }

 private:
  Connection& connection_;
  std::string_view begin_sql_;
  bool open_ = false;
};

}  // namespace kelvo::storage
