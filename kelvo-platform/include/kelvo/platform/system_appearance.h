#pragma once
// Whether the desktop shows its light or dark look, and when that changes:
// from the desktop portal on the session bus, or the in-memory source tests
// switch.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

class SystemAppearanceSource {
 public:
  virtual ~SystemAppearanceSource() = default;
  // None when the desktop gives no usable answer.
  virtual std::optional<bool> dark() const = 0;
  // Called after every switch; dropping the handle unregisters.
  virtual std::shared_ptr<void> on_change(std::function<void()> listener) = 0;
};

// The portal's "org.freedesktop.appearance" "color-scheme": 1 is dark, 0 (no
// preference) and 2 light; no portal or another value gives no answer. Its
// SettingChanged signal tells the listeners, on the bus's own thread. Fails
// (OsApi) when the bus at `bus_address` cannot be reached.
kelvo::Expected<std::shared_ptr<SystemAppearanceSource>, PlatformError>
make_portal_system_appearance(const std::string& bus_address);

// The program's source: the portal's on the bus at `bus_address`; with no
// address or no bus, one that never answers (and so gives the dark look).
std::shared_ptr<SystemAppearanceSource> make_system_appearance(const std::string& bus_address);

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
