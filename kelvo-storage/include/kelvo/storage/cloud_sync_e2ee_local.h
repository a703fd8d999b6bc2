#pragma once
// The one-row local mirror of the account's end-to-end encryption state
// (cloud_sync_e2ee_local, see schema.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::cloud_sync_e2ee_local {

struct E2eeLocalState {
  bool enrolled = false;
  std::int64_t key_version = 0;
  std::optional<std::string> wrapped_master_seed;
  std::optional<std::vector<std::uint8_t>> kdf_salt;
  std::optional<std::int64_t> kdf_m_cost;
  std::optional<std::int64_t> kdf_t_cost;
  std::optional<std::int64_t> kdf_p_cost;
  std::int64_t updated_at_ms = 0;
  std::string mode = "passphrase";
  std::optional<std::vector<std::uint8_t>> kcv;
  bool finalize_pending = false;
};

Expected<std::optional<E2eeLocalState>, StorageError> get(Connection& connection);
// Inserts the row or overwrites every column of it.
Expected<void, StorageError> upsert(Connection& connection, const E2eeLocalState& state);
Expected<void, StorageError> clear(Connection& connection);
// No row: no change.
Expected<void, StorageError> set_finalize_pending(Connection& connection, bool pending);

// The steps after the service accepted a change, each in one transaction, so
// a crash leaves the mirror and the journal agreeing. The first two answer
// how many journal rows were marked dirty.
Expected<std::int64_t, StorageError> upsert_and_mark_all_dirty(Connection& connection,
                                                               const E2eeLocalState& state);
Expected<std::int64_t, StorageError> clear_and_mark_all_dirty(Connection& connection);
// The mirror row, the journal and the cursor: the next round starts from the
// service's version 0.
Expected<void, StorageError> clear_with_journal(Connection& connection);

}  // namespace kelvo::storage::cloud_sync_e2ee_local
