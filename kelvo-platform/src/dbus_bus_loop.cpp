/*
 * Opens a bus connection and runs the thread that serves it. The thread alternates between
 * dispatching under the mutex and sleeping in poll without it, and runs deferred tasks in between
 * with the mutex free. An eventfd polled beside the bus socket ends the sleep when another thread
 * has used the connection or the loop must stop.
 */
#include "dbus_bus_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

#include "kelvo/base/log.h"

namespace kelvo::platform {

PlatformError dbus_os_error(const std::string& what, int negative_errno) {
  return PlatformError::os_api(what + ": " + std::strerror(-negative_errno));
}

namespace {

// The address and client mode must be set before the start, and the first failure skips the rest.
// A failed step can leave a bus object behind, which serve releases.
int open_bus_at(sd_bus** bus, const std::string& address) {
  int opened = sd_bus_new(bus);
  if (opened >= 0) opened = sd_bus_set_address(*bus, address.c_str());
  if (opened >= 0) opened = sd_bus_set_bus_client(*bus, 1);
  if (opened >= 0) opened = sd_bus_start(*bus);
  return opened;
}

}  // namespace

kelvo::Expected<std::unique_ptr<DbusBusLoop>, PlatformError> DbusBusLoop::connect(
    const std::string& address) {
  sd_bus* bus = nullptr;
  const int opened = open_bus_at(&bus, address);
  return serve(bus, opened, "session");
}

kelvo::Expected<std::unique_ptr<DbusBusLoop>, PlatformError> DbusBusLoop::connect_system(
    const std::string& address) {
  sd_bus* bus = nullptr;
  const int opened = address.empty() ? sd_bus_open_system(&bus) : open_bus_at(&bus, address);
  return serve(bus, opened, "system");
}

// Takes over the bus whatever the value of opened, and releases it on both failure paths;
// sd_bus_unref accepts null.
kelvo::Expected<std::unique_ptr<DbusBusLoop>, PlatformError> DbusBusLoop::serve(
    sd_bus* bus, int opened, const std::string& which) {
  if (opened < 0) {
    sd_bus_unref(bus);
    return kelvo::Unexpected(dbus_os_error("cannot connect to the " + which + " bus", opened));
  }
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    sd_bus_flush_close_unref(bus);
    return kelvo::Unexpected(dbus_os_error("cannot create the bus thread's wake-up", -errno));
  }
  return std::unique_ptr<DbusBusLoop>(new DbusBusLoop(bus, wake_fd));
}

DbusBusLoop::DbusBusLoop(sd_bus* bus, int wake_fd) : bus_(bus), wake_fd_(wake_fd) {}

DbusBusLoop::~DbusBusLoop() {
  // The flag goes up before the wake so the woken thread sees it, and the join comes before the
  // bus and eventfd it uses are closed.
  stop_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  sd_bus_flush_close_unref(bus_);
  ::close(wake_fd_);
}

void DbusBusLoop::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void DbusBusLoop::wake() {
  // Wakes add up in the eventfd's counter, so one sent before the thread reaches poll still ends
  // that poll.
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
}

void DbusBusLoop::run() {
  while (!stop_) {
    pollfd fds[2] = {{-1, 0, 0}, {wake_fd_, POLLIN, 0}};
    int timeout_ms = -1;
    std::vector<std::function<void()>> deferred;
    {
      std::lock_guard lock(mutex_);
      int processed = 0;
      // Drained until nothing is left, because messages already queued inside sd-bus would not
      // make the socket readable again.
      while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
      }
      if (processed < 0) {
        kelvo::log_warn("platform", "[dbus] the bus connection ended: " +
                                        std::string(std::strerror(-processed)));
        return;
      }
      fds[0].fd = sd_bus_get_fd(bus_);
      fds[0].events = static_cast<short>(sd_bus_get_events(bus_));
      std::uint64_t until = 0;
      if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t now_us = now.tv_sec * 1'000'000ull + now.tv_nsec / 1000;
        // The deadline is absolute, in monotonic microseconds. Rounding up avoids waking too early
        // and spinning: 1500 us left gives 2499 / 1000 = 2 ms.
        timeout_ms = until <= now_us ? 0 : static_cast<int>((until - now_us + 999) / 1000);
      }
      deferred.swap(deferred_);
    }
    if (!deferred.empty()) {
      for (auto& task : deferred) task();
      continue;  // the tasks may have used the connection
    }
    ::poll(fds, 2, timeout_ms);
    std::uint64_t drained = 0;
    // Resets the counter; the eventfd is non-blocking, so this returns at once when the bus or the
    // timeout ended the poll.
    [[maybe_unused]] auto read = ::read(wake_fd_, &drained, sizeof drained);
  }
}

}  // namespace kelvo::platform
