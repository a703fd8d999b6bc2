// The feedback channel's commands. Each change is followed by
// "feedback:changed" with the item now current; a refused dismissal, update
// or finish (an unknown id, another owner) is no error. A "fatal" publish
// brings the launcher up, even when the channel dropped it as a repeat.
// Feedback and the previous run's crash go to the account service as one
// report, with the session's token when there is one; nothing is retried.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include "crash_reports.h"
#include "expiry.h"
#include "feedback_channel.h"
#include "kelvo/auth/auth.h"
#include "kelvo/feedback/announcements.h"
#include "kelvo/feedback/commands.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/launcher/pop_to_root.h"

namespace kelvo::feedback {

namespace {

using feedback::FeedbackChannelState;
using feedback::FeedbackExpiry;

struct PublishFeedbackArgs {
  feedback::FeedbackDraft draft;
};
KELVO_FIELDS(PublishFeedbackArgs, draft);

struct DismissFeedbackArgs {
  std::string feedback_id;
  std::optional<std::string> expected_extension_id;
};
KELVO_FIELDS(DismissFeedbackArgs, feedback_id, expected_extension_id);

struct UpdateFeedbackProgressArgs {
  std::string feedback_id;
  std::optional<std::string> expected_extension_id;
  feedback::FeedbackProgress progress;
};
KELVO_FIELDS(UpdateFeedbackProgressArgs, feedback_id, expected_extension_id, progress);

struct FinishFeedbackProgressArgs {
  std::string feedback_id;
  std::optional<std::string> expected_extension_id;
  feedback::FeedbackSeverity severity = feedback::FeedbackSeverity::Info;
  std::string title;
  std::optional<std::string> developer_detail;
};
KELVO_FIELDS(FinishFeedbackProgressArgs, feedback_id, expected_extension_id, severity, title,
             developer_detail);

struct AnnouncementArgs {
  std::string extension_id;
  std::string announcement_id;
};
KELVO_FIELDS(AnnouncementArgs, extension_id, announcement_id);

// The clock the timers run on, in milliseconds since the epoch; 0 before it.
std::int64_t feedback_now_ms(const host::ManagedState& app) {
  // A missing timer service gives 0 as well, so publishing can go on without one.
  const auto timers = app.try_get<host::TimerService>();
  const std::int64_t now = timers ? timers->clock().wall_millis() : 0;
  return std::max<std::int64_t>(0, now);
}

// Each part is optional: without a pop-to-root service, a window registry or a "main" window that
// step is left out and the publish goes on. The service is told before the window shows.
void reveal_launcher_for_fatal(const host::ManagedState& app) {
  if (auto pop_to_root = app.try_get<launcher::PopToRoot>()) pop_to_root->on_launcher_revealed();
  auto windows = app.try_get<host::WindowRegistry>();
  auto main = windows ? windows->get("main") : nullptr;
  if (!main) return;
  main->show();
  main->set_focus(true);
}

// Sends the event and answers null. Commands call it after their change, so the event carries the
// new state; those with an answer of their own use only its error.
ipc::CommandResult emitted_current(ipc::Call& call, FeedbackChannelState& channel) {
  if (!feedback::emit_current(call.managed_state(), channel))
    return Unexpected(ipc::fail(AppError::lock()));
  return kelvo::Json(nullptr);
}

ipc::CommandResult feedback_publish(ipc::Call& call, PublishFeedbackArgs args,
                                    FeedbackChannelState& channel, FeedbackExpiry& expiry) {
  // Copied now because the draft is moved into the channel on the next line, and both later steps
  // need the severity.
  const feedback::FeedbackSeverity severity = args.draft.severity;
  auto id = channel.publish(std::move(args.draft), feedback_now_ms(call.managed_state()));
  if (!id) return Unexpected(ipc::fail(id.error()));
  if (severity == feedback::FeedbackSeverity::Fatal)
    reveal_launcher_for_fatal(call.managed_state());
  if (auto emitted = emitted_current(call, channel); !emitted) return emitted;
  // Only an item that is current gets its timer here. One waiting behind another is left for
  // feedback_dismiss to schedule when the item in front is removed.
  if (auto current = channel.current(); current && *current && (*current)->id == *id)
    expiry.schedule(*id, severity);
  return kelvo::Json(*id);
}

ipc::CommandResult feedback_dismiss(ipc::Call& call, const DismissFeedbackArgs& args,
                                    FeedbackChannelState& channel, FeedbackExpiry& expiry) {
  auto before = channel.current();
  // Must be worked out before the dismissal, since the item may be gone afterwards.
  const bool was_current = before && *before && (*before)->id == args.feedback_id;
  auto dismissed = channel.dismiss_owned(args.feedback_id, args.expected_extension_id);
  if (!dismissed) return Unexpected(ipc::fail(dismissed.error()));
  if (auto emitted = emitted_current(call, channel); !emitted) return emitted;
  auto now = channel.current();
  if (!now) return Unexpected(ipc::fail(now.error()));
  // With one item current and another waiting, dismissing the first brings up the second, whose
  // timer starts now that it is shown. Dismissing the waiting one gives was_current false and
  // leaves the current item's timer alone.
  if (was_current && *now) expiry.schedule((*now)->id, (*now)->fields.severity);
  return feedback::item_json(*now);
}

ipc::CommandResult feedback_update_progress(ipc::Call& call, UpdateFeedbackProgressArgs args,
                                            FeedbackChannelState& channel) {
  auto updated = channel.update_progress(args.feedback_id, args.expected_extension_id,
                                         std::move(args.progress));
  // Only a channel failure ends here. A refused update passes this check and still sends the
  // event.
  if (!updated) return Unexpected(ipc::fail(updated.error()));
  return emitted_current(call, channel);
}

ipc::CommandResult feedback_finish_progress(ipc::Call& call, const FinishFeedbackProgressArgs& args,
                                            FeedbackChannelState& channel, FeedbackExpiry& expiry) {
  auto finished = channel.finish_progress(args.feedback_id, args.expected_extension_id,
                                          args.severity, args.title, args.developer_detail);
  if (!finished) return Unexpected(ipc::fail(finished.error()));
  if (auto emitted = emitted_current(call, channel); !emitted) return emitted;
  // False means the finish was refused, so no timer starts. Otherwise the timer goes by the final
  // severity given in the call, not by the progress the item showed before.
  if (*finished) expiry.schedule(args.feedback_id, args.severity);
  return kelvo::Json(nullptr);
}

ipc::CommandResult feedback_get_current(FeedbackChannelState& channel) {
  auto current = channel.current();
  if (!current) return Unexpected(ipc::fail(current.error()));
  return feedback::item_json(*current);
}

// False is a normal answer, meaning the announcement is not to be shown; errors come only from the
// store or the channel.
Expected<bool, AppError> feedback_accept_announcement(const AnnouncementArgs& args,
                                                      FeedbackChannelState& channel,
                                                      host::StorePlugin& stores) {
  return feedback::accept_announcement(stores, channel, args.extension_id, args.announcement_id);
}

struct SubmitFeedbackArgs {
  feedback::FeedbackInput input;
};
KELVO_FIELDS(SubmitFeedbackArgs, input);

// An empty email stands for none given; send_pending_crash passes it on as absent.
struct SendPendingCrashArgs {
  std::string email;
};
KELVO_FIELDS(SendPendingCrashArgs, email);

template <class T>
using FeedbackAnswer = boost::asio::awaitable<Expected<T, AppError>>;

// A copy of the session's token, taken under its lock; none when signed out.
Expected<std::optional<std::string>, AppError> feedback_session_token(auth::AuthState& auth) {
  // The view is turned into a string inside the callback, since the held token may change once the
  // lock is released. A failed lock stays an error and must not pass for being signed out, or the
  // report would go without its token.
  auto token = auth.token.with([](std::optional<SecretString>& held) -> std::optional<std::string> {
    if (!held) return std::nullopt;
    return std::string(held->view());
  });
  if (!token) return Unexpected(AppError::lock());
  return std::move(*token);
}

// The client is only a reference, so the caller must keep it alive until the await ends; both
// callers do so through a shared_ptr in their own coroutine frame. The service's answer is dropped
// and success is null.
FeedbackAnswer<kelvo::Json> send_feedback_report(const auth::ApiClient& client, kelvo::Json report,
                                                 std::optional<std::string> token) {
  auto sending = client.submit_feedback(feedback::report_body(report), std::move(token));
  auto sent = co_await std::move(sending);
  if (!sent) co_return Unexpected(std::move(sent).error());
  co_return kelvo::Json(nullptr);
}

// Takes its arguments by value so that they live in the coroutine frame while it waits for the
// network. The token is copied before sending, so a sign-out during the request does not change
// it.
FeedbackAnswer<kelvo::Json> submit_feedback(SubmitFeedbackArgs args,
                                            std::shared_ptr<auth::ApiClient> client,
                                            std::shared_ptr<auth::AuthState> auth) {
  auto token = feedback_session_token(*auth);
  if (!token) co_return Unexpected(std::move(token).error());
  auto sending = send_feedback_report(*client, feedback::build_report(args.input, std::nullopt),
                                      std::move(*token));
  co_return co_await std::move(sending);
}

// Does not clear the crash; send_pending_crash and dismiss_pending_crash do that.
Expected<kelvo::Json, AppError> get_pending_crash(feedback::PendingCrash& pending) {
  auto crash = pending.crash.get();
  if (!crash) return Unexpected(AppError::lock());
  // The first star opens the Expected, the second the optional inside it.
  return *crash ? kelvo::Json(**crash) : kelvo::Json(nullptr);
}

// Succeeds as well when nothing is pending, so the call can be repeated.
Expected<kelvo::Json, AppError> dismiss_pending_crash(feedback::PendingCrash& pending) {
  auto emptied =
      pending.crash.with([](std::optional<feedback::CrashPayload>& crash) { crash.reset(); });
  if (!emptied) return Unexpected(AppError::lock());
  return kelvo::Json(nullptr);
}

FeedbackAnswer<kelvo::Json> send_pending_crash(SendPendingCrashArgs args,
                                               std::shared_ptr<feedback::PendingCrash> pending,
                                               std::shared_ptr<auth::ApiClient> client,
                                               std::shared_ptr<auth::AuthState> auth) {
  // Taking the crash and emptying the slot happen under one lock, so of two calls at the same time
  // only one gets it; the other finds none and answers null. The crash is not put back if a later
  // step fails.
  auto taken = pending->crash.with([](std::optional<feedback::CrashPayload>& crash) {
    return std::exchange(crash, std::nullopt);
  });
  if (!taken) co_return Unexpected(AppError::lock());
  if (!*taken) co_return kelvo::Json(nullptr);
  auto token = feedback_session_token(*auth);
  if (!token) co_return Unexpected(std::move(token).error());
  std::optional<std::string> email;
  if (!args.email.empty()) email = std::move(args.email);
  auto report = feedback::build_report({"crash", std::nullopt, std::nullopt, std::move(email)},
                                       std::move(*taken));
  auto sending = send_feedback_report(*client, std::move(report), std::move(*token));
  co_return co_await std::move(sending);
}

}  // namespace

// Ties each command name to its handler, so a new handler needs a row here. Handlers that return a
// plain result are Sync; the two that wait for the network are coroutines and are Async.
const ipc::CommandSet kFeedbackCommands = {
    {"feedback_publish", ipc::Sync, ipc::bind<&feedback_publish>},
    {"feedback_dismiss", ipc::Sync, ipc::bind<&feedback_dismiss>},
    {"feedback_update_progress", ipc::Sync, ipc::bind<&feedback_update_progress>},
    {"feedback_finish_progress", ipc::Sync, ipc::bind<&feedback_finish_progress>},
    {"feedback_get_current", ipc::Sync, ipc::bind<&feedback_get_current>},
    {"feedback_accept_announcement", ipc::Sync, ipc::bind<&feedback_accept_announcement>},
    {"get_pending_crash", ipc::Sync, ipc::bind<&get_pending_crash>},
    {"dismiss_pending_crash", ipc::Sync, ipc::bind<&dismiss_pending_crash>},
    {"send_pending_crash", ipc::Async, ipc::bind<&send_pending_crash>},
    {"submit_feedback", ipc::Async, ipc::bind<&submit_feedback>},
};

}  // namespace kelvo::feedback
