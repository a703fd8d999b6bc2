#pragma once
// The feedback channel: one current item shown at a time and a queue behind
// it in non-increasing severity level, equal levels in the order they came.
// Light notices ("info", "success") with the source and kind of one accepted
// less than a second earlier are dropped; other items that repeat a shown or
// waiting diagnostic are dropped, progress items never. The queue holds at
// most kQueueLimit items: past it the newest item of the lowest level gives
// way (the new item itself when its level is not above that one).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/guarded.h"
#include "kelvo/feedback/feedback_item.h"

namespace kelvo::feedback {

inline constexpr std::size_t kQueueLimit = 1000;
// The repeat table sheds keys that can no longer damp anything once it holds more.
inline constexpr std::size_t kRepeatTableLimit = 4096;
inline constexpr std::int64_t kRepeatWindowMs = 1000;

bool is_same_diagnostic(const FeedbackItem& a, const FeedbackItem& b);

// Plain data; FeedbackChannelState guards it.
class FeedbackChannel {
 public:
  void publish(FeedbackItem item, std::int64_t now_ms);
  // Sets the progress of the item with `id` in its place; false when none.
  bool update_progress(const std::string& id, FeedbackProgress progress);
  // Takes out the item with the same id and inserts the new version by level.
  bool replace_sorted(FeedbackItem item);
  // The current item by id (the front of the queue moves up), else every queued one.
  void remove(const std::string& id);
  bool remove_for_extension(const std::string& extension_id);
  bool accept_announcement(const std::string& extension_id);

  const std::optional<FeedbackItem>& current() const { return current_; }
  // The waiting items in the order they will be shown (a copy).
  std::vector<FeedbackItem> queue() const;
  std::size_t queue_size() const { return queued_; }
  std::size_t repeat_keys() const { return repeats_.size(); }
  // The current item with `id`, else the first queued one.
  const FeedbackItem* find(const std::string& id) const;

 private:
  static constexpr std::size_t kLevels = 5;
  FeedbackItem* find_mutable(const std::string& id);
  void insert_ordered(FeedbackItem item);
  void promote();
  // Whether a light notice repeats one accepted within the window; else remembers it.
  bool damped(const FeedbackItem& item, std::int64_t now_ms);
  bool repeats_held_diagnostic(const FeedbackItem& item) const;
  // Keep diagnostics_ in step with the items held (current and queued).
  void hold(const FeedbackItem& item);
  void release(const FeedbackItem& item);
  template <class Drop>
  std::size_t erase_queued_if(Drop drop);

  std::optional<FeedbackItem> current_;
  // The queue, one arrival-ordered run per level; shown from the highest level down.
  std::array<std::deque<FeedbackItem>, kLevels> levels_;
  std::size_t queued_ = 0;
  // How many held items share each diagnostic fingerprint: a publish whose
  // fingerprint no held item has repeats nothing, without a look at the queue.
  std::unordered_map<std::size_t, std::size_t> diagnostics_;
  std::map<std::pair<FeedbackSource, std::string>, std::int64_t> repeats_;
  std::set<std::string, std::less<>> announced_;
};

// The managed channel. Every operation holds the mutex for its whole run and
// fails with Lock, changing nothing, once a holder threw.
class FeedbackChannelState {
 public:
  // The new item's id, also when the item was dropped; its number is used up
  // before the mutex is taken, even when the mutex is poisoned.
  Expected<std::string, AppError> publish(FeedbackDraft draft, std::int64_t now_ms);
  Expected<std::optional<FeedbackItem>, AppError> current() const;
  Expected<void, AppError> dismiss(const std::string& id);
  // False when `expected_owner` is given and the item's owner is missing or another.
  Expected<bool, AppError> dismiss_owned(const std::string& id,
                                         const std::optional<std::string>& expected_owner);
  Expected<bool, AppError> update_progress(const std::string& id,
                                           const std::optional<std::string>& expected_owner,
                                           FeedbackProgress progress);
  Expected<bool, AppError> finish_progress(const std::string& id,
                                           const std::optional<std::string>& expected_owner,
                                           FeedbackSeverity severity, const std::string& title,
                                           std::optional<std::string> developer_detail);
  Expected<bool, AppError> dismiss_for_extension(const std::string& extension_id);
  Expected<bool, AppError> accept_announcement(const std::string& extension_id);

  // For tests and measurements: the queue's length and the repeat table's size.
  Expected<std::pair<std::size_t, std::size_t>, AppError> sizes() const;

 private:
  mutable Guarded<FeedbackChannel> channel_;
  std::atomic<std::uint64_t> next_number_{0};
};

}  // namespace kelvo::feedback
