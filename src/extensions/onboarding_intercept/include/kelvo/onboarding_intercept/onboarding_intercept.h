#pragma once
// The onboarding gate: a command the user starts for an extension that has
// not completed its declared onboarding is held back, and the onboarding
// command runs in its place; completing onboarding sends it again. Also the
// one dispatch flow every message to an extension goes through.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_runtime/types.h"

namespace kelvo::extension_lifecycle {
class ExtensionRegistryState;
}
namespace kelvo::extension_runtime {
class EventEmitter;
class ExtensionRuntimeManager;
}  // namespace kelvo::extension_runtime
namespace kelvo::host {
struct InstallEnv;
class ManagedState;
}  // namespace kelvo::host
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::onboarding_intercept {

using extension_runtime::ContextRole;
using extension_runtime::DispatchOutcome;
using extension_runtime::MessageKind;
using extension_runtime::PendingMessage;
using extension_runtime::TriggerSource;

// A held-back dispatch; its kind is always command.
struct StashedDispatch {
  std::string extension_id;
  MessageKind kind = MessageKind::Command;
  kelvo::Json payload;  // as dispatched, before the gate changed it
  TriggerSource source = TriggerSource::Search;
};

// At most one held-back dispatch per extension, in memory only.
class StashRegistry {
 public:
  // Whether an earlier dispatch of the same extension was replaced.
  bool put(StashedDispatch dispatch);
  std::optional<StashedDispatch> take(const std::string& extension_id);
  void drop_for(const std::string& extension_id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, StashedDispatch> stashed_;
};

struct Interception {
  std::string onboarding_command;
  StashedDispatch stashed;
};

// Intercepts a user-started command of an extension that declares an
// onboarding command and is not onboarded.
std::optional<Interception> decide(const std::string& extension_id, const PendingMessage& message,
                                   const std::optional<std::string>& onboarding_command,
                                   bool onboarded);

// The extension's declared onboarding command, none when it declares none or
// is unknown. Stands for the manifest lookup: the gate reads nothing else.
using OnboardingCommandLookup = std::function<std::optional<std::string>(const std::string&)>;
using OnboardedCheck = std::function<bool(const std::string&)>;

// The dispatch flow: gate, enqueue on the role's machine, then announce a
// needsMount or degraded outcome. The onboarded check runs only when the
// gate could intercept.
DispatchOutcome dispatch_to_extension_inner(extension_runtime::ExtensionRuntimeManager& manager,
                                            extension_runtime::EventEmitter& events,
                                            const OnboardingCommandLookup& onboarding_command,
                                            const OnboardedCheck& onboarded, StashRegistry& stash,
                                            const std::string& extension_id, PendingMessage message,
                                            ContextRole role, extension_runtime::TimePoint now);

OnboardingCommandLookup registry_onboarding_lookup(
    std::shared_ptr<const extension_lifecycle::ExtensionRegistryState> registry);
// Asks the table on a fresh connection; `when_unreachable` answers a missing
// store, connection or failed query.
OnboardedCheck store_onboarded_check(std::shared_ptr<const storage::DataStore> store,
                                     bool when_unreachable);

// The onboarding table, for the command files: each call on one pooled
// connection of `store`, storage errors answered as AppErrors.
Expected<bool, AppError> is_onboarded(const storage::DataStore& store,
                                      std::string_view extension_id);
// Inserts the row or moves its completion time.
Expected<void, AppError> mark_onboarded(const storage::DataStore& store,
                                        std::string_view extension_id, std::int64_t at_seconds);
Expected<void, AppError> clear_onboarded(const storage::DataStore& store,
                                         std::string_view extension_id);

// Registers the empty StashRegistry.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::onboarding_intercept
