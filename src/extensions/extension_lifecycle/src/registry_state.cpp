/*
 * Holds the in-memory extension records and the per-extension locks that put updates of one
 * extension in a queue. Records are shared by pointer, and a change swaps in a new record instead
 * of editing the old one, so readers can keep what they got without holding a lock. Methods that
 * change the records rebuild the enabled-name list before releasing the same mutex, which keeps
 * the two in step. The update locks and the tool owners have mutexes of their own.
 */
#include "kelvo/extension_lifecycle/registry_state.h"

#include "kelvo/host/fifo_gate.h"

namespace kelvo::extension_lifecycle {

UpdateLocks::Guard& UpdateLocks::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // The gate already held is released first, or its waiters would stay blocked. Moving the
    // pointer empties `other`, so its destructor does not release the same gate again.
    if (gate_) gate_->release();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

UpdateLocks::Guard::~Guard() {
  if (gate_) gate_->release();
}

std::shared_ptr<host::FifoGate> UpdateLocks::gate_for(const std::string& extension_id) {
  // The table holds weak pointers, so a gate lives only while a guard or waiter owns it. Expired
  // entries are pruned on each call, which keeps the map from growing with every id ever locked.
  // Finding and creating happen under one lock, so two callers for one id cannot end up with
  // different gates.
  std::lock_guard table(table_mutex_);
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks_[extension_id];
  auto gate = slot.lock();
  if (!gate) {
    gate = std::make_shared<host::FifoGate>();
    slot = gate;
  }
  return gate;
}

UpdateLocks::Guard UpdateLocks::lock(const std::string& extension_id) {
  auto gate = gate_for(extension_id);
  // The table mutex is already free here, so waiting for one extension does not hold up locks for
  // others. This call blocks the thread; coroutines use lock_async.
  gate->wait();
  return Guard(std::move(gate));
}

// The id is taken by value because the coroutine may outlive the caller's string.
boost::asio::awaitable<UpdateLocks::Guard> UpdateLocks::lock_async(std::string extension_id) {
  auto gate = gate_for(extension_id);
  auto waiting = host::await_gate(gate);
  co_await std::move(waiting);
  co_return Guard(std::move(gate));
}

std::vector<std::string> UpdateLocks::entries_for_testing() {
  std::lock_guard table(table_mutex_);
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  std::vector<std::string> ids;
  for (const auto& [id, _] : locks_) ids.push_back(id);
  return ids;
}

RecordPtr ExtensionRegistryState::get(std::string_view extension_id) const {
  std::lock_guard lock(mutex_);
  auto it = extensions_.find(std::string(extension_id));
  return it == extensions_.end() ? nullptr : it->second;
}

std::vector<RecordPtr> ExtensionRegistryState::all() const {
  std::lock_guard lock(mutex_);
  std::vector<RecordPtr> out;
  out.reserve(extensions_.size());
  for (const auto& [_, record] : extensions_) out.push_back(record);
  return out;
}

std::shared_ptr<const ExtensionRegistryState::EnabledNames> ExtensionRegistryState::enabled_names()
    const {
  std::lock_guard lock(mutex_);
  return enabled_names_;
}

// The caller must hold mutex_. A new list is built and swapped in, so a reader holding the
// previous one from enabled_names() can go on iterating it.
void ExtensionRegistryState::rebuild_enabled_names_locked() {
  auto names = std::make_shared<EnabledNames>();
  names->reserve(extensions_.size());
  for (const auto& [id, record] : extensions_) {
    if (record->enabled) names->emplace_back(id, record->manifest.name);
  }
  enabled_names_ = std::move(names);
}

void ExtensionRegistryState::replace_all(const std::vector<RecordPtr>& records) {
  std::unordered_map<std::string, RecordPtr> next;
  next.reserve(records.size());
  // When two records share an id, the later one wins. The map is built before the lock is taken,
  // and because `next` outlives the lock, the old records it receives in the swap are let go after
  // the mutex is free.
  for (const auto& record : records) next.insert_or_assign(record->manifest.id, record);
  std::lock_guard lock(mutex_);
  extensions_.swap(next);
  rebuild_enabled_names_locked();
}

bool ExtensionRegistryState::set_enabled(const std::string& extension_id, bool enabled) {
  std::lock_guard lock(mutex_);
  auto it = extensions_.find(extension_id);
  if (it == extensions_.end()) return false;
  // Copying keeps pointers from get() and all() unchanged: a caller that fetched the record
  // earlier still sees the old flag.
  auto changed = std::make_shared<ExtensionRecord>(*it->second);
  changed->enabled = enabled;
  it->second = std::move(changed);
  rebuild_enabled_names_locked();
  return true;
}

void ExtensionRegistryState::remove(const std::string& extension_id) {
  std::lock_guard lock(mutex_);
  if (extensions_.erase(extension_id) > 0) rebuild_enabled_names_locked();
}

std::set<std::string> ExtensionRegistryState::exchange_tool_owners(std::set<std::string> next) {
  std::lock_guard lock(tool_owners_mutex_);
  // After the swap the parameter holds the former owners, so the caller can compare old with new,
  // and no other exchange can slip in between.
  tool_owners_.swap(next);
  return next;
}

}  // namespace kelvo::extension_lifecycle
