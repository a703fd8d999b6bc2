#include "kelvo/search_engine/disabled_applications.h"

#include "kelvo/base/json.h"

#include "kelvo/host/json_store.h"

namespace kelvo::search_engine {

DisabledIds parse_disabled_application_ids(const kelvo::Json& settings) {
  DisabledIds disabled;
  if (!settings.is_object()) return disabled;
  auto search = settings.find("search");
  if (search == settings.end() || !search->is_object()) return disabled;
  auto enabled = search->find("applicationEnabled");
  if (enabled == search->end() || !enabled->is_object()) return disabled;
  for (const auto& [id, value] : enabled->items()) {
    if (value.is_boolean() && !value.get<bool>()) disabled.insert(id);
  }
  return disabled;
}

DisabledApplications::DisabledApplications(std::shared_ptr<host::JsonStore> settings)
    : settings_(std::move(settings)), parsed_(std::make_shared<const DisabledIds>()) {}

std::shared_ptr<const DisabledIds> DisabledApplications::read_disabled_application_ids() {
  if (!settings_) return parsed_;
  std::lock_guard lock(mutex_);
  // Read before the value, so a change while parsing shows at the next call.
  const std::uint64_t changes = settings_->changes();
  if (changes != parsed_at_) {
    auto value = settings_->get(host::kSettingsStoreKey);
    parsed_ = std::make_shared<const DisabledIds>(value ? parse_disabled_application_ids(*value)
                                                        : DisabledIds{});
    parsed_at_ = changes;
  }
  return parsed_;
}

}  // namespace kelvo::search_engine
