#pragma once
// One pixel of the screen, picked by the user: the pointer and keyboard are
// grabbed on the root window until a click takes the pixel under the pointer
// or Escape gives up. Components are the pixel's through the visual's masks,
// 0 to 1, read as sRGB. The grabs end with the pick, also with a pick that
// is cancelled because nobody waits for it any more.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/base/expected.h"

namespace kelvo::platform {

struct SampledColor {
  double red = 0;
  double green = 0;
  double blue = 0;
};

// A colour, none when the user gave up, or why the picker could not be shown.
using SampleOutcome = Expected<std::optional<SampledColor>, std::string>;

class ColorSampler {
 public:
  virtual ~ColorSampler() = default;
  // Calls `done` exactly once, from a thread of the sampler's own.
  virtual void show(std::function<void(SampleOutcome)> done) = 0;
  // Ends the pick on screen, if any: its grabs go and it answers none. From
  // any thread.
  virtual void cancel() = 0;
};

// Samples on `display`; with an empty name every show fails.
std::shared_ptr<ColorSampler> make_x11_color_sampler(std::string display);

}  // namespace kelvo::platform
