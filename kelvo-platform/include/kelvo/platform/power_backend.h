#pragma once
// Keep-awake assertions: while one is held the system does not go idle or to
// sleep. Linux: each assertion is a "systemd-inhibit" child holding an idle
// and sleep inhibitor lock until the assertion is released.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/fake_failure.h"

namespace kelvo::platform {

using PowerAssertionId = std::uint64_t;

class PowerBackend {
 public:
  virtual ~PowerBackend() = default;
  // Fails with a Power error when the system refuses.
  virtual kelvo::Expected<PowerAssertionId, kelvo::AppError> begin_keep_awake(
      const std::string& reason) = 0;
  // False when no such assertion is held.
  virtual bool end_keep_awake(PowerAssertionId id) = 0;
};

std::shared_ptr<PowerBackend> make_linux_power_backend();

class FakePowerBackend final : public PowerBackend, public FakeFailure {
 public:
  kelvo::Expected<PowerAssertionId, kelvo::AppError> begin_keep_awake(
      const std::string& reason) override;
  bool end_keep_awake(PowerAssertionId id) override;

  std::vector<PowerAssertionId> held() const;
  std::vector<std::string> reasons() const;  // of every assertion begun

 private:
  mutable std::mutex mutex_;
  PowerAssertionId next_id_ = 1;
  std::set<PowerAssertionId> held_;
  std::vector<std::string> reasons_;
};

}  // namespace kelvo::platform
