// The clipboard capture consumers: who wants captures, and the event that
// tells the front end to start or stop watching the clipboard.

#include "kelvo/base/json.h"

#include "kelvo/base/utf8.h"
#include "kelvo/clipboard/capture_manager.h"
#include "kelvo/clipboard/commands.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::clipboard {

namespace {

using clipboard::CaptureSubscriptionResult;
using clipboard::ClipboardCaptureManager;
using CaptureAnswer = kelvo::Expected<CaptureSubscriptionResult, kelvo::AppError>;

struct CallerArgs {
  std::string caller_id;
};
KELVO_FIELDS(CallerArgs, caller_id);

CaptureAnswer announced(ipc::Call& call, CaptureAnswer result) {
  if (result && result->transition != CaptureSubscriptionResult::Transition::NoChange)
    event_bridge::bridge_emit(call.managed_state(), clipboard::kCaptureStateEvent,
                              kelvo::Json(*result));
  return result;
}

CaptureAnswer clipboard_capture_subscribe(
    ipc::Call& call, CallerArgs args, ClipboardCaptureManager& manager,
    extension_permissions::ExtensionPermissionRegistry& permissions) {
  auto enabled = manager.is_enabled(utf8::trim_white_space(args.caller_id));
  if (!enabled) return kelvo::Unexpected(std::move(enabled).error());
  return announced(call, manager.subscribe(args.caller_id, permissions, *enabled));
}

CaptureAnswer clipboard_capture_unsubscribe(ipc::Call& call, CallerArgs args,
                                            ClipboardCaptureManager& manager) {
  return announced(call, manager.unsubscribe(args.caller_id));
}

CaptureAnswer clipboard_capture_force_remove(ipc::Call& call, ipc::ExtensionIdArgs args,
                                             ClipboardCaptureManager& manager) {
  return announced(call, manager.unsubscribe(args.extension_id));
}

std::vector<std::string> clipboard_capture_get_consumers(ClipboardCaptureManager& manager) {
  return manager.get_consumers();
}

}  // namespace

const ipc::CommandSet kClipboardCaptureCommands = {
    {"clipboard_capture_force_remove", ipc::Sync, ipc::bind<&clipboard_capture_force_remove>},
    {"clipboard_capture_get_consumers", ipc::Sync, ipc::bind<&clipboard_capture_get_consumers>},
    {"clipboard_capture_subscribe", ipc::Sync, ipc::bind<&clipboard_capture_subscribe>},
    {"clipboard_capture_unsubscribe", ipc::Sync, ipc::bind<&clipboard_capture_unsubscribe>},
};

}  // namespace kelvo::clipboard
