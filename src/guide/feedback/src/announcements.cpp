/*
 * Answers whether an announcement may be shown, checking the stored record before the channel's
 * per-run limit and saving the record only after both agree.
 */
#include "kelvo/feedback/announcements.h"

#include "feedback_channel.h"
#include "kelvo/base/json.h"
#include "kelvo/host/json_store.h"

namespace kelvo::feedback {

Expected<bool, AppError> accept_announcement(host::StorePlugin& stores,
                                             FeedbackChannelState& channel,
                                             const std::string& extension_id,
                                             const std::string& announcement_id) {
  auto store = stores.store(kAnnouncementsStoreFile);
  if (!store) return Unexpected(AppError::other("announcement store: " + store.error().message()));
  const std::string key = extension_id + ":" + announcement_id;
  const auto stored = (*store)->get(key);
  if (stored && stored->is_boolean() && stored->get<bool>()) return false;
  // Asked only after the stored check, so an announcement already shown does not use up the
  // extension's turn in this run.
  auto first_of_run = channel.accept_announcement(extension_id);
  if (!first_of_run) return Unexpected(std::move(first_of_run).error());
  // Nothing is stored here, so the announcement can still appear in a later run.
  if (!*first_of_run) return false;
  (*store)->set(key, true);
  if (auto saved = (*store)->save(); !saved)
    return Unexpected(AppError::other("announcement store save: " + saved.error().message()));
  return true;
}

}  // namespace kelvo::feedback
