// The feedback channel's commands. Each change is followed by
// "feedback:changed" with the item now current; a refused dismissal, update
// or finish (an unknown id, another owner) is no error. A "fatal" publish
// brings the launcher up, even when the channel dropped it as a repeat.

#include "command_sets.h"
#include "kelvo/feedback/announcements.h"
#include "kelvo/feedback/expiry.h"
#include "kelvo/feedback/feedback_channel.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/launcher/pop_to_root.h"

namespace kelvo::commands {

namespace {

using feedback::FeedbackChannelState;
using feedback::FeedbackExpiry;

struct PublishFeedbackArgs {
  feedback::FeedbackDraft draft;
};
KELVO_ARGS(PublishFeedbackArgs, draft);

struct DismissFeedbackArgs {
  std::string feedback_id;
  std::optional<std::string> expected_extension_id;
};
KELVO_ARGS(DismissFeedbackArgs, feedback_id, expected_extension_id);

struct UpdateFeedbackProgressArgs {
  std::string feedback_id;
  std::optional<std::string> expected_extension_id;
  feedback::FeedbackProgress progress;
};
KELVO_ARGS(UpdateFeedbackProgressArgs, feedback_id, expected_extension_id, progress);

struct FinishFeedbackProgressArgs {
  std::string feedback_id;
  std::optional<std::string> expected_extension_id;
  feedback::FeedbackSeverity severity = feedback::FeedbackSeverity::Info;
  std::string title;
  std::optional<std::string> developer_detail;
};
KELVO_ARGS(FinishFeedbackProgressArgs, feedback_id, expected_extension_id, severity, title,
           developer_detail);

struct AnnouncementArgs {
  std::string extension_id;
  std::string announcement_id;
};
KELVO_ARGS(AnnouncementArgs, extension_id, announcement_id);

// The clock the timers run on, in milliseconds since the epoch; 0 before it.
std::int64_t feedback_now_ms(const host::ManagedState& app) {
  const auto timers = app.try_get<host::TimerService>();
  const std::int64_t now = timers ? timers->clock().wall_millis() : 0;
  return std::max<std::int64_t>(0, now);
}

void reveal_launcher_for_fatal(const host::ManagedState& app) {
  if (auto pop_to_root = app.try_get<launcher::PopToRoot>()) pop_to_root->on_launcher_revealed();
  auto windows = app.try_get<host::WindowRegistry>();
  auto main = windows ? windows->get("main") : nullptr;
  if (!main) return;
  main->show();
  main->set_focus(true);
}

ipc::CommandResult emitted_current(ipc::Call& call, FeedbackChannelState& channel) {
  if (!feedback::emit_current(call.managed_state(), channel))
    return Unexpected(ipc::fail(AppError::lock()));
  return kelvo::Json(nullptr);
}

ipc::CommandResult feedback_publish(ipc::Call& call, PublishFeedbackArgs args,
                                    FeedbackChannelState& channel, FeedbackExpiry& expiry) {
  const feedback::FeedbackSeverity severity = args.draft.severity;
  auto id = channel.publish(std::move(args.draft), feedback_now_ms(call.managed_state()));
  if (!id) return Unexpected(ipc::fail(id.error()));
  if (severity == feedback::FeedbackSeverity::Fatal)
    reveal_launcher_for_fatal(call.managed_state());
  if (auto emitted = emitted_current(call, channel); !emitted) return emitted;
  if (auto current = channel.current(); current && *current && (*current)->id == *id)
    expiry.schedule(*id, severity);
  return kelvo::Json(*id);
}

ipc::CommandResult feedback_dismiss(ipc::Call& call, const DismissFeedbackArgs& args,
                                    FeedbackChannelState& channel, FeedbackExpiry& expiry) {
  auto before = channel.current();
  const bool was_current = before && *before && (*before)->id == args.feedback_id;
  auto dismissed = channel.dismiss_owned(args.feedback_id, args.expected_extension_id);
  if (!dismissed) return Unexpected(ipc::fail(dismissed.error()));
  if (auto emitted = emitted_current(call, channel); !emitted) return emitted;
  auto now = channel.current();
  if (!now) return Unexpected(ipc::fail(now.error()));
  if (was_current && *now) expiry.schedule((*now)->id, (*now)->fields.severity);
  return feedback::item_json(*now);
}

ipc::CommandResult feedback_update_progress(ipc::Call& call, UpdateFeedbackProgressArgs args,
                                            FeedbackChannelState& channel) {
  auto updated = channel.update_progress(args.feedback_id, args.expected_extension_id,
                                         std::move(args.progress));
  if (!updated) return Unexpected(ipc::fail(updated.error()));
  return emitted_current(call, channel);
}

ipc::CommandResult feedback_finish_progress(ipc::Call& call, const FinishFeedbackProgressArgs& args,
                                            FeedbackChannelState& channel, FeedbackExpiry& expiry) {
  auto finished = channel.finish_progress(args.feedback_id, args.expected_extension_id,
                                          args.severity, args.title, args.developer_detail);
  if (!finished) return Unexpected(ipc::fail(finished.error()));
  if (auto emitted = emitted_current(call, channel); !emitted) return emitted;
  if (*finished) expiry.schedule(args.feedback_id, args.severity);
  return kelvo::Json(nullptr);
}

ipc::CommandResult feedback_get_current(FeedbackChannelState& channel) {
  auto current = channel.current();
  if (!current) return Unexpected(ipc::fail(current.error()));
  return feedback::item_json(*current);
}

Expected<bool, AppError> feedback_accept_announcement(const AnnouncementArgs& args,
                                                      FeedbackChannelState& channel,
                                                      host::StorePlugin& stores) {
  return feedback::accept_announcement(stores, channel, args.extension_id, args.announcement_id);
}

}  // namespace

const ipc::CommandSet kFeedbackCommands = {
    {"feedback_publish", ipc::Sync, ipc::bind<&feedback_publish>},
    {"feedback_dismiss", ipc::Sync, ipc::bind<&feedback_dismiss>},
    {"feedback_update_progress", ipc::Sync, ipc::bind<&feedback_update_progress>},
    {"feedback_finish_progress", ipc::Sync, ipc::bind<&feedback_finish_progress>},
    {"feedback_get_current", ipc::Sync, ipc::bind<&feedback_get_current>},
    {"feedback_accept_announcement", ipc::Sync, ipc::bind<&feedback_accept_announcement>},
};

}  // namespace kelvo::commands
