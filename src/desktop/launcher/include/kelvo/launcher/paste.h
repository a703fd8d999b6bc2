#pragma once
// Pastes into the program the user came from: the launcher page calls it
// right after it has put text on the clipboard and hidden the panel. It
// waits 50 ms, then posts Command+V to the frontmost process, or to the
// focused program when that is this one or unknown. It never fails and
// does not ask for accessibility trust before posting.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>

namespace kelvo::platform {
class KeyInput;
class Workspace;
}  // namespace kelvo::platform

namespace kelvo::launcher {

inline constexpr std::chrono::milliseconds kPasteDelay{50};

class Paste {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  // `self_pid` 0: this process.
  Paste(std::shared_ptr<platform::KeyInput> input, std::shared_ptr<platform::Workspace> workspace,
        Sleep sleep, pid_t self_pid = 0);

  void simulate_paste();

 private:
  std::shared_ptr<platform::KeyInput> input_;
  std::shared_ptr<platform::Workspace> workspace_;
  Sleep sleep_;
  pid_t self_pid_;
};

}  // namespace kelvo::launcher
