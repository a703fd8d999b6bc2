#pragma once
// The registry of discovered extensions. Records are shared immutably:
// readers copy a pointer under the lock, never a manifest; a change
// replaces a record's pointer.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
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

namespace kelvo::host {
class FifoGate;
}

namespace kelvo::extension_lifecycle {

using extension_discovery::ExtensionRecord;
using RecordPtr = std::shared_ptr<const ExtensionRecord>;

// Per-extension locks that serialise install, update and uninstall of one
// extension. Waiters for one id are served in the order they asked, whether
// they wait on a coroutine or on a blocking-pool thread; a coroutine waiter
// holds no thread. Entries nobody holds or awaits are dropped as new ones
// are taken.
class UpdateLocks {
 public:
  using Gate = host::FifoGate;
  // Owns one extension's lock; releasing hands it to the next waiter.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();

   private:
    std::shared_ptr<Gate> gate_;
  };

  // Waits on the calling thread: for blocking-pool work only.
  Guard lock(const std::string& extension_id);
  // Waits without holding a thread; resumes on the caller's executor.
  boost::asio::awaitable<Guard> lock_async(std::string extension_id);
  // The ids that have an entry, for tests of the pruning.
  std::vector<std::string> entries_for_testing();

 private:
  std::shared_ptr<Gate> gate_for(const std::string& extension_id);

  std::mutex table_mutex_;
  std::map<std::string, std::weak_ptr<Gate>> locks_;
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
