#include "kelvo/extension_tray/manager.h"

#include <optional>

#include "validation.h"

namespace kelvo::extension_tray {

ExtensionTrayManager::ExtensionTrayManager(std::unique_ptr<TrayBackend> backend)
    : backend_(std::move(backend)) {}

Expected<void, AppError> ExtensionTrayManager::register_or_update(const StatusBarItem& item) {
  if (!item.extension_id || item.extension_id->empty())
    return Unexpected(AppError::validation("Status-bar item is missing its extension id"));
  if (auto valid = validate_top_level(item); !valid) return valid;
  ItemKey key{*item.extension_id, item.id};
  bool known = false;
  {
    std::lock_guard lock(registered_mutex_);
    known = registered_.contains(key);
  }
  if (known) return backend_->update(key, item);
  if (auto created = backend_->create(key, item); !created) return created;
  std::lock_guard lock(registered_mutex_);
  registered_.insert(std::move(key));
  return {};
}

Expected<void, AppError> ExtensionTrayManager::unregister(const std::string& extension_id,
                                                          const std::string& item_id) {
  ItemKey key{extension_id, item_id};
  {
    std::lock_guard lock(registered_mutex_);
    if (registered_.erase(key) == 0) return {};
  }
  return backend_->destroy(key);
}

Expected<std::vector<ItemKey>, AppError> ExtensionTrayManager::remove_all_for_extension(
    const std::string& extension_id) {
  std::vector<ItemKey> removed;
  {
    std::lock_guard lock(registered_mutex_);
    // Pairs are ordered by extension id first, so this extension's form one run.
    auto it = registered_.lower_bound({extension_id, ""});
    while (it != registered_.end() && it->first == extension_id) {
      removed.push_back(*it);
      it = registered_.erase(it);
    }
  }
  // The pairs are already forgotten, so a failure must not leave the others' icons behind.
  std::optional<AppError> first_failure;
  for (const auto& key : removed)
    if (auto destroyed = backend_->destroy(key); !destroyed && !first_failure)
      first_failure = std::move(destroyed.error());
  if (first_failure) return Unexpected(std::move(*first_failure));
  return removed;
}

}  // namespace kelvo::extension_tray
