#pragma once
// Keep-awake inhibitors: while a handle lives the system does not go idle
// (nor, when asked, blank the display). Linux: logind's Inhibit on the
// system bus, whose descriptor the handle holds; the display through the
// session's org.freedesktop.ScreenSaver when that name has an owner.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/fake_failure.h"

namespace kelvo::platform {

// What a token keeps awake, its defaults applied.
struct PowerOptions {
  bool system = true;
  bool display = false;
  bool disk = false;
  bool operator==(const PowerOptions&) const = default;
};
KELVO_FIELDS(PowerOptions, system, display, disk);

// Owns what was taken; dropping it releases that.
class PowerHandle {
 public:
  virtual ~PowerHandle() = default;
};

class PowerBackend {
 public:
  virtual ~PowerBackend() = default;
  // Takes every inhibitor the options ask for (at least one); when one
  // cannot be taken, those already taken are released and the Power error
  // names the one that failed.
  virtual kelvo::Expected<std::unique_ptr<PowerHandle>, kelvo::AppError> inhibit(
      const std::string& token, const PowerOptions& options, const std::string& reason) = 0;
};

// `system_bus` and `session_bus` are bus addresses; an empty system address
// is the machine's system bus, an empty session address means no session bus.
std::shared_ptr<PowerBackend> make_linux_power_backend(std::string system_bus,
                                                       std::string session_bus);

// Records the inhibitors it takes and which are still held.
class FakePowerBackend final : public PowerBackend, public FakeFailure {
 public:
  struct Taken {
    std::string token;
    std::string what;  // "system", "display" or "disk"
    std::string reason;
  };

  kelvo::Expected<std::unique_ptr<PowerHandle>, kelvo::AppError> inhibit(
      const std::string& token, const PowerOptions& options, const std::string& reason) override;

  std::vector<Taken> taken() const;
  std::vector<Taken> held() const;

 private:
  class Handle;
  mutable std::mutex mutex_;
  std::vector<Taken> taken_;
  std::vector<std::pair<std::size_t, bool>> held_;  // index into taken_, still held
};

}  // namespace kelvo::platform
