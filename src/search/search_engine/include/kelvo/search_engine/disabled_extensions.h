#pragma once
// The extensions the user disabled, whose items the merged search leaves out. The extension
// registry knows them and stands on the search: its install registers a DisabledExtensions.

#include <string>
#include <vector>

namespace kelvo::search_engine {

class DisabledExtensions {
 public:
  virtual ~DisabledExtensions() = default;
  // Their ids, in no order.
  virtual std::vector<std::string> disabled_extension_ids() const = 0;
};

}  // namespace kelvo::search_engine
