#pragma once
// A system-wide watch on the key presses the user makes in other programs.
// A backend classifies each key press as it arrives (a reset key, a delete
// key, or a key that types text) and hands it to `dispatch_key`, which asks
// `should_monitor` at that moment: a key that arrives while the watcher is
// inactive, for instance while our own synthetic keys are being posted,
// only resets. X11 has no secure input: the watch sees password fields too.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

struct KeyMonitorCallbacks {
  std::function<bool()> should_monitor;
  std::function<void(char32_t)> on_char;
  std::function<void()> on_reset;
  std::function<void()> on_delete;
};

struct ClassifiedKey {
  enum class Kind { Reset, Delete, Text };
  Kind kind = Kind::Text;
  std::string text;  // UTF-8, for Text only

  static ClassifiedKey reset() { return {Kind::Reset, {}}; }
  static ClassifiedKey erase() { return {Kind::Delete, {}}; }
  static ClassifiedKey typed(std::string text) { return {Kind::Text, std::move(text)}; }
};

// Inactive: reset. Reset and delete keys call their callback. Text: every
// character that is not a control character, lower-cased (a mapping may
// give several), goes to `on_char`; text that is not UTF-8 gives nothing.
void dispatch_key(const KeyMonitorCallbacks& callbacks, const ClassifiedKey& key);

class GlobalKeyMonitor {
 public:
  virtual ~GlobalKeyMonitor() = default;
  // Whether this system lets us watch keys at all.
  virtual bool available() = 0;
  // Installs the watch; it stays for the monitor's life. The callbacks may
  // run on a thread of the backend's own.
  virtual Expected<void, PlatformError> start(KeyMonitorCallbacks callbacks) = 0;
};

// Keys that tests press; it can be made unavailable or to fail its start.
class MemoryKeyMonitor final : public GlobalKeyMonitor {
 public:
  bool available() override;
  Expected<void, PlatformError> start(KeyMonitorCallbacks callbacks) override;

  void set_available(bool available);
  void set_start_fails(bool fails);
  int start_count() const;
  // Delivered on the caller's thread; nothing before a successful start.
  void press(const ClassifiedKey& key);
  void type(std::string_view text);  // one Text key per UTF-8 character

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  bool start_fails_ = false;
  int start_count_ = 0;
  bool started_ = false;
  KeyMonitorCallbacks callbacks_;
};

}  // namespace kelvo::platform
