#include "kelvo/launcher/paste.h"

#include <unistd.h>

#include <string>

#include "kelvo/base/log.h"
#include "kelvo/platform/input.h"
#include "kelvo/platform/workspace.h"
#include "log_source.h"

namespace kelvo::launcher {

Paste::Paste(std::shared_ptr<platform::KeyInput> input,
             std::shared_ptr<platform::Workspace> workspace, Sleep sleep, pid_t self_pid)
    : input_(std::move(input)),
      workspace_(std::move(workspace)),
      sleep_(std::move(sleep)),
      self_pid_(self_pid == 0 ? ::getpid() : self_pid) {}

void Paste::simulate_paste() {
  log_info(kLogSource, std::string("[paste] simulate_paste called. accessibility=") +
                           (platform::is_accessibility_trusted() ? "true" : "false"));
  if (sleep_) sleep_(kPasteDelay);
  const auto target = workspace_ ? workspace_->get_frontmost_app_pid() : std::nullopt;
  if (target && *target != self_pid_) {
    log_info(kLogSource, "[paste] CGEventPostToPid path: target_pid=" + std::to_string(*target) +
                             ", self_pid=" + std::to_string(self_pid_));
    input_->post_key_chord_to_pid(*target, platform::kKeyV, platform::kCommandFlag);
    return;
  }
  if (target)
    log_warn(kLogSource, "[paste] frontmost app is Kelvo itself (pid=" + std::to_string(self_pid_) +
                             "), using fallback");
  input_->post_paste_chord();
}

}  // namespace kelvo::launcher
