#pragma once
// Key chords to other programs, the accessibility trust, the press-and-hold
// picker and the trackpad's haptic tick. No window system of ours takes
// synthetic input here, so the one input backend records what it is asked
// to post; trust is never granted, press-and-hold has nothing to turn off,
// and the haptic does nothing (its fake counts).

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvo::platform {

class Opener;

inline constexpr std::uint16_t kKeyC = 8;
inline constexpr std::uint16_t kKeyV = 9;
inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr char kAccessibilityPaneUrl[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

class KeyInput {
 public:
  virtual ~KeyInput() = default;
  // Command+V to whatever program has the keyboard focus.
  virtual void post_paste_chord() = 0;
  // One key-down and one key-up, both carrying `flags`, to one process.
  virtual void post_key_chord_to_pid(pid_t pid, std::uint16_t key_code, std::uint64_t flags) = 0;
  void post_copy_chord_to_pid(pid_t pid) { post_key_chord_to_pid(pid, kKeyC, kCommandFlag); }
};

class RecordingKeyInput final : public KeyInput {
 public:
  struct Posted {
    std::string kind;  // "paste_chord", "key_down" or "key_up"
    pid_t pid = 0;
    std::uint16_t key_code = 0;
    std::uint64_t flags = 0;
    bool operator==(const Posted&) const = default;
  };

  void post_paste_chord() override;
  void post_key_chord_to_pid(pid_t pid, std::uint16_t key_code, std::uint64_t flags) override;
  std::vector<Posted> posted() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Posted> posted_;
};

class KeySynthesiser;

// The paste chord through a key synthesiser (XTEST on X11). X11 cannot
// address one process, so a chord meant for a pid is not posted.
class SynthesisedKeyInput final : public KeyInput {
 public:
  explicit SynthesisedKeyInput(std::shared_ptr<KeySynthesiser> synthesiser)
      : synthesiser_(std::move(synthesiser)) {}
  void post_paste_chord() override;
  void post_key_chord_to_pid(pid_t, std::uint16_t, std::uint64_t) override {}

 private:
  std::shared_ptr<KeySynthesiser> synthesiser_;
};

bool is_accessibility_trusted();
// Hands the settings pane's URL to the opener; a failure is ignored.
void open_accessibility_prefs(Opener& opener);
void disable_press_and_hold();

class Haptics {
 public:
  virtual ~Haptics() = default;
  virtual void perform_alignment_haptic() = 0;
};

class NoHaptics final : public Haptics {
 public:
  void perform_alignment_haptic() override {}
};

class FakeHaptics final : public Haptics {
 public:
  void perform_alignment_haptic() override;
  int count() const;

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
};

}  // namespace kelvo::platform
