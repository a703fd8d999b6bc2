/*
 * Gives each test its own database: SetUp opens a store in a temp directory and holds one
 * connection for the whole test. The add_ helpers write through the store's row functions on that
 * connection, while cli() runs SQL on the same file through the sqlite3 shell, so each side can
 * check what the other wrote. Rows build on each other: an agent first, then its threads, then
 * their messages.
 */
#pragma once
// A fresh main database in a temp dir, the sqlite3 shell beside it as the
// independent reader and writer, and a few rows to start from.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../../libs/storage/sqlite_shell.h"
#include "kelvo/storage/agents.h"
#include "kelvo/storage/data_store.h"
#include "temp_directory.h"

namespace kelvo::agents::testing {

namespace rows = storage::agents;

class AgentsStoreFixture : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so bodies can use db()
  // unchecked.
  void SetUp() override {
    auto opened = storage::DataStore::initialize(dir_.path());
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    auto held = store_->conn();
    ASSERT_TRUE(held) << held.error().message();
    connection_.emplace(std::move(*held));
  }

  storage::Connection& db() { return **connection_; }
  std::filesystem::path file() const { return store_->path(); }
  std::string cli(const std::string& sql) { return storage::testing::sqlite3_cli(file(), sql); }

  void add_agent(const std::string& id, std::int64_t created_at = 1) {
    rows::AgentRow agent;
    agent.id = id;
    agent.name = "Agent " + id;
    agent.system_prompt = "prompt";
    agent.provider_id = "p";
    agent.model_id = "m";
    agent.created_at = created_at;
    agent.updated_at = created_at;
    ASSERT_TRUE(rows::insert_agent(db(), agent));
  }

  void add_thread(const std::string& id, const std::string& agent_id, std::int64_t updated_at,
                  bool pinned = false, std::int64_t created_at = 0,
                  std::optional<std::string> title = std::nullopt) {
    ASSERT_TRUE(rows::insert_thread(db(), {id, agent_id, std::move(title), pinned, std::nullopt,
                                           std::nullopt, created_at, updated_at}));
  }

  void add_message(const std::string& id, const std::string& thread_id, rows::MessageRole role,
                   kelvo::Json content, std::int64_t created_at,
                   std::optional<std::string> run_id = std::nullopt) {
    auto done = rows::insert_message(
        db(), {id, thread_id, role, std::move(content), created_at, std::move(run_id)});
    ASSERT_TRUE(done) << done.error().message();
  }

  // Members are destroyed in reverse order: the connection first, then the store, and the
  // directory last, so keep this order.
  kelvo::testing::TempDir dir_;
  std::optional<storage::DataStore> store_;
  std::optional<storage::PooledConnection> connection_;
};

}  // namespace kelvo::agents::testing
