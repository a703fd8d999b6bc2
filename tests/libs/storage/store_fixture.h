#pragma once
// A fresh main database in a temporary directory, one connection of it and a
// data key, for the notes, snippets and sticky-note stores.

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "kelvo/storage/data_store.h"
#include "temp_directory.h"

namespace kelvo::storage::testing {

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() {
    auto opened = DataStore::initialize(dir.path());
    EXPECT_TRUE(opened);
    data = std::make_shared<DataStore>(*opened);
    auto lent = data->conn();
    EXPECT_TRUE(lent);
    lease = std::make_unique<PooledConnection>(std::move(*lent));
    key.fill(7);
    other_key.fill(9);
  }
  Connection& conn() { return **lease; }

  kelvo::testing::TempDir dir;
  std::shared_ptr<DataStore> data;
  std::unique_ptr<PooledConnection> lease;
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 32> other_key{};
};

}  // namespace kelvo::storage::testing
