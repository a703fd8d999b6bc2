#include "kelvo/base/json.h"

#include "kelvo/base/log.h"
#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/extension_runtime/emitter.h"
#include "kelvo/extension_runtime/manager.h"
#include "kelvo/onboarding_intercept/onboarding_intercept.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/extension_onboarding.h"

namespace kelvo::onboarding_intercept {

namespace {

// A command whose intercept is possible at all; only then is the table asked.
bool may_intercept(const PendingMessage& message) {
  return message.kind == MessageKind::Command &&
         extension_runtime::is_user_initiated(message.source);
}

}  // namespace

DispatchOutcome dispatch_to_extension_inner(extension_runtime::ExtensionRuntimeManager& manager,
                                            extension_runtime::EventEmitter& events,
                                            const OnboardingCommandLookup& onboarding_command,
                                            const OnboardedCheck& onboarded, StashRegistry& stash,
                                            const std::string& extension_id, PendingMessage message,
                                            ContextRole role, extension_runtime::TimePoint now) {
  if (may_intercept(message)) {
    const auto command = onboarding_command(extension_id);
    if (command) {
      if (auto interception = decide(extension_id, message, command, onboarded(extension_id))) {
        if (stash.put(std::move(interception->stashed)))
          log_info("onboarding",
                   "[onboarding] replaced pending dispatch for extension " + extension_id);
        if (message.payload.is_object())
          message.payload["commandId"] = interception->onboarding_command;
      }
    }
  }
  auto outcome = manager.enqueue(role, extension_id, std::move(message), now);
  announce_outcome(events, extension_id, role, outcome);
  return outcome;
}

OnboardingCommandLookup registry_onboarding_lookup(
    std::shared_ptr<const extension_lifecycle::ExtensionRegistryState> registry) {
  return [registry = std::move(registry)](const std::string& id) -> std::optional<std::string> {
    if (!registry) return std::nullopt;
    const auto record = registry->get(id);
    if (!record || !record->manifest.onboarding) return std::nullopt;
    return record->manifest.onboarding->command;
  };
}

OnboardedCheck store_onboarded_check(std::shared_ptr<const storage::DataStore> store,
                                     bool when_unreachable) {
  return [store = std::move(store), when_unreachable](const std::string& id) {
    if (!store) return when_unreachable;
    auto connection = store->conn();
    if (!connection) return when_unreachable;
    auto onboarded = storage::onboarding_state::is_onboarded(**connection, id);
    return onboarded ? *onboarded : when_unreachable;
  };
}

}  // namespace kelvo::onboarding_intercept
