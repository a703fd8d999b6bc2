#include "kelvo/storage/ai_credentials.h"

#include <algorithm>
#include <chrono>

#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json.h"

#include "kelvo/storage/connection.h"
#include "transaction.h"

namespace kelvo::storage::ai_credentials {

namespace {

using Json = kelvo::Json;

constexpr std::string_view kProviderPrefix = "provider:";
constexpr std::string_view kWebSearchPrefix = "web_search:";
constexpr std::string_view kWebReaderPrefix = "web_reader:";
constexpr std::string_view kBareWebSearchId = "web_search";
constexpr std::string_view kKeyedEngines[] = {"brave", "tavily", "serply"};

constexpr std::string_view kSelectCiphertext =
    "SELECT ciphertext FROM ai_credentials WHERE credential_id = ?1";
constexpr std::string_view kRowExists =
    "SELECT EXISTS(SELECT 1 FROM ai_credentials WHERE credential_id = ?1)";

Unexpected<StorageError> failed(std::string_view prefix, const SqliteError& error) {
  return Unexpected(database_error(prefix, error));
}

std::int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The row's ciphertext, or nothing when the id has none.
Expected<std::optional<std::string>, StorageError> ciphertext_of(Connection& connection,
                                                                 std::string_view credential_id) {
  constexpr std::string_view kFailure = "Failed to read ai credential: ";
  auto statement = connection.prepare(kSelectCiphertext);
  if (!statement) return failed(kFailure, statement.error());
  if (auto bound = statement->bind(1, credential_id); !bound)
    return failed(kFailure, bound.error());
  auto row = statement->step();
  if (!row) return failed(kFailure, row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(statement->column_text(0));
}

CredentialState state_of(std::string_view ciphertext, DataKeyView key) {
  auto opened = crypto::cipher::decrypt(ciphertext, key);
  if (!opened) return CredentialState::NeedsReentry;
  wipe(*opened);
  return CredentialState::Configured;
}

// The entries of `all` under `prefix`, the prefix cut off.
void add_prefixed(const StateMap& all, std::string_view prefix, StateMap& out) {
  for (auto it = all.lower_bound(std::string(prefix)); it != all.end(); ++it) {
    if (!it->first.starts_with(prefix)) break;
    out.emplace(it->first.substr(prefix.size()), it->second);
  }
}

class TableRows final : public CredentialRows {
 public:
  Expected<void, StorageError> set(Connection& connection, std::string_view credential_id,
                                   const SecretString& secret, DataKeyView key) const override {
    return ai_credentials::set(connection, credential_id, secret, key);
  }
  Expected<std::optional<SecretString>, StorageError> get(Connection& connection,
                                                          std::string_view credential_id,
                                                          DataKeyView key) const override {
    return ai_credentials::get(connection, credential_id, key);
  }
};

AppError sqlite_failure(const SqliteError& error) {
  return StorageError::sqlite(error).to_app_error();
}

// Runs a statement binding `texts` as ?1, ?2 … to its end; answers its first
// row's first integer when it has one.
SqliteResult<std::int64_t> run(Connection& connection, std::string_view sql,
                               std::initializer_list<std::string_view> texts) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(std::move(statement).error());
  int index = 1;
  for (auto text : texts)
    if (auto bound = statement->bind(index++, text); !bound)
      return Unexpected(std::move(bound).error());
  auto row = statement->step();
  if (!row) return Unexpected(std::move(row).error());
  return *row ? statement->column_int64(0) : 0;
}

}  // namespace

bool is_extension_id(std::string_view id) {
  if (!id.starts_with("ext:")) return false;
  const auto rest = id.substr(4);
  const auto colon = rest.find(':');
  return colon != std::string_view::npos && colon > 0 && colon + 1 < rest.size() &&
         rest.find(':', colon + 1) == std::string_view::npos;
}

bool is_keyed_web_search_engine(std::string_view engine) {
  return std::find(std::begin(kKeyedEngines), std::end(kKeyedEngines), engine) !=
             std::end(kKeyedEngines) ||
         is_extension_id(engine);
}

std::string web_search_credential_id(std::string_view engine) {
  return std::string(kWebSearchPrefix) + std::string(engine);
}

Expected<std::string, StorageError> CredentialTarget::to_credential_id() const {
  switch (kind) {
    case Kind::Provider:
      if (id.starts_with("ext:") && !is_extension_id(id))
        return Unexpected(StorageError::validation("Invalid extension provider ID '" + id + "'"));
      return std::string(kProviderPrefix) + id;
    case Kind::WebSearch:
      if (!is_keyed_web_search_engine(id))
        return Unexpected(
            StorageError::validation("Web search engine '" + id + "' does not use an API key"));
      return web_search_credential_id(id);
    case Kind::WebReader:
      if (!is_extension_id(id))
        return Unexpected(StorageError::validation("Invalid extension web reader ID '" + id + "'"));
      return std::string(kWebReaderPrefix) + id;
  }
  return Unexpected(StorageError::validation("unknown credential target"));
}

Expected<CredentialTarget, std::string> read_credential_target(const Json& value) {
  using Refusal = Unexpected<std::string>;
  if (!value.is_object())
    return Refusal(invalid_type(value.type_name(), "internally tagged enum CredentialTarget"));
  const auto tag = value.find("type");
  if (tag == value.end()) return Refusal("missing field `type`");
  if (!tag->is_string()) return Refusal(invalid_type(tag->type_name(), "a variant name"));
  struct Variant {
    std::string_view tag, field;
    CredentialTarget::Kind kind;
  };
  static constexpr Variant kVariants[] = {
      {"provider", "id", CredentialTarget::Kind::Provider},
      {"webSearch", "engine", CredentialTarget::Kind::WebSearch},
      {"webReader", "reader", CredentialTarget::Kind::WebReader},
  };
  const auto& name = tag->get_ref<const std::string&>();
  for (const auto& variant : kVariants) {
    if (name != variant.tag) continue;
    const auto field = value.find(variant.field);
    if (field == value.end()) return Refusal("missing field `" + std::string(variant.field) + "`");
    if (!field->is_string()) return Refusal(invalid_type(field->type_name(), "a string"));
    return CredentialTarget{variant.kind, field->get<std::string>()};
  }
  return Refusal("unknown variant `" + name +
                 "`, expected one of `provider`, `webSearch`, `webReader`");
}

std::string_view to_string(CredentialState state) {
  return kCredentialStateNames[static_cast<std::size_t>(state)];
}

void to_json(Json& out, CredentialState state) { out = std::string(to_string(state)); }

Expected<std::optional<SecretString>, StorageError> get(Connection& connection,
                                                        std::string_view credential_id,
                                                        DataKeyView key) {
  auto ciphertext = ciphertext_of(connection, credential_id);
  if (!ciphertext) return Unexpected(std::move(ciphertext).error());
  if (!*ciphertext) return std::optional<SecretString>();
  auto opened = crypto::cipher::decrypt(**ciphertext, key);
  if (!opened) return Unexpected(std::move(opened).error());
  return std::optional<SecretString>(SecretString::take(std::move(*opened)));
}

Expected<void, StorageError> set(Connection& connection, std::string_view credential_id,
                                 const SecretString& secret, DataKeyView key) {
  constexpr std::string_view kFailure = "Failed to store ai credential: ";
  auto sealed = crypto::cipher::encrypt(secret.view(), key);
  if (!sealed) return Unexpected(std::move(sealed).error());
  auto statement = connection.prepare(
      "INSERT INTO ai_credentials (credential_id, ciphertext, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(credential_id) DO UPDATE SET ciphertext = excluded.ciphertext, "
      "updated_at = excluded.updated_at");
  if (!statement) return failed(kFailure, statement.error());
  auto bound = statement->bind(1, credential_id);
  if (bound) bound = statement->bind(2, *sealed);
  if (bound) bound = statement->bind(3, now_millis());
  if (!bound) return failed(kFailure, bound.error());
  if (auto stepped = statement->step(); !stepped) return failed(kFailure, stepped.error());
  return {};
}

Expected<bool, StorageError> remove(Connection& connection, std::string_view credential_id) {
  auto removed =
      run(connection, "DELETE FROM ai_credentials WHERE credential_id = ?1", {credential_id});
  if (!removed) return failed("Failed to delete ai credential: ", removed.error());
  return connection.changes() > 0;
}

Expected<CredentialState, StorageError> status(Connection& connection,
                                               std::string_view credential_id, DataKeyView key) {
  auto ciphertext = ciphertext_of(connection, credential_id);
  if (!ciphertext) return Unexpected(std::move(ciphertext).error());
  if (!*ciphertext) return CredentialState::NotConfigured;
  return state_of(**ciphertext, key);
}

Expected<StateMap, StorageError> list_all_statuses(Connection& connection, DataKeyView key) {
  constexpr std::string_view kFailure = "Failed to list ai credentials: ";
  auto statement = connection.prepare("SELECT credential_id, ciphertext FROM ai_credentials");
  if (!statement) return failed(kFailure, statement.error());
  StateMap states;
  while (true) {
    auto row = statement->step();
    if (!row) return failed(kFailure, row.error());
    if (!*row) break;
    states.emplace(statement->column_text(0), state_of(statement->column_text(1), key));
  }
  return states;
}

StateMap web_search_states(const StateMap& all) {
  StateMap states;
  for (auto engine : kKeyedEngines) {
    const auto found = all.find(web_search_credential_id(engine));
    states.emplace(engine, found == all.end() ? CredentialState::NotConfigured : found->second);
  }
  add_prefixed(all, kWebSearchPrefix, states);
  return states;
}

StateMap web_reader_states(const StateMap& all) {
  StateMap states;
  add_prefixed(all, kWebReaderPrefix, states);
  return states;
}

const CredentialRows& table_rows() {
  static const TableRows rows;
  return rows;
}

Expected<std::vector<std::string>, AppError> store_keys_verified(Connection& connection,
                                                                 std::span<const KeyToMove> keys,
                                                                 DataKeyView key,
                                                                 const CredentialRows& rows) {
  Transaction transaction(connection, "BEGIN DEFERRED");
  if (auto begun = transaction.begin(); !begun) return Unexpected(sqlite_failure(begun.error()));
  std::vector<std::string> kept;
  for (const auto& [credential_id, secret] : keys) {
    // A row that no longer decrypts is worth less than the plaintext key: it is replaced.
    auto stored = rows.get(connection, credential_id, key);
    if (!stored && stored.error().variant() != StorageError::Variant::Encryption)
      return Unexpected(stored.error().to_app_error());
    if (stored && *stored && (*stored)->view() != secret.view()) {
      kept.push_back(credential_id);
      continue;
    }
    if (auto written = rows.set(connection, credential_id, secret, key); !written)
      return Unexpected(written.error().to_app_error());
    auto read_back = rows.get(connection, credential_id, key);
    if (!read_back) return Unexpected(read_back.error().to_app_error());
    if (!*read_back || (*read_back)->view() != secret.view())
      return Unexpected(AppError::other("Migration verification failed for credential '" +
                                        credential_id + "': read-back mismatch"));
  }
  if (auto committed = transaction.commit(); !committed)
    return Unexpected(sqlite_failure(committed.error()));
  return kept;
}

Expected<BareRowOutcome, AppError> resolve_bare_web_search_row(
    Connection& connection, const std::optional<std::string>& engine_id) {
  auto bare = run(connection, kRowExists, {kBareWebSearchId});
  if (!bare) return Unexpected(sqlite_failure(bare.error()));
  if (*bare == 0) return BareRowOutcome::Absent;

  Transaction transaction(connection, "BEGIN DEFERRED");
  if (auto begun = transaction.begin(); !begun) return Unexpected(sqlite_failure(begun.error()));
  constexpr std::string_view kDeleteBare = "DELETE FROM ai_credentials WHERE credential_id = ?1";
  auto outcome = BareRowOutcome::Deleted;
  SqliteResult<std::int64_t> done = 0;
  if (!engine_id) {
    done = run(connection, kDeleteBare, {kBareWebSearchId});
  } else if (auto taken = run(connection, kRowExists, {*engine_id}); !taken) {
    done = Unexpected(std::move(taken).error());
  } else if (*taken != 0) {
    outcome = BareRowOutcome::DroppedForKept;
    done = run(connection, kDeleteBare, {kBareWebSearchId});
  } else {
    outcome = BareRowOutcome::Renamed;
    done = run(connection, "UPDATE ai_credentials SET credential_id = ?1 WHERE credential_id = ?2",
               {*engine_id, kBareWebSearchId});
  }
  if (!done) return Unexpected(sqlite_failure(done.error()));
  if (auto committed = transaction.commit(); !committed)
    return Unexpected(sqlite_failure(committed.error()));
  return outcome;
}

}  // namespace kelvo::storage::ai_credentials
