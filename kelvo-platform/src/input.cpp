#include "kelvo/platform/input.h"
#include "kelvo/platform/key_synthesiser.h"

namespace kelvo::platform {

void SynthesisedKeyInput::post_paste_chord() { synthesiser_->post_paste_chord(); }

void RecordingKeyInput::post_paste_chord() {
  std::lock_guard lock(mutex_);
  posted_.push_back({"paste_chord"});
}

void RecordingKeyInput::post_key_chord_to_pid(pid_t pid, std::uint16_t key_code,
                                              std::uint64_t flags) {
  std::lock_guard lock(mutex_);
  posted_.push_back({"key_down", pid, key_code, flags});
  posted_.push_back({"key_up", pid, key_code, flags});
}

std::vector<RecordingKeyInput::Posted> RecordingKeyInput::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void disable_press_and_hold() {}

void FakeHaptics::perform_alignment_haptic() {
  std::lock_guard lock(mutex_);
  ++count_;
}

int FakeHaptics::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace kelvo::platform
