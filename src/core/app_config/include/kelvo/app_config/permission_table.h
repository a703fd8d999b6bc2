#pragma once
// Which windows' pages may call which framework plug-in command, and under which scope.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/app_config/scope.h"

namespace kelvo::app_config {

struct CommandGrant {
  std::vector<std::string> windows;  // labels, compared whole and case-sensitively
  std::optional<CommandScopeId> scope;
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Immutable once built, so lookups from any thread need no lock.
class CommandPermissionTable {
 public:
  using Rows = std::map<std::string, std::vector<CommandGrant>, std::less<>>;
  explicit CommandPermissionTable(Rows rows) : rows_(std::move(rows)) {}

  // The grants of `command` that name `window_label`; none for a page that is not local,
  // a command without a row, or a window no grant names.
  std::vector<CommandGrant> grants_for(std::string_view command, std::string_view window_label,
                                       bool page_is_local) const;

  std::size_t size() const { return rows_.size(); }
  const Rows& rows() const { return rows_; }

 private:
  Rows rows_;
};

}  // namespace kelvo::app_config
