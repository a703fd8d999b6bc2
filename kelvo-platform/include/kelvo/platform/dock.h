#pragma once
// Whether the application shows a Dock icon. Linux has neither a Dock nor a
// Dock image, so the one backend keeps the policy and what was asked of it in
// memory.

#include <cstddef>
#include <mutex>

namespace kelvo::platform {

enum class ActivationPolicy { Regular = 0, Accessory = 1 };

class Dock {
 public:
  virtual ~Dock() = default;
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  virtual void set_dock_icon_image() = 0;
  // Brings the application to the front, ignoring other applications.
  virtual void activate_app() = 0;
};

class InMemoryDock final : public Dock {
 public:
  void set_activation_policy(ActivationPolicy policy) override;
  void set_dock_icon_image() override;
  void activate_app() override;

  ActivationPolicy policy() const;
  std::size_t icon_images_set() const;
  std::size_t activations() const;

 private:
  mutable std::mutex mutex_;
  ActivationPolicy policy_ = ActivationPolicy::Accessory;
  std::size_t icon_images_ = 0;
  std::size_t activations_ = 0;
};

}  // namespace kelvo::platform
