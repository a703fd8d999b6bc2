#pragma once
// A real main database in a fresh directory, the sqlite3 shell beside it as
// the independent reader and writer, and a manual clock.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "kelvo/base/clock.h"
#include "kelvo/storage/data_store.h"
#include "sqlite_shell.h"
#include "temp_directory.h"

namespace kelvo::testing {

class DatabaseFixture : public ::testing::Test {
 protected:
  DatabaseFixture()
      : store(*storage::DataStore::initialize(dir.path())), connection(*store.conn()) {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }

  // The shell's output of `sql`, one row a line, columns joined by '|'.
  std::string cli(const std::string& sql) {
    return storage::testing::sqlite3_cli(store.path(), sql);
  }

  std::int64_t now_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch())
        .count();
  }

  std::string key_hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto byte : key) {
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
    return out;
  }

  TempDir dir;
  storage::DataStore store;
  storage::PooledConnection connection;
  ManualClock clock;
  std::array<std::uint8_t, 32> key{};
};

}  // namespace kelvo::testing
