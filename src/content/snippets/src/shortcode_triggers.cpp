#include <algorithm>

#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/snippets/snippets.h"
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
  auto connection = store.conn();
  if (!connection) return Unexpected(connection.error().to_app_error());
  auto statement = (*connection)
                       ->prepare(
                           "SELECT DISTINCT shortcode_trigger FROM agents WHERE silent = 1 "
                           "AND input_source = 'shortcodeMiss'");
  if (!statement) return Unexpected(AppError::database(statement.error().display()));
  std::vector<std::string> triggers;
  for (;;) {
    auto row = statement->step();
    if (!row || !*row) break;
    if (statement->column_is_null(0)) continue;
    std::string trigger = statement->column_text(0);
    if (utf8::trim_white_space(trigger).empty()) continue;
    if (std::find(triggers.begin(), triggers.end(), trigger) == triggers.end())
      triggers.push_back(std::move(trigger));
  }
  return expansion.set_shortcode_triggers(std::move(triggers));
}

void start(host::ManagedState& registry, const storage::DataStore& store) {
  auto expansion = registry.try_get<SnippetExpansion>();
  auto bus = registry.try_get<host::EventBus>();
  if (!expansion || !bus) return;
  (void)sync_shortcode_triggers(*expansion, store);
  std::weak_ptr<SnippetExpansion> weak = expansion;
  auto subscription =
      bus->listen("agents:changed", [weak, store](const std::string&, const kelvo::Json&) {
        if (auto live = weak.lock()) (void)sync_shortcode_triggers(*live, store);
      });
  registry.manage(std::make_shared<ShortcodeTriggerReload>(std::move(subscription)));
}

}  // namespace kelvo::snippets
