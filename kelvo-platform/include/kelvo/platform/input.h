#pragma once
// Key chords to other programs, the accessibility trust, the press-and-hold
// picker and the trackpad's haptic tick. The input backends post through
// XTEST or record what they are asked to post. X11 asks no permission to
// read or drive other programs: every client of the display may, so this
// program is trusted exactly while the display answers, and there is no
// settings pane to open. Press-and-hold has nothing to turn off, and the
// haptic does nothing (its fake counts).

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvo::platform {

inline constexpr std::uint16_t kKeyC = 8;
inline constexpr std::uint16_t kKeyV = 9;
inline constexpr std::uint64_t kCommandFlag = 0x100000;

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

// Whether $DISPLAY answers; never prompts.
bool is_accessibility_trusted();
// Whether `display` answers; false for an empty name.
bool is_accessibility_trusted(const std::string& display);
// Opens nothing: no pane grants this on X11 (logged, so a caller that asked
// the user to look there can be found).
void open_accessibility_prefs();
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
