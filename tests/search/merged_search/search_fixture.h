/*
 * Sets up what a search test needs: a database in a temporary directory, items built in code and a
 * search state over both. A test passes its items to state(), which builds the SearchState on
 * store_, and then asks through search(), which runs at the fixed time kNow. state() has to run
 * first, because search() uses state_ without checking that it holds anything.
 */
#pragma once
// A search store on a fresh database with builders for its items.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvo/search/text.h"
#include "kelvo/search_engine/search_state.h"
#include "temp_directory.h"

namespace kelvo::search_engine::testing_support {

inline constexpr std::uint64_t kNow = 1'700'000'000;

inline SearchableItem command(std::string id, std::string name, std::string extension,
                              std::uint32_t usage = 0) {
  search::Command c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.extension = std::move(extension);
  c.trigger = search::to_lower(c.name);
  c.command_type = "view";
  c.usage_count = usage;
  // The time is set only along with a count: usage 3 means last used at kNow, while usage 0 leaves
  // the field at its default. kNow fits in 32 bits.
  if (usage > 0) c.last_used_at = static_cast<std::uint32_t>(kNow);
  return SearchableItem{std::move(c)};
}

inline SearchableItem application(std::string id, std::string name, std::string path,
                                  std::uint32_t usage = 0) {
  search::Application a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.path = std::move(path);
  a.usage_count = usage;
  if (usage > 0) a.last_used_at = static_cast<std::uint32_t>(kNow);
  return SearchableItem{std::move(a)};
}

inline std::vector<std::string> ids(const Rows& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) out.push_back(row.object_id);
  return out;
}

class SearchFixture : public ::testing::Test {
 protected:
  SearchFixture() : store_(*storage::DataStore::initialize(dir_.path())) {}

  SearchState& state(ItemList items, FavoriteSet favorites = {}, ExtensionNames names = {}) {
    // A second call in one test destroys the earlier state and builds the new one on the same
    // store_.
    state_.emplace(store_, std::move(items), std::move(favorites));
    state_->set_extension_names(std::move(names));
    return *state_;
  }
  Rows search(std::string_view query) {
    auto rows = state_->search(query, kNow);
    EXPECT_TRUE(rows) << query;
    return rows ? *rows : Rows{};
  }

  // Declared before store_, so the directory exists when the database is opened and outlives it.
  kelvo::testing::TempDir dir_;
  storage::DataStore store_;
  std::optional<SearchState> state_;
};

}  // namespace kelvo::search_engine::testing_support
