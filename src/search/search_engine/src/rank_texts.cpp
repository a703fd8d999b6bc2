/*
 * Prepares, for each item, the title and secondary text that ranking compares. rank_inputs picks
 * the subtitle and keywords, and the constructor joins them and stores the results by place.
 * Entries hold pointers into themselves and into the prepared index, so the entries are sized up
 * front and the index is kept alive alongside.
 */
#include "rank_texts.h"

#include "kelvo/search/text.h"

namespace kelvo::search_engine {

RankInputs rank_inputs(const SearchableItem& item, const ExtensionNames& names) {
  RankInputs inputs;
  if (const search::Command* command = item.command()) {
    inputs.keywords.push_back(command->trigger);
    const auto name = names.find(command->extension);
    if (name != names.end()) inputs.keywords.push_back(name->second);
    inputs.subtitle = command->subtitle;
    return inputs;
  }
  // An item that is no command has to be an application, as this is dereferenced unchecked.
  const search::Application& application = *item.application();
  if (application.bundle_id) inputs.keywords.push_back(*application.bundle_id);
  const auto search_names = search::search_names(item);
  // Starts at 1 because the first search name is the title, which is ranked on its own.
  for (std::size_t i = 1; i < search_names.size(); ++i) {
    inputs.keywords.emplace_back(search_names[i]);
  }
  return inputs;
}

// `prepared` must be built from these same items, since one place indexes both.
RankTexts::RankTexts(const ItemList& items, std::shared_ptr<const PreparedIndex> prepared,
                     const ExtensionNames& names)
    : prepared_(std::move(prepared)), items_(items.size()) {
  for (std::size_t place = 0; place < items.size(); ++place) {
    const SearchableItem& item = items[place];
    Item& out = items_[place];
    const std::string_view title =
        item.command() != nullptr ? item.command()->name : item.application()->name;
    out.title_lower = search::to_lower(title);
    out.texts.title = title;
    out.texts.title_lower = out.title_lower;
    // The first search name is the title, prepared already.
    const auto search_names = prepared_->names(place);
    if (!search_names.empty() && search_names[0].text() == title) {
      out.texts.title_choice = &search_names[0];
      out.texts.title_bytes = search_names[0].byte_kinds();
    }
    const RankInputs inputs = rank_inputs(item, names);
    // A command always brings its trigger, so only an application without a bundle id or further
    // names skips this.
    if (inputs.subtitle || !inputs.keywords.empty()) {
      search::assign_secondary_text(inputs.subtitle, inputs.keywords, out.secondary);
      out.secondary_choice.emplace(out.secondary);
      out.texts.secondary = out.secondary;
      out.texts.secondary_choice = &*out.secondary_choice;
      out.texts.secondary_bytes = out.secondary_choice->byte_kinds();
    }
  }
}

}  // namespace kelvo::search_engine
