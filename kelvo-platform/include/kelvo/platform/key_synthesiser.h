#pragma once
// Synthetic key presses to whatever program has the keyboard focus: the
// BackSpace that erases a typed keyword and the paste chord (Ctrl with the
// key that types "v" in the current keymap). No result: a posted key is not
// acknowledged by anyone.

#include <mutex>
#include <string>
#include <vector>

namespace kelvo::platform {

class KeySynthesiser {
 public:
  virtual ~KeySynthesiser() = default;
  // Whether synthetic keys can be posted on this system.
  virtual bool available() = 0;
  virtual void press_backspace() = 0;
  virtual void post_paste_chord() = 0;
};

// Records "backspace" and "paste_chord" in order.
class RecordingKeySynthesiser final : public KeySynthesiser {
 public:
  bool available() override;
  void press_backspace() override;
  void post_paste_chord() override;

  void set_available(bool available);
  std::vector<std::string> posted() const;

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  std::vector<std::string> posted_;
};

}  // namespace kelvo::platform
