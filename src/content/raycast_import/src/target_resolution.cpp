#include "kelvo/raycast_import/raycast_import.h"

namespace kelvo::raycast_import {
namespace {

// Fills an application target from the first application at its path.
bool resolve(ShortcutTarget& target, const std::vector<search::Application>& apps) {
  if (target.kind == ShortcutTarget::Kind::Portal) return true;
  for (const search::Application& app : apps) {
    if (app.path != target.path) continue;
    target.object_id = app.id;
    target.item_name = app.name;
    target.item_icon = app.icon;
    return true;
  }
  return false;
}

template <class Item>
std::uint32_t keep_resolved(std::vector<Item>& items,
                            const std::vector<search::Application>& apps) {
  const std::size_t before = items.size();
  std::erase_if(items, [&](Item& item) { return !resolve(item.target, apps); });
  return static_cast<std::uint32_t>(before - items.size());
}

}  // namespace

void resolve_app_targets(ImportBundle& bundle, const std::vector<search::Application>& apps) {
  bundle.skipped.hotkeys += keep_resolved(bundle.shortcuts, apps);
  bundle.skipped.aliases += keep_resolved(bundle.aliases, apps);
}

}  // namespace kelvo::raycast_import
