#pragma once
// The calculator's place in the application: its state, with the rates
// services named by KELVO_RATES_FIAT_URL and KELVO_RATES_CRYPTO_URL (their
// defaults otherwise) and its refreshes on the blocking pool.

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::calculator {

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::calculator
