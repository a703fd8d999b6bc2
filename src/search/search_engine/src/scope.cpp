#include "scope.h"

#include <algorithm>

#include "kelvo/search/text.h"
#include "local_search.h"
#include "search_rows.h"

namespace kelvo::search_engine {

namespace {

bool lowered_starts_with(std::string_view text, std::string_view prefix) {
  return search::match_lowered_prefix(text, prefix) != search::PrefixMatch::None;
}

std::string_view last_dotted_part(std::string_view id) {
  const auto dot = id.rfind('.');
  return dot == std::string_view::npos ? id : id.substr(dot + 1);
}

std::string join_words(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

std::size_t char_count(std::string_view utf8_text) {
  return static_cast<std::size_t>(std::count_if(utf8_text.begin(), utf8_text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
  }));
}

// Display names match a text whose normal form is at most this much longer.
constexpr std::size_t kNameTypoBudget = 2;
// Lower-casing makes no text more than this many times longer in bytes.
constexpr std::size_t kLowerGrowth = 2;

}  // namespace

ScopeTester::ScopeTester(std::string_view scope, const search::NormalNames& names,
                         const PreparedIndex* prepared)
    : scope_(scope),
      query_(scope),
      names_(names),
      prepared_(prepared),
      slot_answers_(prepared != nullptr ? prepared->extension_count() : 0, Answer::Unknown) {}

bool ScopeTester::in_scope(const search::Command& command) {
  return extension_in_scope(command.extension) || type_label_in_scope(command);
}

bool ScopeTester::any_in_scope(const ItemList& items) {
  if (prepared_ == nullptr) {
    return std::any_of(items.begin(), items.end(), [&](const SearchableItem& item) {
      const search::Command* command = item.command();
      return command != nullptr && in_scope(*command);
    });
  }
  // Every slot holds at least one command.
  for (std::uint32_t slot = 0; slot < prepared_->extension_count(); ++slot) {
    if (slot_in_scope(slot)) return true;
  }
  const auto labelled = prepared_->labelled_commands();
  return std::any_of(labelled.begin(), labelled.end(), [&](std::uint32_t place) {
    return type_label_in_scope(*items[place].command());
  });
}

std::vector<std::uint32_t> ScopeTester::places_in_scope(const ItemList& items) {
  // Marked by slot and type label, then read once in index order.
  std::vector<std::uint8_t> in_scope(prepared_->size(), 0);
  for (std::uint32_t slot = 0; slot < prepared_->extension_count(); ++slot) {
    if (!slot_in_scope(slot)) continue;
    for (const std::uint32_t place : prepared_->commands_of(slot)) in_scope[place] = 1;
  }
  for (const std::uint32_t place : prepared_->labelled_commands()) {
    if (type_label_in_scope(*items[place].command())) in_scope[place] = 1;
  }
  std::vector<std::uint32_t> places;
  for (std::uint32_t place = 0; place < in_scope.size(); ++place) {
    if (in_scope[place] != 0) places.push_back(place);
  }
  return places;
}

bool ScopeTester::any_in_scope(const ItemList& items, std::span<const std::uint32_t> among) {
  return std::any_of(among.begin(), among.end(),
                     [&](std::uint32_t place) { return place_in_scope(items, place); });
}

std::vector<std::uint32_t> ScopeTester::places_in_scope(const ItemList& items,
                                                        std::span<const std::uint32_t> among) {
  std::vector<std::uint32_t> places;
  for (const std::uint32_t place : among) {
    if (place_in_scope(items, place)) places.push_back(place);
  }
  return places;
}

bool ScopeTester::narrows(std::string_view longer, std::string_view shorter) {
  return longer.starts_with(shorter) &&
         search::NameQuery(longer).narrows(search::NameQuery(shorter));
}

bool ScopeTester::place_in_scope(const ItemList& items, std::uint32_t place) {
  const search::Command* command = items[place].command();
  if (command == nullptr) return false;
  const std::uint32_t slot = prepared_->extension_slot(place);
  return (slot != PreparedIndex::kNoExtension && slot_in_scope(slot)) ||
         type_label_in_scope(*command);
}

bool ScopeTester::slot_in_scope(std::uint32_t slot) {
  Answer& answer = slot_answers_[slot];
  if (answer == Answer::Unknown) {
    answer = extension_in_scope(prepared_->extension(slot)) ? Answer::Yes : Answer::No;
  }
  return answer == Answer::Yes;
}

bool ScopeTester::extension_in_scope(std::string_view extension) {
  return lowered_starts_with(extension, scope_) ||
         lowered_starts_with(last_dotted_part(extension), scope_) || name_in_scope(extension);
}

bool ScopeTester::type_label_in_scope(const search::Command& command) const {
  return command.type_label && lowered_starts_with(*command.type_label, scope_);
}

bool ScopeTester::name_in_scope(std::string_view extension) {
  // Through the prepared index each extension is asked once already.
  if (prepared_ != nullptr) return names_.matches(extension, query_);
  const auto known = name_answers_.find(extension);
  if (known != name_answers_.end()) return known->second;
  const bool matches = names_.matches(extension, query_);
  name_answers_.emplace(extension, matches);
  return matches;
}

bool command_in_scope(const search::Command& command, std::string_view scope,
                      const search::ExtensionNameMap& names) {
  return ScopeTester(scope, search::NormalNames(names)).in_scope(command);
}

ResolvedScope resolve_scope(std::string_view scope_text, const ItemList& items,
                            const search::NormalNames& names, const PreparedIndex* prepared,
                            const ScopeProbe& probe) {
  const std::vector<std::string_view> words = search::split_whitespace(scope_text);
  if (words.empty()) return {};

  // Lower-casing stops at white space, so the lower-cased first k words are a
  // prefix of the lower-cased whole; so are their normal forms.
  std::string joined;
  std::vector<std::size_t> ends;
  std::vector<std::size_t> normal_chars;
  std::size_t normal = 0;
  for (std::string_view word : words) {
    if (!joined.empty()) joined.push_back(' ');
    search::append_lower(word, joined);
    ends.push_back(joined.size());
    const std::size_t chars = char_count(search::normalize(word));
    if (chars > 0) normal += (normal > 0 ? 1 : 0) + chars;
    normal_chars.push_back(normal);
  }

  // A candidate longer than every id and type label (prefix tests) and than
  // every display name plus the typo budget (name test) is in no scope.
  const std::size_t longest_prefix =
      kLowerGrowth *
      (prepared != nullptr ? prepared->longest_id_or_label() : longest_id_or_label(items));
  const std::size_t longest_name = names.longest() + kNameTypoBudget;

  for (std::size_t k = words.size(); k >= 1; --k) {
    const std::string_view candidate(joined.data(), ends[k - 1]);
    if (candidate.size() > longest_prefix && normal_chars[k - 1] > longest_name) continue;
    if (probe ? probe(candidate) : ScopeTester(candidate, names, prepared).any_in_scope(items)) {
      return {std::string(candidate), join_words(std::span(words).subspan(k))};
    }
  }
  return {search::to_lower(words.front()), join_words(std::span(words).subspan(1))};
}

}  // namespace kelvo::search_engine
