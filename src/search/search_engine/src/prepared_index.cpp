#include "prepared_index.h"

namespace kelvo::search_engine {

PreparedIndex::PreparedIndex(const ItemList& items) {
  name_begin_.reserve(items.size() + 1);
  extension_of_.reserve(items.size());
  ids_.reserve(items.size());
  std::unordered_map<std::string_view, std::uint32_t> slots;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SearchableItem& item = items[i];
    name_begin_.push_back(static_cast<std::uint32_t>(names_.size()));
    for (std::string_view name : search::search_names(item)) names_.emplace_back(name);
    std::uint32_t slot = kNoExtension;
    if (const search::Command* command = item.command()) {
      const auto [at, added] =
          slots.emplace(command->extension, static_cast<std::uint32_t>(extensions_.size()));
      if (added) extensions_.push_back(command->extension);
      slot = at->second;
    }
    extension_of_.push_back(slot);
    ids_[item.id()] = i;
  }
  name_begin_.push_back(static_cast<std::uint32_t>(names_.size()));
}

}  // namespace kelvo::search_engine
