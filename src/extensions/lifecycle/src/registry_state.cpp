/*
 * Holds the extension records and the per-extension locks that serialise work on one extension.
 * Records are replaced, not edited: a change installs a new pointer and rebuilds the list of
 * enabled names under the same mutex, so readers keep consistent snapshots. A lock request finds
 * or creates the id's Gate, queues on it, and returns a Guard whose destruction passes the lock
 * on. Blocking and coroutine callers share the same queue.
 */
#include "kelvo/extension_lifecycle/registry_state.h"

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <future>

namespace kelvo::extension_lifecycle {

// One id's lock: who holds it and who waits, first come first served. A
// release hands the lock straight to the oldest waiter, so no later caller
// can slip in between.
class UpdateLocks::Gate {
 public:
  // Runs `resume` once the lock is the caller's: at once when it is free.
  void enqueue(std::function<void()> resume) {
    {
      std::lock_guard lock(mutex_);
      if (held_) {
        waiters_.push_back(std::move(resume));
        return;
      }
      held_ = true;
    }
    // Called after mutex_ is let go, because the callback is foreign code and could enter this
    // gate again.
    resume();
  }

  void release() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      // held_ stays true during a handover. If A holds the lock and B and C wait, A's release
      // resumes B, and a newcomer D queues behind C.
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

namespace {

// Holds only a pointer to the gate: g++ 12 destroys non-trivial arguments of
// an Asio initiation twice.
struct StartWaiting {
  const std::shared_ptr<UpdateLocks::Gate>* gate;

  template <class Handler>
  void operator()(Handler handler) const {
    // std::function needs a copyable callable, while a completion handler may be move-only, so the
    // handler sits behind a shared pointer.
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto executor = boost::asio::get_associated_executor(*shared);
    (*gate)->enqueue([shared, executor] {
      // Resumed through its executor, never inside the releaser's call.
      boost::asio::post(executor, [shared]() mutable { std::move (*shared)(); });
    });
  }
};

}  // namespace

UpdateLocks::Guard& UpdateLocks::Guard::operator=(Guard&& other) noexcept {
  // Without this test a self-move would release a lock that is still in use.
  if (this != &other) {
    if (gate_) gate_->release();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

UpdateLocks::Guard::~Guard() {
  if (gate_) gate_->release();
}

std::shared_ptr<UpdateLocks::Gate> UpdateLocks::gate_for(const std::string& extension_id) {
  std::lock_guard table(table_mutex_);
  // The table holds weak pointers, so a gate lives only as long as a guard or a waiting caller
  // owns it. Sweeping and lookup share one table lock, so callers for one id cannot create two
  // gates.
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks_[extension_id];
  auto gate = slot.lock();
  if (!gate) {
    gate = std::make_shared<Gate>();
    slot = gate;
  }
  return gate;
}

UpdateLocks::Guard UpdateLocks::lock(const std::string& extension_id) {
  auto gate = gate_for(extension_id);
  std::promise<void> granted;
  auto ready = granted.get_future();
  gate->enqueue([&granted] { granted.set_value(); });
  ready.wait();
  // The guard is built only once the lock is granted, since its destructor releases the gate.
  return Guard(std::move(gate));
}

// The id is taken by value so that the coroutine owns its copy. The gate lives in the coroutine
// frame, where the pointer given to StartWaiting stays valid across the suspension.
boost::asio::awaitable<UpdateLocks::Guard> UpdateLocks::lock_async(std::string extension_id) {
  auto gate = gate_for(extension_id);
  auto waiting = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
      StartWaiting{&gate}, boost::asio::use_awaitable);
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
  // Null for an unknown id. A caller that keeps the pointer goes on seeing the record as it was,
  // even after set_enabled or remove.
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

// The caller must hold mutex_. A new list is built each time because earlier readers may still
// share the old one.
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
  for (const auto& record : records) next.insert_or_assign(record->manifest.id, record);
  // Taken only once the new map is complete. As the lock is declared after next, it is released
  // before the old map, swapped into next, is destroyed.
  std::lock_guard lock(mutex_);
  extensions_.swap(next);
  rebuild_enabled_names_locked();
}

bool ExtensionRegistryState::set_enabled(const std::string& extension_id, bool enabled) {
  std::lock_guard lock(mutex_);
  auto it = extensions_.find(extension_id);
  if (it == extensions_.end()) return false;
  // Copies the record, since others may hold the current one. Copying under the lock keeps a
  // concurrent change from being lost.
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
  // After the swap, next holds the previous set. With {a, b} stored, passing {b, c} returns {a,
  // b}, and the first call returns an empty set.
  tool_owners_.swap(next);
  return next;
}

}  // namespace kelvo::extension_lifecycle
