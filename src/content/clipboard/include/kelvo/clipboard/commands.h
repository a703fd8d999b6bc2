#pragma once
// The area's IPC command sets, which the registry takes from the list of areas.

#include "kelvo/ipc/command.h"

namespace kelvo::clipboard {

extern const ipc::CommandSet kClipboardCommands;
extern const ipc::CommandSet kClipboardCaptureCommands;
extern const ipc::CommandSet kClipboardPrivacyCommands;

}  // namespace kelvo::clipboard
