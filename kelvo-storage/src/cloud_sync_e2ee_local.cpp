#include "kelvo/storage/cloud_sync_e2ee_local.h"

#include <span>

#include "kelvo/storage/cloud_sync_state.h"
#include "transaction.h"

namespace kelvo::storage::cloud_sync_e2ee_local {

namespace {

SqliteResult<void> bind_optional(Statement& s, int i, const std::optional<std::int64_t>& v) {
  return v ? s.bind(i, *v) : s.bind_null(i);
}
SqliteResult<void> bind_optional(Statement& s, int i, const std::optional<std::string>& v) {
  return v ? s.bind(i, std::string_view(*v)) : s.bind_null(i);
}
SqliteResult<void> bind_optional(Statement& s, int i,
                                 const std::optional<std::vector<std::uint8_t>>& v) {
  return v ? s.bind(i, std::span<const std::uint8_t>(*v)) : s.bind_null(i);
}

std::optional<std::int64_t> optional_int(const Statement& s, int i) {
  if (s.column_is_null(i)) return std::nullopt;
  return s.column_int64(i);
}

}  // namespace

Expected<std::optional<E2eeLocalState>, StorageError> get(Connection& connection) {
  auto fail = [](const SqliteError& e) {
    return Unexpected(database_error("get e2ee_local: ", e));
  };
  auto s = connection.prepare(
      "SELECT enrolled, key_version, wrapped_master_seed, kdf_salt, kdf_m_cost, kdf_t_cost, "
      "kdf_p_cost, updated_at_ms, mode, kcv, finalize_pending FROM cloud_sync_e2ee_local "
      "WHERE scope = 'global'");
  if (!s) return fail(s.error());
  auto row = s->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<E2eeLocalState>();
  E2eeLocalState state;
  state.enrolled = s->column_int64(0) != 0;
  state.key_version = s->column_int64(1);
  if (!s->column_is_null(2)) state.wrapped_master_seed = s->column_text(2);
  if (!s->column_is_null(3)) state.kdf_salt = s->column_blob(3);
  state.kdf_m_cost = optional_int(*s, 4);
  state.kdf_t_cost = optional_int(*s, 5);
  state.kdf_p_cost = optional_int(*s, 6);
  state.updated_at_ms = s->column_int64(7);
  state.mode = s->column_text(8);
  if (!s->column_is_null(9)) state.kcv = s->column_blob(9);
  state.finalize_pending = s->column_int64(10) != 0;
  return std::optional<E2eeLocalState>(std::move(state));
}

Expected<void, StorageError> upsert(Connection& connection, const E2eeLocalState& state) {
  auto fail = [](const SqliteError& e) {
    return Unexpected(database_error("upsert e2ee_local: ", e));
  };
  auto s = connection.prepare(
      "INSERT INTO cloud_sync_e2ee_local (scope, enrolled, key_version, wrapped_master_seed, "
      "kdf_salt, kdf_m_cost, kdf_t_cost, kdf_p_cost, updated_at_ms, mode, kcv, finalize_pending) "
      "VALUES ('global', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
      "ON CONFLICT(scope) DO UPDATE SET enrolled = ?1, key_version = ?2, "
      "wrapped_master_seed = ?3, kdf_salt = ?4, kdf_m_cost = ?5, kdf_t_cost = ?6, "
      "kdf_p_cost = ?7, updated_at_ms = ?8, mode = ?9, kcv = ?10, finalize_pending = ?11");
  if (!s) return fail(s.error());
  SqliteResult<void> bound[] = {
      s->bind(1, std::int64_t{state.enrolled ? 1 : 0}),
      s->bind(2, state.key_version),
      bind_optional(*s, 3, state.wrapped_master_seed),
      bind_optional(*s, 4, state.kdf_salt),
      bind_optional(*s, 5, state.kdf_m_cost),
      bind_optional(*s, 6, state.kdf_t_cost),
      bind_optional(*s, 7, state.kdf_p_cost),
      s->bind(8, state.updated_at_ms),
      s->bind(9, std::string_view(state.mode)),
      bind_optional(*s, 10, state.kcv),
      s->bind(11, std::int64_t{state.finalize_pending ? 1 : 0}),
  };
  for (const auto& b : bound)
    if (!b) return fail(b.error());
  if (auto done = s->step(); !done) return fail(done.error());
  return {};
}

Expected<void, StorageError> clear(Connection& connection) {
  if (auto done = connection.execute_batch("DELETE FROM cloud_sync_e2ee_local"); !done)
    return Unexpected(database_error("clear e2ee_local: ", done.error()));
  return {};
}

Expected<void, StorageError> set_finalize_pending(Connection& connection, bool pending) {
  auto fail = [](const SqliteError& e) {
    return Unexpected(database_error("set finalize_pending: ", e));
  };
  auto s = connection.prepare(
      "UPDATE cloud_sync_e2ee_local SET finalize_pending = ?1 WHERE scope = 'global'");
  if (!s) return fail(s.error());
  if (auto b = s->bind(1, std::int64_t{pending ? 1 : 0}); !b) return fail(b.error());
  if (auto done = s->step(); !done) return fail(done.error());
  return {};
}

namespace {

template <class Steps>
auto mirror_steps_in_transaction(Connection& connection, std::string_view what, Steps steps)
    -> decltype(steps()) {
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = transaction.begin(); !begun)
    return Unexpected(database_error(std::string(what), begun.error()));
  auto done = steps();
  if (!done) return done;
  if (auto committed = transaction.commit(); !committed)
    return Unexpected(database_error(std::string(what), committed.error()));
  return done;
}

}  // namespace

Expected<std::int64_t, StorageError> upsert_and_mark_all_dirty(Connection& connection,
                                                               const E2eeLocalState& state) {
  return mirror_steps_in_transaction(
      connection, "upsert e2ee_local: ", [&]() -> Expected<std::int64_t, StorageError> {
        if (auto written = upsert(connection, state); !written)
          return Unexpected(std::move(written).error());
        return cloud_sync_state::mark_all_dirty(connection);
      });
}

Expected<std::int64_t, StorageError> clear_and_mark_all_dirty(Connection& connection) {
  return mirror_steps_in_transaction(
      connection, "clear e2ee_local: ", [&]() -> Expected<std::int64_t, StorageError> {
        if (auto cleared = clear(connection); !cleared)
          return Unexpected(std::move(cleared).error());
        return cloud_sync_state::mark_all_dirty(connection);
      });
}

Expected<void, StorageError> clear_with_journal(Connection& connection) {
  return mirror_steps_in_transaction(
      connection, "clear e2ee_local: ", [&]() -> Expected<void, StorageError> {
        if (auto cleared = clear(connection); !cleared) return cleared;
        return cloud_sync_state::clear_journal_and_cursor(connection);
      });
}

}  // namespace kelvo::storage::cloud_sync_e2ee_local
