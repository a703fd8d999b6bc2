#include "kelvo/feedback/feedback_channel.h"

#include <algorithm>

namespace kelvo::feedback {

namespace {

int level(const FeedbackItem& item) { return severity_level(item.fields.severity); }

bool is_light(FeedbackSeverity severity) {
  return severity == FeedbackSeverity::Info || severity == FeedbackSeverity::Success;
}

template <class T>
Expected<T, AppError> unpoisoned(Expected<T, LockPoisoned> result) {
  if (!result) return Unexpected(AppError::lock());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

bool owner_allows(const FeedbackItem& item, const std::optional<std::string>& expected_owner) {
  return !expected_owner || item.fields.extension_id == expected_owner;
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

void FeedbackChannel::publish(FeedbackItem item, std::int64_t now_ms) {
  const FeedbackSeverity severity = item.fields.severity;
  if (is_light(severity)) {
    if (damped(item, now_ms)) return;
  } else if (!item.fields.progress) {
    const auto same = [&](const FeedbackItem& other) { return is_same_diagnostic(other, item); };
    if ((current_ && same(*current_)) || std::any_of(queue_.begin(), queue_.end(), same)) return;
  }
  insert_ordered(std::move(item));
}

bool FeedbackChannel::damped(const FeedbackItem& item, std::int64_t now_ms) {
  auto key = std::make_pair(item.fields.source, item.fields.kind);
  const auto found = repeats_.find(key);
  if (found != repeats_.end()) {
    const std::int64_t since = std::max<std::int64_t>(0, now_ms - found->second);
    if (since < kRepeatWindowMs) return true;
    found->second = now_ms;
    return false;
  }
  repeats_.emplace(std::move(key), now_ms);
  if (repeats_.size() > kRepeatTableLimit) {
    // A key at least a window old damps nothing; one stamped later than now may still.
    std::erase_if(repeats_, [&](const auto& entry) {
      return entry.second <= now_ms && now_ms - entry.second >= kRepeatWindowMs;
    });
  }
  return false;
}

void FeedbackChannel::insert_ordered(FeedbackItem item) {
  if (!current_) {
    current_ = std::move(item);
    return;
  }
  if (level(item) > level(*current_)) {
    queue_.push_front(std::move(*current_));
    current_ = std::move(item);
  } else {
    const auto before = std::find_if(queue_.begin(), queue_.end(),
                                     [&](const FeedbackItem& q) { return level(q) < level(item); });
    queue_.insert(before, std::move(item));
  }
  // The back is the newest item of the lowest level: the new one when it is that low.
  if (queue_.size() > kQueueLimit) queue_.pop_back();
}

void FeedbackChannel::promote() {
  current_.reset();
  if (queue_.empty()) return;
  current_ = std::move(queue_.front());
  queue_.pop_front();
}

FeedbackItem* FeedbackChannel::find(const std::string& id) {
  if (current_ && current_->id == id) return &*current_;
  const auto found =
      std::find_if(queue_.begin(), queue_.end(), [&](const auto& q) { return q.id == id; });
  return found == queue_.end() ? nullptr : &*found;
}

bool FeedbackChannel::replace(const FeedbackItem& item) {
  FeedbackItem* found = find(item.id);
  if (found == nullptr) return false;
  *found = item;
  return true;
}

bool FeedbackChannel::replace_sorted(FeedbackItem item) {
  if (current_ && current_->id == item.id) {
    promote();
  } else if (std::erase_if(queue_, [&](const auto& q) { return q.id == item.id; }) == 0) {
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
  std::erase_if(queue_, [&](const auto& q) { return q.id == id; });
}

bool FeedbackChannel::remove_for_extension(const std::string& extension_id) {
  bool removed = std::erase_if(queue_, [&](const auto& q) {
                   return q.fields.extension_id == extension_id;
                 }) > 0;
  if (current_ && current_->fields.extension_id == extension_id) {
    promote();
    removed = true;
  }
  return removed;
}

bool FeedbackChannel::accept_announcement(const std::string& extension_id) {
  return announced_.insert(extension_id).second;
}

Expected<std::string, AppError> FeedbackChannelState::publish(FeedbackDraft draft,
                                                              std::int64_t now_ms) {
  const std::uint64_t number = next_number_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::string id = "feedback-" + std::to_string(number);
  auto published = channel_.with([&](FeedbackChannel& channel) {
    channel.publish(FeedbackItem{id, std::move(draft)}, now_ms);
  });
  if (!published) return Unexpected(AppError::lock());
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
    FeedbackItem updated = *found;
    updated.fields.progress = std::move(progress);
    return channel.replace(updated);
  }));
}

Expected<bool, AppError> FeedbackChannelState::finish_progress(
    const std::string& id, const std::optional<std::string>& expected_owner,
    FeedbackSeverity severity, const std::string& title,
    std::optional<std::string> developer_detail) {
  return unpoisoned(channel_.with([&](FeedbackChannel& channel) {
    const FeedbackItem* found = channel.find(id);
    if (found == nullptr || !owner_allows(*found, expected_owner)) return false;
    FeedbackItem finished = *found;
    finished.fields.severity = severity;
    finished.fields.developer_detail = std::move(developer_detail);
    finished.fields.progress.reset();
    finished.fields.context.insert_or_assign("message", title);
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
    return std::make_pair(channel.queue().size(), channel.repeat_keys());
  }));
}

}  // namespace kelvo::feedback
