#include <map>
#include <mutex>

#include "kelvo/platform/power_backend.h"
#include "kelvo/platform/process.h"

namespace kelvo::platform {
namespace {

// Each assertion is a "systemd-inhibit" child that holds the idle and sleep
// inhibitor lock for as long as it lives; ending the assertion ends it.
class LinuxPowerBackend final : public PowerBackend {
 public:
  kelvo::Expected<PowerAssertionId, kelvo::AppError> begin_keep_awake(
      const std::string& reason) override {
    auto spec =
        ProcessSpec::of("systemd-inhibit", {"--what=idle:sleep", "--who=Kelvo", "--why=" + reason,
                                            "--mode=block", "sleep", "infinity"});
    spec.own_process_group = true;  // so that dropping it ends "sleep" too
    auto child = spawn(spec);
    if (!child)
      return kelvo::Unexpected(
          kelvo::AppError::power("cannot keep the system awake: " + child.error().message()));
    // systemd-inhibit ends at once when logind refuses the lock.
    if (auto ended = child->try_wait()) {
      return kelvo::Unexpected(kelvo::AppError::power("the system refused to stay awake"));
    }
    std::lock_guard lock(mutex_);
    auto id = next_id_++;
    children_.emplace(id, std::move(child).value());
    return id;
  }

  bool end_keep_awake(PowerAssertionId id) override {
    std::lock_guard lock(mutex_);
    return children_.erase(id) > 0;  // dropping the child kills it
  }

 private:
  std::mutex mutex_;
  PowerAssertionId next_id_ = 1;
  std::map<PowerAssertionId, ChildProcess> children_;
};

}  // namespace

std::shared_ptr<PowerBackend> make_linux_power_backend() {
  return std::make_shared<LinuxPowerBackend>();
}

}  // namespace kelvo::platform
