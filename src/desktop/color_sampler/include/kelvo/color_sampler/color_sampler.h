#pragma once
// One screen pixel picked by the user, in sRGB. Only one pick is on screen at
// a time: a second one fails at once and the first goes on. Each pick
// answers exactly once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/exported_rules.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/color_sampler.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::color_sampler {

struct PickedColor {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::string hex;  // lowercase "#rrggbb"
  bool operator==(const PickedColor&) const = default;
};
KELVO_FIELDS(PickedColor, r, g, b, hex);
KELVO_FIELD_DOC(PickedColor, hex, "Lowercase `#rrggbb`.");
void to_json(kelvo::Json& out, const PickedColor& color);

// NaN is 0, each component is clamped to 0..1, scaled to 255 and rounded half
// away from zero.
PickedColor to_picked(const platform::SampledColor& color);

using PickOutcome = kelvo::Expected<std::optional<PickedColor>, kelvo::AppError>;

class ColorPicker : public std::enable_shared_from_this<ColorPicker> {
 public:
  explicit ColorPicker(std::shared_ptr<platform::ColorSampler> sampler)
      : sampler_(std::move(sampler)) {}
  // Calls `done` exactly once; from the sampler's thread unless refused at once.
  void pick(std::function<void(PickOutcome)> done);
  // Ends the pick on screen, which answers none; for a caller that no longer waits.
  void cancel() { sampler_->cancel(); }

 private:
  std::shared_ptr<platform::ColorSampler> sampler_;
  std::atomic<bool> on_screen_{false};
};

// Registers ColorPicker over the display named by DISPLAY, and PickedColor.
// A pick still on screen when the application's state goes is cancelled:
// the waiting command holds the picker, so the picker going with the state
// would not end it.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::color_sampler
