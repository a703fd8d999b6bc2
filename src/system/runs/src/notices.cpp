#include "kelvo/runs/notices.h"

#include "kelvo/base/json.h"

#include "kelvo/base/utf8.h"
#include "kelvo/base/uuid.h"
#include "kelvo/host/json_store.h"
#include "kelvo/notifications/action_registry.h"
#include "kelvo/notifications/sending.h"
#include "kelvo/platform/notification_backend.h"
#include "kelvo/runs/registry.h"

namespace kelvo::runs {

std::string truncate(std::string_view text) {
  if (utf8::code_point_count(text) <= 120) return std::string(text);
  return cut_with_ellipsis(text, 119);
}

std::optional<RunNotice> build_run_notification(const Run& run) {
  RunNotice notice;
  std::string body;
  if (run.status == RunStatus::Failed) {
    notice.title = "Run failed";
    body = run.tail_output.value_or(run.error_message.value_or("(no output)"));
    notice.button = {"open", "Open", "open-runs", {}};
  } else if (run.status == RunStatus::Succeeded && run.kind == RunKind::ShellScript &&
             !run.quiet_success) {
    notice.title = "Script finished";
    body = run.label + "\n" + run.tail_output.value_or("(no output)");
    notice.button = {"view-output", "View output", "open-runs", {}};
  } else {
    return std::nullopt;
  }
  notice.body = truncate(body);
  notice.button.arguments = kelvo::Json{{"arguments", {{"id", run.id}}}}.dump();
  notice.notification_id = "notif_" + new_uuid_v4();
  return notice;
}

bool read_notify_on_script_success(host::StorePlugin& stores) {
  auto store = stores.store(host::kSettingsStoreFile);
  if (!store) return true;
  auto settings = (*store)->get(host::kSettingsStoreKey);
  if (!settings || !settings->is_object()) return true;
  auto scripts = settings->find("scripts");
  if (scripts == settings->end() || !scripts->is_object()) return true;
  auto value = scripts->find("notifyOnSuccess");
  return value == scripts->end() || !value->is_boolean() || value->get<bool>();
}

RunNotices::RunNotices(std::shared_ptr<notifications::NotificationActionRegistry> actions,
                       std::shared_ptr<platform::NotificationBackend> backend,
                       std::function<bool()> notify_on_script_success)
    : actions_(std::move(actions)),
      backend_(std::move(backend)),
      notify_on_script_success_(std::move(notify_on_script_success)) {}

Expected<void, AppError> RunNotices::maybe_send_run_notification(const Run& run) const {
  auto notice = build_run_notification(run);
  if (!notice || !actions_ || !backend_) return {};
  return notifications::populate_registry_and_send(
      *actions_, *backend_,
      {notice->notification_id,
       notice->title,
       notice->body,
       {{notice->button.id, notice->button.title, notice->button.command_id,
         notice->button.arguments}},
       notice->owner});
}

}  // namespace kelvo::runs
