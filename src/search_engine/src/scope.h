#pragma once
// The scope test of one search call: command_in_scope with the display-name
// test answered once per extension, so a long scope text is normalised once
// per extension rather than once per command.

#include <map>
#include <string>
#include <string_view>

#include "kelvo/search/extension_name.h"
#include "kelvo/search/item.h"

namespace kelvo::search_engine {

class ScopeTester {
 public:
  // Both must outlive the tester.
  ScopeTester(std::string_view scope, const search::ExtensionNameMap& names)
      : scope_(scope), names_(names) {}

  bool in_scope(const search::Command& command);

 private:
  bool name_in_scope(const std::string& extension);

  std::string_view scope_;
  const search::ExtensionNameMap& names_;
  std::map<std::string_view, bool> name_answers_;
};

}  // namespace kelvo::search_engine
