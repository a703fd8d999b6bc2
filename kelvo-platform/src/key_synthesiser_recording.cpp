/*
 * Keeps a list of the key requests made, in call order, instead of sending keys, and posted()
 * hands back a copy of it. One mutex guards the list and the availability flag. That flag affects
 * press_keysym alone, which returns false and records nothing while it is off; backspace and paste
 * are recorded either way.
 */
#include "kelvo/platform/key_synthesiser.h"

namespace kelvo::platform {

bool RecordingKeySynthesiser::available() {
  std::lock_guard lock(mutex_);
  return available_;
}

void RecordingKeySynthesiser::press_backspace() {
  std::lock_guard lock(mutex_);
  posted_.push_back("backspace");
}

void RecordingKeySynthesiser::post_paste_chord() {
  std::lock_guard lock(mutex_);
  posted_.push_back("paste_chord");
}

bool RecordingKeySynthesiser::press_keysym(std::string_view keysym) {
  std::lock_guard lock(mutex_);
  if (!available_) return false;
  posted_.push_back("keysym:" + std::string(keysym));
  return true;
}

void RecordingKeySynthesiser::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

std::vector<std::string> RecordingKeySynthesiser::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

}  // namespace kelvo::platform
