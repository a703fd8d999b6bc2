/*
 * Records each dialog request and answers it from a first-in, first-out queue filled beforehand,
 * without displaying anything. Requests and answers share one mutex.
 */
#include "kelvo/host/dialog_plugin.h"

namespace kelvo::host {

std::string_view to_string(DialogKind kind) {
  switch (kind) {
    case DialogKind::Open:
      return "open";
    case DialogKind::Save:
      return "save";
    case DialogKind::Message:
      return "message";
    case DialogKind::Ask:
      return "ask";
    case DialogKind::Confirm:
      return "confirm";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "message";
}

DialogAnswer DialogPlugin::show(DialogRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  // With no answer queued the caller gets a default-constructed one at once; show() never waits.
  if (answers_.empty()) return DialogAnswer{};
  DialogAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void DialogPlugin::queue_answer_for_testing(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<DialogRequest> DialogPlugin::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace kelvo::host
