#pragma once
// The scope test of one search call: command_in_scope with the scope text
// normalised once and the display-name test answered once per extension;
// with a prepared index, everything the extension decides is answered once
// per extension slot.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/search/extension_name.h"
#include "kelvo/search/item.h"
#include "prepared_index.h"

namespace kelvo::search_engine {

class ScopeTester {
 public:
  // All must outlive the tester; `prepared` may be null.
  ScopeTester(std::string_view scope, const search::NormalNames& names,
              const PreparedIndex* prepared = nullptr);

  bool in_scope(const search::Command& command);
  // Whether any command of `items` is in scope; through the prepared index
  // each extension slot and labelled command is asked once, not each command.
  bool any_in_scope(const ItemList& items);
  // The places of the commands in scope, in index order. Needs the prepared
  // index, which `items` must be the list of.
  std::vector<std::uint32_t> places_in_scope(const ItemList& items);
  // The same two answers over `among` (places in index order) alone.
  bool any_in_scope(const ItemList& items, std::span<const std::uint32_t> among);
  std::vector<std::uint32_t> places_in_scope(const ItemList& items,
                                             std::span<const std::uint32_t> among);

  // Whether every command in the scope `longer` is in the scope `shorter`:
  // the prefix tests pass less often as a text grows, and so does the
  // display-name test while it stays the same test (NameQuery::narrows).
  static bool narrows(std::string_view longer, std::string_view shorter);

 private:
  bool slot_in_scope(std::uint32_t slot);
  bool place_in_scope(const ItemList& items, std::uint32_t place);
  bool extension_in_scope(std::string_view extension);
  bool type_label_in_scope(const search::Command& command) const;
  bool name_in_scope(std::string_view extension);

  std::string_view scope_;
  search::NameQuery query_;
  const search::NormalNames& names_;
  const PreparedIndex* prepared_;
  std::unordered_map<std::string_view, bool> name_answers_;
  enum class Answer : std::uint8_t { Unknown, Yes, No };
  std::vector<Answer> slot_answers_;
};

}  // namespace kelvo::search_engine
