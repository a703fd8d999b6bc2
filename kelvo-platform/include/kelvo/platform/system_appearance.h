#pragma once
// Whether the desktop shows its light or dark look, and when that changes.
// The desktop portal's source comes with the session bus; until then the
// program and tests use the in-memory source, which tests switch.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvo::platform {

class SystemAppearanceSource {
 public:
  virtual ~SystemAppearanceSource() = default;
  // None when the desktop gives no usable answer.
  virtual std::optional<bool> dark() const = 0;
  // Called after every switch; dropping the handle unregisters.
  virtual std::shared_ptr<void> on_change(std::function<void()> listener) = 0;
};

class FakeSystemAppearance final : public SystemAppearanceSource {
 public:
  std::optional<bool> dark() const override;
  std::shared_ptr<void> on_change(std::function<void()> listener) override;
  // Sets the look and tells the listeners.
  void switch_to(std::optional<bool> dark);

 private:
  struct Listeners {
    std::mutex mutex;
    int next_id = 0;
    std::map<int, std::shared_ptr<std::function<void()>>> by_id;
  };
  mutable std::mutex mutex_;
  std::optional<bool> dark_ = false;
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

}  // namespace kelvo::platform
