#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/snippets/snippets.h"
#include "kelvo/storage/agents.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::snippets {

namespace {

// Keeps the "agents:changed" listener for the life of the application.
struct ShortcodeTriggerReload {
  host::EventSubscription subscription;
};

}  // namespace

Expected<void, AppError> sync_shortcode_triggers(SnippetExpansion& expansion,
                                                 const storage::DataStore& store) {
  KELVO_TRY(auto connection, store.conn());
  KELVO_TRY(auto stored, storage::agents::silent_shortcode_triggers(*connection));
  std::vector<std::string> triggers;
  for (auto& trigger : stored)
    if (!utf8::trim_white_space(trigger).empty()) triggers.push_back(std::move(trigger));
  return expansion.set_shortcode_triggers(std::move(triggers));
}

void start(host::ManagedState& registry, const host::InstallEnv&) {
  auto expansion = registry.try_get<SnippetExpansion>();
  auto bus = registry.try_get<host::EventBus>();
  auto store = registry.try_get<storage::DataStore>();
  if (!expansion || !bus || !store) return;
  (void)sync_shortcode_triggers(*expansion, *store);
  std::weak_ptr<SnippetExpansion> weak = expansion;
  auto subscription =
      bus->listen("agents:changed", [weak, store](const std::string&, const kelvo::Json&) {
        if (auto live = weak.lock()) (void)sync_shortcode_triggers(*live, *store);
      });
  registry.manage(std::make_shared<ShortcodeTriggerReload>(std::move(subscription)));
}

}  // namespace kelvo::snippets
