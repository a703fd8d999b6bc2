#pragma once
// Consent records: which permissions and permission arguments the user
// accepted for an extension, and when. They live in "settings.dat" at
// "settings" -> "extensions" -> "consent" -> <extension id>, beside the
// migration marker "consentGrandfathered". Every read-change-write of
// "settings" holds the lock the other core writers of that file hold, so
// no change is lost between them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_discovery/record.h"

namespace kelvo {
class Clock;
}
namespace kelvo::host {
class JsonStore;
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::extension_consent {

struct ConsentRecord {
  std::vector<std::string> permissions;
  kelvo::Json permission_args = kelvo::Json::object();
  std::uint64_t consented_at = 0;  // ms since the epoch
  bool grandfathered = false;
};
KELVO_FIELDS(ConsentRecord, permissions, permission_args, consented_at, grandfathered);
void to_json(kelvo::Json& out, const ConsentRecord& record);
// An object of the four keys (others ignored) or an array of them in order,
// the last one optional; why not, otherwise.
Expected<ConsentRecord, std::string> read_consent_record(const kelvo::Json& value);

// The settings store and the lock its "settings" value is changed under.
struct SettingsFile {
  host::JsonStore& store;
  std::mutex& update_mutex;
};

// None when there is no readable record; a malformed settings value reads as none.
Expected<std::optional<ConsentRecord>, AppError> get_consent(const SettingsFile& file,
                                                             const std::string& extension_id);
// Replaces the extension's record whole.
Expected<void, AppError> set_consent(const SettingsFile& file, const std::string& extension_id,
                                     const ConsentRecord& record);
// Writes only when a record was there.
Expected<void, AppError> clear_consent(const SettingsFile& file, const std::string& extension_id);
// On the "settings" value itself; whether an entry was removed.
Expected<bool, AppError> remove_consent(kelvo::Json& settings, const std::string& extension_id);

// Every declared permission recorded, and every declared argument of a
// declared permission equal to the recorded one (arrays: each declared
// element among the recorded ones).
bool consent_covers(const ConsentRecord& record, const std::vector<std::string>& declared,
                    const kelvo::Json& declared_args);
// No consent is needed for an empty declaration or a built-in extension.
bool declaration_covered(const std::vector<std::string>& declared, const kelvo::Json& declared_args,
                         bool built_in, const std::optional<ConsentRecord>& record);

using RecordPtr = std::shared_ptr<const extension_discovery::ExtensionRecord>;
// Enabled, not built in, at least one declared permission; in order.
std::vector<RecordPtr> records_to_grandfather(const std::vector<RecordPtr>& records);
// Once per installation: records consent for the extensions installed before
// consent existed. Only an "extensions" object holding neither the marker nor
// any "consent" is such an installation; a new or lost settings file grants
// nothing. Every run that finds no marker sets it.
Expected<void, AppError> run_grandfather_migration(const SettingsFile& file,
                                                   const std::vector<RecordPtr>& records,
                                                   std::uint64_t now_ms);

// The "shell:spawn" argument's strings when "shell:spawn" is declared.
std::vector<std::string> declared_shell_programs(const std::vector<std::string>& permissions,
                                                 const kelvo::Json& permission_args);

// The wall clock consent times are read from.
struct ConsentClock {
  std::shared_ptr<const Clock> clock;
  // Milliseconds since the epoch; 0 before it.
  std::uint64_t now_ms() const;
};

// Registers ConsentClock.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::extension_consent
