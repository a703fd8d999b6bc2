#pragma once
// Synthetic key presses to whatever program has the keyboard focus: the
// BackSpace that erases a typed keyword, the paste chord (Ctrl with the key
// that types "v" in the current keymap) and keys named by their keysym (the
// media keys). No result: a posted key is not acknowledged by anyone.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

class KeySynthesiser {
 public:
  virtual ~KeySynthesiser() = default;
  // Whether synthetic keys can be posted on this system.
  virtual bool available() = 0;
  virtual void press_backspace() = 0;
  virtual void post_paste_chord() = 0;
  // One press and release of the key that has `keysym` (an X keysym name such
  // as "XF86AudioPlay") in the keymap; false when none was posted: no
  // display, no synthetic input, or no key for it. A synthesiser without
  // named keys posts none.
  virtual bool press_keysym(std::string_view keysym) {
    (void)keysym;
    return false;
  }
};

// Records "backspace", "paste_chord" and "keysym:<name>" in order.
class RecordingKeySynthesiser final : public KeySynthesiser {
 public:
  bool available() override;
  void press_backspace() override;
  void post_paste_chord() override;
  bool press_keysym(std::string_view keysym) override;

  void set_available(bool available);
  std::vector<std::string> posted() const;

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  std::vector<std::string> posted_;
};

}  // namespace kelvo::platform
