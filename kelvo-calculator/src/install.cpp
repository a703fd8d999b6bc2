/*
 * Fills the calculator's options from the host's environment and hands a CalculatorState built
 * from them to the host's registry.
 */
#include "kelvo/calculator/calculator.h"

#include "kelvo/calculator/calculator_state.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::calculator {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  CalculatorOptions options;
  options.data_dir = env.paths.data_dir;
  options.services.fiat_base_url =
      env.variable("KELVO_RATES_FIAT_URL", options.services.fiat_base_url);
  options.services.crypto_base_url =
      env.variable("KELVO_RATES_CRYPTO_URL", options.services.crypto_base_url);
  // The callback holds a reference to env.blocking, not a copy, so that object must outlive every
  // use of the callback.
  options.run_blocking = [&blocking = env.blocking](std::function<void()> work) {
    blocking.post(std::move(work));
  };
  registry.manage(std::make_shared<CalculatorState>(std::move(options)));
}

}  // namespace kelvo::calculator
