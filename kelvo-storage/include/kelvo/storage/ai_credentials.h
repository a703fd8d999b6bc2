#pragma once
// API keys of AI providers, keyed web search engines and extension web
// readers: the table ai_credentials, one row per credential id, the key
// sealed with the field cipher under the data key. Ids are "provider:" +
// provider id, "web_search:" + engine, "web_reader:" + reader. Each operation
// runs single statements on the connection it is given; the two steps of the
// start-up move of plaintext keys run one transaction each.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/exported_rules.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::ai_credentials {

using DataKeyView = crypto::cipher::DataKeyView;

// "ext:" + a non-empty extension id + ":" + a non-empty own id, no further colon.
bool is_extension_id(std::string_view id);
bool is_keyed_web_search_engine(std::string_view engine);
// "web_search:" + engine, unchecked.
std::string web_search_credential_id(std::string_view engine);

// Whose key a command means. On the wire an object tagged by "type":
// {"type":"provider","id"}, {"type":"webSearch","engine"}, {"type":"webReader","reader"};
// other members are ignored.
struct CredentialTarget {
  enum class Kind { Provider, WebSearch, WebReader };
  Kind kind = Kind::Provider;
  std::string id;  // the provider id, engine or reader

  // The credential id, or a validation error naming the id as received.
  Expected<std::string, StorageError> to_credential_id() const;
};
// Anything else is refused with the reason. The tag picks which member holds
// the id, which no description states.
Expected<CredentialTarget, std::string> read_credential_target(const kelvo::Json& value);
KELVO_VALUE_READER(CredentialTarget, read_credential_target);

enum class CredentialState { NotConfigured, Configured, NeedsReentry };
inline constexpr std::array<std::string_view, 3> kCredentialStateNames = {
    "notConfigured", "configured", "needsReentry"};
inline constexpr std::array<std::string_view, 3> kCredentialStateDocs = {
    "No key is stored.", "A key is stored and opens with the current data key.",
    "A key is stored but no longer opens (the data key was replaced): the user enters it again."};
KELVO_ENUM_NAMES(CredentialState, kCredentialStateNames);
KELVO_ENUM_DOCS(CredentialState, kCredentialStateDocs);
KELVO_EXPORTED_NAME(CredentialState, "CredentialState");
std::string_view to_string(CredentialState state);
void to_json(kelvo::Json& out, CredentialState state);

using StateMap = std::map<std::string, CredentialState>;

// Nothing when the id has no row; a row that does not decrypt fails with the
// cipher's error.
Expected<std::optional<SecretString>, StorageError> get(Connection& connection,
                                                        std::string_view credential_id,
                                                        DataKeyView key);
// Inserts or replaces the row, stamped with the wall clock in milliseconds.
// A failure leaves the earlier row as it was.
Expected<void, StorageError> set(Connection& connection, std::string_view credential_id,
                                 const SecretString& secret, DataKeyView key);
// True when a row was removed.
Expected<bool, StorageError> remove(Connection& connection, std::string_view credential_id);
Expected<CredentialState, StorageError> status(Connection& connection,
                                               std::string_view credential_id, DataKeyView key);
// Every stored id, prefix included, as configured or needing re-entry.
Expected<StateMap, StorageError> list_all_statuses(Connection& connection, DataKeyView key);
// "brave", "tavily" and "serply" always, then every stored engine.
StateMap web_search_states(const StateMap& all);
StateMap web_reader_states(const StateMap& all);

// The start-up move of plaintext keys out of the settings file.

struct KeyToMove {
  std::string credential_id;
  SecretString secret;
};

// The two row operations the move runs, so a test can make one of them fail.
class CredentialRows {
 public:
  virtual ~CredentialRows() = default;
  virtual Expected<void, StorageError> set(Connection& connection, std::string_view credential_id,
                                           const SecretString& secret, DataKeyView key) const = 0;
  virtual Expected<std::optional<SecretString>, StorageError> get(Connection& connection,
                                                                  std::string_view credential_id,
                                                                  DataKeyView key) const = 0;
};
// set() and get() above.
const CredentialRows& table_rows();

// In one transaction, every key is stored and read back; the first failure or
// mismatch rolls all of them back. A key whose id already holds a different
// key that decrypts is left as stored: that one was saved later, through the
// application. Answers the ids left so.
Expected<std::vector<std::string>, AppError> store_keys_verified(
    Connection& connection, std::span<const KeyToMove> keys, DataKeyView key,
    const CredentialRows& rows = table_rows());

// What became of the legacy row stored under the bare id "web_search".
enum class BareRowOutcome {
  Absent,          // there was none
  Renamed,         // it took the engine's id
  DroppedForKept,  // the engine's id had a row already, which stays
  Deleted,         // the current engine takes no key
};
// `engine_id` is the credential id of the configured engine when that engine
// takes a key. One transaction.
Expected<BareRowOutcome, AppError> resolve_bare_web_search_row(
    Connection& connection, const std::optional<std::string>& engine_id);

}  // namespace kelvo::storage::ai_credentials
