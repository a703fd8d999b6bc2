// The root's PropertyNotify events on a connection that does nothing else:
// the thread sleeps in poll() on the connection and on a stop signal, and
// reads _NET_ACTIVE_WINDOW and the window's process only when the manager
// changes it.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "kelvo/platform/active_window_tracker.h"
#include "x11_client_pid.h"

namespace kelvo::platform {
namespace {

constexpr auto kReconnectPause = std::chrono::seconds(1);

class X11ActiveWindowTracker final : public ActiveWindowTracker {
 public:
  explicit X11ActiveWindowTracker(std::string display)
      : display_(std::move(display)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    if (!display_.empty() && stop_ >= 0) thread_ = std::thread([this] { follow(); });
  }
  ~X11ActiveWindowTracker() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (stop_ >= 0) ::close(stop_);
  }
  X11ActiveWindowTracker(const X11ActiveWindowTracker&) = delete;
  X11ActiveWindowTracker& operator=(const X11ActiveWindowTracker&) = delete;

  std::optional<std::int32_t> active_pid() const override {
    std::lock_guard lock(mutex_);
    return pid_;
  }

  void set_listener(Listener listener) override {
    std::lock_guard lock(mutex_);
    listener_ = std::make_shared<Listener>(std::move(listener));
  }

 private:
  void follow() {
    while (!follow_connection()) {
      publish(std::nullopt);
      if (wait_for_stop(kReconnectPause)) return;
    }
  }

  // Returns when the server goes away (false) or the tracker stops (true).
  bool follow_connection() {
    int screen_number = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display_.c_str(), &screen_number), xcb_disconnect);
    if (xcb_connection_has_error(connection.get())) return false;
    xcb_ewmh_connection_t ewmh{};
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection.get(), &ewmh);
    if (!cookies || !xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr)) return false;
    std::unique_ptr<xcb_ewmh_connection_t, decltype(&xcb_ewmh_connection_wipe)> wiped(
        &ewmh, xcb_ewmh_connection_wipe);
    const xcb_window_t root = ewmh.screens[screen_number]->root;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection.get(), root, XCB_CW_EVENT_MASK, &mask);
    // Read after the mask is set, so a change in between is not missed.
    publish(active_process(connection.get(), ewmh, screen_number));
    pollfd waits[] = {{xcb_get_file_descriptor(connection.get()), POLLIN, 0}, {stop_, POLLIN, 0}};
    while (!xcb_connection_has_error(connection.get())) {
      bool changed = false;
      while (auto* event = xcb_poll_for_event(connection.get())) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == ewmh._NET_ACTIVE_WINDOW)
          changed = true;
        std::free(event);
      }
      if (changed) {
        publish(active_process(connection.get(), ewmh, screen_number));
        // Waiting for those replies may have queued the next change: the
        // socket would not wake the poll for it.
        continue;
      }
      if (::poll(waits, 2, -1) < 0 && errno != EINTR) return false;
      if (waits[1].revents != 0) return true;
    }
    return false;
  }

  static std::optional<std::int32_t> active_process(xcb_connection_t* connection,
                                                    xcb_ewmh_connection_t& ewmh,
                                                    int screen_number) {
    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(&ewmh, xcb_ewmh_get_active_window(&ewmh, screen_number),
                                          &active, nullptr) ||
        active == XCB_NONE)
      return std::nullopt;
    std::uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, active), &pid, nullptr) &&
        pid > 0)
      return static_cast<std::int32_t>(pid);
    const std::int32_t recorded = x11_client_pid(connection, active);
    if (recorded <= 0) return std::nullopt;
    return recorded;
  }

  void publish(std::optional<std::int32_t> pid) {
    std::shared_ptr<Listener> listener;
    {
      std::lock_guard lock(mutex_);
      if (pid == pid_) return;
      pid_ = pid;
      listener = listener_;
    }
    // Outside the lock: the listener may ask for the pid again.
    if (listener && *listener) (*listener)(pid);
  }

  // True when the tracker stops within `pause`.
  bool wait_for_stop(std::chrono::milliseconds pause) const {
    pollfd stop{stop_, POLLIN, 0};
    return ::poll(&stop, 1, static_cast<int>(pause.count())) != 0;
  }

  const std::string display_;
  const int stop_;
  mutable std::mutex mutex_;
  std::optional<std::int32_t> pid_;
  std::shared_ptr<Listener> listener_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<ActiveWindowTracker> make_x11_active_window_tracker(std::string display) {
  return std::make_shared<X11ActiveWindowTracker>(std::move(display));
}

}  // namespace kelvo::platform
