#pragma once
// Whether an extension may show an announcement now: each pair of extension
// and announcement once ever (remembered in "feedback-announcements.dat"),
// and each extension at most one per run. The host's own use "kelvo".

#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
class StorePlugin;
}

namespace kelvo::feedback {

class FeedbackChannelState;

inline constexpr const char* kAnnouncementsStoreFile = "feedback-announcements.dat";

Expected<bool, AppError> accept_announcement(host::StorePlugin& stores,
                                             FeedbackChannelState& channel,
                                             const std::string& extension_id,
                                             const std::string& announcement_id);

}  // namespace kelvo::feedback
