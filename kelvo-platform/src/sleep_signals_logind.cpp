// logind tells every client of the system bus PrepareForSleep(true) before a
// sleep and PrepareForSleep(false) after it; a "delay" inhibitor makes it wait
// (up to its InhibitDelayMaxSec) until the descriptor is closed.

#include <fcntl.h>
#include <unistd.h>

#include "dbus_bus_loop.h"
#include "kelvo/base/log.h"
#include "kelvo/platform/sleep_signals.h"

namespace kelvo::platform {

namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSleepLogSource = "platform";

class LogindSleepSignals final : public SleepSignals {
 public:
  explicit LogindSleepSignals(std::string address) : address_(std::move(address)) {}

  ~LogindSleepSignals() override {
    if (!loop_) return;
    loop_->with([this](sd_bus*) {
      signal_slot_ = sd_bus_slot_unref(signal_slot_);
      inhibit_slot_ = sd_bus_slot_unref(inhibit_slot_);
      return 0;
    });
    loop_.reset();
    release_delay();
  }

  kelvo::Expected<void, PlatformError> start(Listener listener) override {
    if (loop_) return kelvo::Unexpected(PlatformError::invalid_input("already started"));
    auto loop = DbusBusLoop::connect_system(address_);
    if (!loop) return kelvo::Unexpected(std::move(loop).error());
    listener_ = std::move(listener);
    const int matched = (*loop)->with([this](sd_bus* bus) {
      // Only logind's own signal counts: the daemon routes by owner.
      const int r = sd_bus_match_signal(bus, &signal_slot_, kLogindName, kLogindPath,
                                        kManagerInterface, "PrepareForSleep", on_prepare, this);
      if (r >= 0) take_delay(bus);
      return r;
    });
    if (matched < 0)
      return kelvo::Unexpected(dbus_os_error("cannot follow logind's sleep signal", matched));
    loop_ = std::move(*loop);
    loop_->start();
    return {};
  }

 private:
  static int on_prepare(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int sleeping = 0;
    if (sd_bus_message_read(m, "b", &sleeping) < 0) return 0;
    auto* self = static_cast<LogindSleepSignals*>(userdata);
    if (sleeping) {
      if (self->listener_.sleeping) self->listener_.sleeping();
      self->release_delay();
    } else {
      if (self->listener_.woken) self->listener_.woken();
      self->take_delay(sd_bus_message_get_bus(m));
    }
    return 0;
  }

  // Asked without waiting: a logind that never answers holds up nothing.
  void take_delay(sd_bus* bus) {
    if (delay_fd_ >= 0 || inhibit_slot_) return;
    const int asked = sd_bus_call_method_async(
        bus, &inhibit_slot_, kLogindName, kLogindPath, kManagerInterface, "Inhibit", on_inhibited,
        this, "ssss", "sleep", "Kelvo", "Telling extensions of the sleep", "delay");
    if (asked < 0)
      log_warn(kSleepLogSource, "[system_events/linux] cannot ask for a sleep delay: " +
                                    dbus_os_error("Inhibit(sleep)", asked).message());
  }

  static int on_inhibited(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LogindSleepSignals*>(userdata);
    self->inhibit_slot_ = sd_bus_slot_unref(self->inhibit_slot_);
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
      log_warn(kSleepLogSource, std::string("[system_events/linux] no sleep delay: ") +
                                    (error->message ? error->message : error->name));
      return 0;
    }
    int borrowed = -1;
    if (sd_bus_message_read(reply, "h", &borrowed) < 0) return 0;
    // The reply closes its own copy when it goes.
    self->delay_fd_ = ::fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
    return 0;
  }

  void release_delay() {
    if (delay_fd_ >= 0) ::close(delay_fd_);
    delay_fd_ = -1;
  }

  std::string address_;
  Listener listener_;
  std::unique_ptr<DbusBusLoop> loop_;
  // Touched on the loop's thread only (and before it starts, after it ends).
  sd_bus_slot* signal_slot_ = nullptr;
  sd_bus_slot* inhibit_slot_ = nullptr;
  int delay_fd_ = -1;
};

}  // namespace

std::shared_ptr<SleepSignals> make_logind_sleep_signals(std::string system_bus) {
  return std::make_shared<LogindSleepSignals>(std::move(system_bus));
}

}  // namespace kelvo::platform
