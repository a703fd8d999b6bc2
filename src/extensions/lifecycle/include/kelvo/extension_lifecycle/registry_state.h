#pragma once
// The registry of discovered extensions. Records are shared immutably:
// readers copy a pointer under the lock, never a manifest; a change
// replaces a record's pointer.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/extension_discovery/record.h"

namespace kelvo::extension_lifecycle {

using extension_discovery::ExtensionRecord;
using RecordPtr = std::shared_ptr<const ExtensionRecord>;

// Per-extension locks that serialise install, update and uninstall of one
// extension; entries nobody holds are dropped as new ones are taken.
class UpdateLocks {
 public:
  using Guard = std::unique_lock<std::mutex>;
  // Blocks until the extension's lock is free. The guard keeps the lock
  // object alive.
  std::pair<std::shared_ptr<std::mutex>, Guard> lock(const std::string& extension_id);

 private:
  std::mutex table_mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

class ExtensionRegistryState {
 public:
  RecordPtr get(std::string_view extension_id) const;
  // All records (no order).
  std::vector<RecordPtr> all() const;
  // (id, name) of every enabled record, for per-keystroke readers: built
  // when the records change, shared by every read until the next change.
  using EnabledNames = std::vector<std::pair<std::string, std::string>>;
  std::shared_ptr<const EnabledNames> enabled_names() const;
  // The whole map becomes `records`, a later record replacing an earlier one of its id.
  void replace_all(const std::vector<RecordPtr>& records);
  // Changes one record's flag; false when the id is unknown.
  bool set_enabled(const std::string& extension_id, bool enabled);
  void remove(const std::string& extension_id);

  UpdateLocks& update_locks() { return update_locks_; }

  // The extensions whose tools discovery registered, exchanged for the next
  // set, so the next seeding can drop the tools of those no longer seeded.
  std::set<std::string> exchange_tool_owners(std::set<std::string> next);

 private:
  void rebuild_enabled_names_locked();

  mutable std::mutex mutex_;
  std::unordered_map<std::string, RecordPtr> extensions_;
  std::shared_ptr<const EnabledNames> enabled_names_ = std::make_shared<const EnabledNames>();
  UpdateLocks update_locks_;
  std::mutex tool_owners_mutex_;
  std::set<std::string> tool_owners_;
};

}  // namespace kelvo::extension_lifecycle
