#pragma once
// Colours as "#ff8000", "rgb(255, 128, 0)" or "hsl(30, 100%, 50%)", optionally
// converted "to", "in" or "as" hex, rgb or hsl.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/calculator/calc_result.h"

namespace kelvo::calculator::colors {

struct Color {
  std::uint8_t red = 0, green = 0, blue = 0;
};

// In the order of the supporting line.
enum class ColorFormat { Hex, Rgb, Hsl };

std::optional<CalcResult> evaluate_color(std::string_view query);
std::optional<std::pair<Color, ColorFormat>> parse_color(std::string_view text);
// Hue in degrees, saturation and lightness as fractions 0 to 1.
Color hsl_to_rgb(double hue, double saturation, double lightness);
std::string render(Color color, ColorFormat format);

}  // namespace kelvo::calculator::colors
