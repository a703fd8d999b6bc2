#pragma once
// The scope test of one search call: command_in_scope with the scope text
// normalised once and the display-name test answered once per extension.

#include <string>
#include <string_view>
#include <unordered_map>

#include "kelvo/search/extension_name.h"
#include "kelvo/search/item.h"

namespace kelvo::search_engine {

class ScopeTester {
 public:
  // Both must outlive the tester.
  ScopeTester(std::string_view scope, const search::NormalNames& names)
      : scope_(scope), query_(scope), names_(names) {}

  bool in_scope(const search::Command& command);

 private:
  bool name_in_scope(const std::string& extension);

  std::string_view scope_;
  search::NameQuery query_;
  const search::NormalNames& names_;
  std::unordered_map<std::string_view, bool> name_answers_;
};

}  // namespace kelvo::search_engine
