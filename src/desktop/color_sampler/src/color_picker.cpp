#include "kelvo/color_sampler/color_sampler.h"

#include <cmath>
#include <cstdio>

#include "kelvo/base/field_writer.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::color_sampler {

KELVO_FIELDS_TO_JSON(PickedColor);

namespace {

std::uint8_t to_byte(double component) {
  if (std::isnan(component)) component = 0;
  component = std::clamp(component, 0.0, 1.0);
  return static_cast<std::uint8_t>(std::round(component * 255.0));  // half away from zero
}

}  // namespace

PickedColor to_picked(const platform::SampledColor& color) {
  PickedColor picked{to_byte(color.red), to_byte(color.green), to_byte(color.blue), {}};
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02x%02x%02x", picked.r, picked.g, picked.b);
  picked.hex = hex;
  return picked;
}

void ColorPicker::pick(std::function<void(PickOutcome)> done) {
  if (on_screen_.exchange(true)) {
    done(kelvo::Unexpected(AppError::platform("a screen color pick is already in progress")));
    return;
  }
  sampler_->show([self = shared_from_this(), done = std::move(done)](platform::SampleOutcome got) {
    // A new pick may start before this one's answer is read.
    self->on_screen_.store(false);
    if (!got) return done(kelvo::Unexpected(AppError::platform(got.error())));
    if (!*got) return done(std::optional<PickedColor>{});
    done(std::optional<PickedColor>(to_picked(**got)));
  });
}

namespace {

// Held by the application's state alone.
struct PickCancelledOnShutdown {
  std::shared_ptr<ColorPicker> picker;
  ~PickCancelledOnShutdown() { picker->cancel(); }
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto picker =
      std::make_shared<ColorPicker>(platform::make_x11_color_sampler(env.variable("DISPLAY")));
  registry.manage(std::make_shared<PickCancelledOnShutdown>(PickCancelledOnShutdown{picker}));
  registry.manage(std::move(picker));
  if (auto catalogue = registry.try_get<exported_types::TypeCatalogue>())
    catalogue->add<PickedColor>(exported_types::Form::Written, "One sampled screen pixel in sRGB.");
}

}  // namespace kelvo::color_sampler
