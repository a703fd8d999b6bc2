// The order of the fifteen steps, and the two that run before anything
// opens a file: legacy data adoption (1) and the pending factory reset (2).

#include "kelvo/bootstrap/startup.h"
#include "kelvo/bootstrap/startup_report.h"
#include "kelvo/browser_bridge/browser_bridge.h"
#include "kelvo/factory_reset/factory_reset.h"
#include "kelvo/host/managed_state.h"
#include "legacy_data_adoption.h"
#include "required_state.h"

namespace kelvo::bootstrap {

namespace {

// The paired browsers' tokens as the reset sees them: every stored account,
// whatever its build's name, so none outlives the reset.
class BridgeTokensForReset final : public factory_reset::PairedBrowserTokens {
 public:
  explicit BridgeTokensForReset(std::shared_ptr<browser_bridge::KeyringTokenStore> store)
      : store_(std::move(store)) {}

  Expected<std::vector<std::string>, std::string> list_paired() override {
    store_->load_paired_from_backend();
    auto keys = store_->list_paired();
    if (!keys) return Unexpected(std::move(keys).error());
    std::vector<std::string> accounts;
    for (const auto& key : *keys) accounts.push_back(browser_bridge::account_name(key));
    return accounts;
  }

  Expected<void, std::string> remove(const std::string& browser) override {
    const auto key = browser_bridge::key_of_account(browser);
    if (!key) return Unexpected("not a browser build: " + browser);
    return store_->remove(*key);
  }

 private:
  std::shared_ptr<browser_bridge::KeyringTokenStore> store_;
};

}  // namespace

void adopt_legacy_data(const StartupHost& host) {
  // Linux keeps local application data in the data directory itself.
  const std::vector<LabelledDirectory> directories = {
      {"app_data_dir", host.paths.data_dir},
      {"app_local_data_dir", host.paths.data_dir},
      {"app_config_dir", host.paths.config_dir},
      {"app_cache_dir", host.paths.cache_dir},
  };
  adopt_legacy_data(directories, host::kAppIdentifier, legacy_launch_agent_path(host.home));
}

bool perform_pending_factory_reset_if_marked(const StartupHost& host) {
  // The local data directory is the data directory here: it is wiped once.
  BridgeTokensForReset browser_tokens(browser_bridge::open_token_store(host.env));
  return factory_reset::perform_pending_factory_reset_if_marked(factory_reset::FactoryResetTargets{
      .data_dir = host.paths.data_dir,
      .local_data_dir = host.paths.data_dir,
      .key_store = host.key_store.get(),
      .browser_tokens = &browser_tokens,
      .remover = nullptr,
  });
}

StepResult init(StartupHost& host) {
  host.state.manage(std::make_shared<StartupReport>());

  adopt_legacy_data(host);
  if (perform_pending_factory_reset_if_marked(host))
    kelvo::log_warn(kBootstrapLogSource,
                    "[bootstrap::storage] factory reset performed; continuing fresh boot");

  for (auto step :
       {init_early, setup_tray, init_diagnostics, init_deeplinks, init_usage, init_windows})
    if (auto done = step(host); !done) return done;

  auto store = init_storage(host);
  if (!store) return kelvo::Unexpected(std::move(store).error());
  for (auto step : {init_search, init_services, init_fts})
    if (auto done = step(host, *store); !done) return done;

  for (auto step : {init_window_listeners, init_daemons, init_late})
    if (auto done = step(host); !done) return done;
  return {};
}

}  // namespace kelvo::bootstrap
