/*
 * Holds one current notice and a queue with one deque per severity level, and filters repeats
 * before they get in. Publishing goes through a repeat check into insert_ordered, and whenever the
 * current item leaves, promote fills its place. The current item is at least as urgent as every
 * queued one, queued_ equals the items in all deques, and diagnostics_ counts the fingerprints of
 * all held items; each change has to keep the three in step. FeedbackChannelState runs each
 * operation inside one guarded call and reports a poisoned lock as an AppError.
 */
#include "feedback_channel.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace kelvo::feedback {

namespace {

int level(const FeedbackItem& item) { return severity_level(item.fields.severity); }

bool is_light(FeedbackSeverity severity) {
  return severity == FeedbackSeverity::Info || severity == FeedbackSeverity::Success;
}

// void has its own branch because there is no value to move out of the result.
template <class T>
Expected<T, AppError> unpoisoned(Expected<T, LockPoisoned> result) {
  if (!result) return Unexpected(AppError::lock());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// No expected owner admits every item. With one given, an item that has no extension_id is refused
// too.
bool owner_allows(const FeedbackItem& item, const std::optional<std::string>& expected_owner) {
  return !expected_owner || item.fields.extension_id == expected_owner;
}

// The shifted seed makes the result depend on the order of the calls, so the fields have to be
// mixed in one fixed order.
void mix(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// An absent text gets a fixed value of its own, since is_same_diagnostic tells absent from "".
void mix_text(std::size_t& seed, const std::optional<std::string>& text) {
  mix(seed, text ? std::hash<std::string>{}(*text) : 0x51ed27);
}

// Equal for any two items is_same_diagnostic holds for.
std::size_t diagnostic_fingerprint(const FeedbackItem& item) {
  // Mix in only what is_same_diagnostic compares. With the id included, equal items would get
  // different fingerprints and repeats would go unnoticed.
  const FeedbackDraft& d = item.fields;
  std::size_t seed = std::hash<std::string>{}(d.kind);
  mix(seed, static_cast<std::size_t>(d.source));
  mix(seed, static_cast<std::size_t>(d.severity));
  mix_text(seed, d.extension_id);
  mix_text(seed, d.developer_detail);
  mix_text(seed, d.retry_action_id);
  mix_text(seed, d.report_action_id);
  for (const auto& [key, value] : d.context) {
    mix(seed, std::hash<std::string>{}(key));
    mix(seed, std::hash<std::string>{}(value));
  }
  return seed;
}

}  // namespace

bool is_same_diagnostic(const FeedbackItem& a, const FeedbackItem& b) {
  const FeedbackDraft& x = a.fields;
  const FeedbackDraft& y = b.fields;
  return x.source == y.source && x.kind == y.kind && x.severity == y.severity &&
         x.extension_id == y.extension_id && x.developer_detail == y.developer_detail &&
         x.retry_action_id == y.retry_action_id && x.report_action_id == y.report_action_id &&
         x.context == y.context;
}

// Light items are limited by time, the others by what is still held: an equal error is dropped
// while the first one is current or queued, and shown again once that one is gone. Items with
// progress skip the check, so two equal tasks can both be shown.
void FeedbackChannel::publish(FeedbackItem item, std::int64_t now_ms) {
  const FeedbackSeverity severity = item.fields.severity;
  if (is_light(severity)) {
    if (damped(item, now_ms)) return;
  } else if (!item.fields.progress && repeats_held_diagnostic(item)) {
    return;
  }
  insert_ordered(std::move(item));
}

bool FeedbackChannel::repeats_held_diagnostic(const FeedbackItem& item) const {
  // A missing fingerprint proves that no equal item is held and saves the scan. A hit may be a
  // collision, so the items themselves are compared next.
  if (!diagnostics_.contains(diagnostic_fingerprint(item))) return false;
  const auto same = [&](const FeedbackItem& other) { return is_same_diagnostic(other, item); };
  if (current_ && same(*current_)) return true;
  return std::any_of(levels_.begin(), levels_.end(), [&](const std::deque<FeedbackItem>& run) {
    return std::any_of(run.begin(), run.end(), same);
  });
}

// A count, not a flag, because several held items can share a fingerprint, such as light repeats
// let in after their window.
void FeedbackChannel::hold(const FeedbackItem& item) {
  ++diagnostics_[diagnostic_fingerprint(item)];
}

// Needs the item with its compared fields unchanged since hold, or another item's count would
// drop. Entries are erased at zero because repeats_held_diagnostic tests only for presence.
void FeedbackChannel::release(const FeedbackItem& item) {
  const auto found = diagnostics_.find(diagnostic_fingerprint(item));
  if (found != diagnostics_.end() && --found->second == 0) diagnostics_.erase(found);
}

template <class Drop>
std::size_t FeedbackChannel::erase_queued_if(Drop drop) {
  std::size_t erased = 0;
  for (auto& run : levels_) {
    // std::erase_if applies the predicate once to each element, so releasing inside it counts each
    // dropped item once. The current item is not looked at; callers handle it themselves.
    erased += std::erase_if(run, [&](const FeedbackItem& q) {
      if (!drop(q)) return false;
      release(q);
      return true;
    });
  }
  queued_ -= erased;
  return erased;
}

// The key is source and kind alone, so notices with different texts damp each other. A damped
// repeat leaves the stamp as it is: after one passes at time t, those before t + kRepeatWindowMs
// are dropped, and the first one from then on passes and restarts the window.
bool FeedbackChannel::damped(const FeedbackItem& item, std::int64_t now_ms) {
  auto key = std::make_pair(item.fields.source, item.fields.kind);
  const auto found = repeats_.find(key);
  if (found != repeats_.end()) {
    // When the clock has gone back, the difference is taken as 0: a stamp of 800 with now at 500
    // counts as just published.
    const std::int64_t since = std::max<std::int64_t>(0, now_ms - found->second);
    if (since < kRepeatWindowMs) return true;
    found->second = now_ms;
    return false;
  }
  repeats_.emplace(std::move(key), now_ms);
  // Runs only when a new key exceeds the limit. Keys still inside their window stay, so the table
  // can remain above it.
  if (repeats_.size() > kRepeatTableLimit) {
    // A key at least a window old damps nothing; one stamped later than now may still.
    std::erase_if(repeats_, [&](const auto& entry) {
      return entry.second <= now_ms && now_ms - entry.second >= kRepeatWindowMs;
    });
  }
  return false;
}

void FeedbackChannel::insert_ordered(FeedbackItem item) {
  // Done first because the item is moved away below, and for both outcomes, as it is held whether
  // current or queued.
  hold(item);
  if (!current_) {
    current_ = std::move(item);
    return;
  }
  const int item_level = level(item);
  const int current_level = level(*current_);
  // Only a strictly higher level takes over. With level 2 current, a new level 3 sends it back to
  // the front of its deque, while a new level 2 waits at the back, so equals keep their order of
  // arrival.
  if (item_level > current_level) {
    // The current item is at least as urgent as every queued one: it goes first.
    levels_[current_level].push_front(std::move(*current_));
    current_ = std::move(item);
  } else {
    levels_[item_level].push_back(std::move(item));
  }
  ++queued_;
  // The limit covers waiting items only; the current one comes on top.
  if (queued_ <= kQueueLimit) return;
  // The newest item of the lowest level gives way: the new one when it is that low.
  for (auto& run : levels_) {
    if (run.empty()) continue;
    // Has to precede pop_back, which destroys the item the fingerprint is computed from.
    release(run.back());
    run.pop_back();
    --queued_;
    return;
  }
}

// Discards the current item and takes the oldest of the highest level that has any; with nothing
// queued, current_ stays empty. The promoted item is neither held nor released, since it was
// counted when it came in.
void FeedbackChannel::promote() {
  if (current_) release(*current_);
  current_.reset();
  for (auto run = levels_.rbegin(); run != levels_.rend(); ++run) {
    if (run->empty()) continue;
    current_ = std::move(run->front());
    run->pop_front();
    --queued_;
    return;
  }
}

// Lists items in the order promote would take them.
std::vector<FeedbackItem> FeedbackChannel::queue() const {
  std::vector<FeedbackItem> items;
  items.reserve(queued_);
  for (auto run = levels_.rbegin(); run != levels_.rend(); ++run)
    items.insert(items.end(), run->begin(), run->end());
  return items;
}

// The pointer is good only until the channel next changes, so callers use it within the same
// guarded call.
const FeedbackItem* FeedbackChannel::find(const std::string& id) const {
  if (current_ && current_->id == id) return &*current_;
  for (auto run = levels_.rbegin(); run != levels_.rend(); ++run) {
    const auto found =
        std::find_if(run->begin(), run->end(), [&](const auto& q) { return q.id == id; });
    if (found != run->end()) return &*found;
  }
  return nullptr;
}

FeedbackItem* FeedbackChannel::find_mutable(const std::string& id) {
  // Casting const away is allowed here because the channel itself is not const in this method.
  return const_cast<FeedbackItem*>(std::as_const(*this).find(id));
}

bool FeedbackChannel::update_progress(const std::string& id, FeedbackProgress progress) {
  FeedbackItem* found = find_mutable(id);
  if (found == nullptr) return false;
  found->fields.progress = std::move(progress);  // no part of the fingerprint
  return true;
}

// The old item goes out first, so its old fields are released before the new ones are held.
// Replacing the current item promotes the next in line, and the new one returns to the front only
// if its level is higher. An unknown id changes nothing.
bool FeedbackChannel::replace_sorted(FeedbackItem item) {
  if (current_ && current_->id == item.id) {
    promote();
  } else if (erase_queued_if([&](const auto& q) { return q.id == item.id; }) == 0) {
    return false;
  }
  insert_ordered(std::move(item));
  return true;
}

void FeedbackChannel::remove(const std::string& id) {
  if (current_ && current_->id == id) {
    promote();
    return;
  }
  erase_queued_if([&](const auto& q) { return q.id == id; });
}

bool FeedbackChannel::remove_for_extension(const std::string& extension_id) {
  // Queued items go first; otherwise promote could bring up another item of the same extension,
  // which would then stay.
  bool removed =
      erase_queued_if([&](const auto& q) { return q.fields.extension_id == extension_id; }) > 0;
  if (current_ && current_->fields.extension_id == extension_id) {
    promote();
    removed = true;
  }
  return removed;
}

// True the first time for each extension. Dismissing its items does not reset this.
bool FeedbackChannel::accept_announcement(const std::string& extension_id) {
  return announced_.insert(extension_id).second;
}

Expected<std::string, AppError> FeedbackChannelState::publish(FeedbackDraft draft,
                                                              std::int64_t now_ms) {
  // Relaxed order is enough because the counter only has to give distinct numbers; the guarded
  // call decides the order in the queue.
  const std::uint64_t number = next_number_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::string id = "feedback-" + std::to_string(number);
  auto published = channel_.with([&](FeedbackChannel& channel) {
    channel.publish(FeedbackItem{id, std::move(draft)}, now_ms);
  });
  if (!published) return Unexpected(AppError::lock());
  // Returned even when the item was damped or dropped as a repeat; the id then matches nothing,
  // and later calls with it find no item.
  return id;
}

Expected<std::optional<FeedbackItem>, AppError> FeedbackChannelState::current() const {
  return unpoisoned(channel_.with([](FeedbackChannel& channel) { return channel.current(); }));
}

Expected<void, AppError> FeedbackChannelState::dismiss(const std::string& id) {
  return unpoisoned(channel_.with([&](FeedbackChannel& channel) { channel.remove(id); }));
}

Expected<bool, AppError> FeedbackChannelState::dismiss_owned(
    const std::string& id, const std::optional<std::string>& expected_owner) {
  // Ownership check and removal share one guarded call, so the item cannot change in between.
  // Without an expected owner the answer is true even for an unknown id.
  return unpoisoned(channel_.with([&](FeedbackChannel& channel) {
    if (expected_owner) {
      const FeedbackItem* found = channel.find(id);
      if (found == nullptr || found->fields.extension_id != expected_owner) return false;
    }
    channel.remove(id);
    return true;
  }));
}

Expected<bool, AppError> FeedbackChannelState::update_progress(
    const std::string& id, const std::optional<std::string>& expected_owner,
    FeedbackProgress progress) {
  return unpoisoned(channel_.with([&](FeedbackChannel& channel) {
    const FeedbackItem* found = channel.find(id);
    if (found == nullptr || !owner_allows(*found, expected_owner)) return false;
    return channel.update_progress(id, std::move(progress));
  }));
}

Expected<bool, AppError> FeedbackChannelState::finish_progress(
    const std::string& id, const std::optional<std::string>& expected_owner,
    FeedbackSeverity severity, const std::string& title,
    std::optional<std::string> developer_detail) {
  return unpoisoned(channel_.with([&](FeedbackChannel& channel) {
    const FeedbackItem* found = channel.find(id);
    if (found == nullptr || !owner_allows(*found, expected_owner)) return false;
    // A copy, because replace_sorted destroys the held item that found points to.
    FeedbackItem finished = *found;
    finished.fields.severity = severity;
    finished.fields.developer_detail = std::move(developer_detail);
    finished.fields.progress.reset();
    finished.fields.context.insert_or_assign("message", title);
    // Goes through a new insertion because the severity, and with it the item's place, may have
    // changed. No repeat check applies, so the outcome is not dropped for resembling a held item.
    return channel.replace_sorted(std::move(finished));
  }));
}

Expected<bool, AppError> FeedbackChannelState::dismiss_for_extension(
    const std::string& extension_id) {
  return unpoisoned(channel_.with(
      [&](FeedbackChannel& channel) { return channel.remove_for_extension(extension_id); }));
}

Expected<bool, AppError> FeedbackChannelState::accept_announcement(
    const std::string& extension_id) {
  return unpoisoned(channel_.with(
      [&](FeedbackChannel& channel) { return channel.accept_announcement(extension_id); }));
}

Expected<std::pair<std::size_t, std::size_t>, AppError> FeedbackChannelState::sizes() const {
  return unpoisoned(channel_.with([](FeedbackChannel& channel) {
    return std::make_pair(channel.queue_size(), channel.repeat_keys());
  }));
}

}  // namespace kelvo::feedback
