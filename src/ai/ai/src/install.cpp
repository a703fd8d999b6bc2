/*
 * Builds the AI module's services from what the registry already manages and hands them back to
 * it. The data store and keystore are required, so they must be managed before this runs; the
 * timer service and type catalogue are optional, and only the parts that depend on them are left
 * out or reduced. The model listing and the status checker share one process reactor.
 */
#include <stdexcept>

#include "exported_types.h"
#include "kelvo/ai/ai.h"
#include "kelvo/ai/model_listing.h"
#include "kelvo/ai_cli/cli_status_probe.h"
#include "kelvo/ai_types/exported_types.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::ai {

namespace {

// The public services unless the environment points elsewhere (tests name a
// loopback server and its certificate).
ListingEndpoints listing_endpoints(const host::InstallEnv& env) {
  return {.services = ai_providers::endpoints_from_variables(env.variables),
          .trust_anchor_pem = env.variable("KELVO_AI_TRUST_ANCHOR_PEM")};
}

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto data = registry.try_get<storage::DataStore>();
  auto keys = registry.try_get<platform::KeystoreState>();
  if (!data || !keys)
    throw std::logic_error("the AI credentials need the managed DataStore and KeystoreState");
  auto credentials =
      std::make_shared<AiCredentials>(std::move(data), std::move(keys),
                                      host::host_state<host::StorePlugin>(registry, "StorePlugin"));
  // The registry gets its own reference here, because the local one is moved into the model
  // listing below.
  registry.manage(credentials);
  // One reactor for the area's short-lived command-line children: the codex
  // app servers of the model listing and the status probe.
  const auto reactor = std::make_shared<platform::ProcessReactor>();
  const auto timers = registry.try_get<host::TimerService>();
  CliListingTools cli;
  cli.reactor = reactor;
  // A plain pointer, so the timer service must outlive the model listing. It is null when no
  // service is managed, and codex listings then answer with the built-in models.
  cli.timers = timers.get();
  registry.manage(std::make_shared<ModelListing>(listing_endpoints(env), std::move(credentials),
                                                 env.blocking, env.coroutines, std::move(cli)));
  // The checker takes the timers by reference, so without a timer service none is registered.
  if (timers)
    registry.manage(std::make_shared<ai_cli::CliStatusChecker>(reactor, env.blocking, *timers));
  if (auto catalogue = registry.try_get<exported_types::TypeCatalogue>()) {
    ai_types::register_ai_types(*catalogue);
    register_credential_types(*catalogue);
  }
}

}  // namespace kelvo::ai
