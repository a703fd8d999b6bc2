/*
 * Recognises a colour in hex, rgb or hsl notation and writes it in another. Input of every
 * notation is first reduced to three 8-bit channels, and render works from those alone, so an hsl
 * input shown again as hsl has been through that rounding. The query's optional conversion ending
 * is split off before the colour is parsed, and text that is no colour passes down the chain.
 */
#include "colors.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "evaluator_chain.h"
#include "kelvo/base/ascii.h"
#include "kelvo/base/regex.h"
#include "parse_number.h"
#include "text.h"

namespace kelvo::calculator::colors {
namespace {

struct Patterns {
  // The first group takes any text, so "255 to hex" matches here too; parse_color then refuses
  // "255" and the number-base evaluator gets its turn.
  Regex conversion{R"((?i)^(.+?)\s+(?:to|in|as)\s+(hex|rgb|hsl)$)"};
  Regex hex{R"(^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$)"};
  Regex rgb{R"((?i)^rgb\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*\)$)"};
  Regex hsl{
      R"((?i)^hsl\(\s*(\d{1,3}(?:\.\d+)?)\s*,\s*(\d{1,3}(?:\.\d+)?)%\s*,\s*(\d{1,3}(?:\.\d+)?)%\s*\)$)"};
};

const Patterns& patterns() {
  static const Patterns shared;
  return shared;
}

// The supporting line follows this order, minus the format already shown.
constexpr std::array<ColorFormat, 3> kFormats = {ColorFormat::Hex, ColorFormat::Rgb,
                                                 ColorFormat::Hsl};

// Rounds to nearest, so 0.5 gives 127.5 and then 128; the clamp keeps small floating-point
// excesses within the byte.
std::uint8_t channel(double fraction) {
  return static_cast<std::uint8_t>(std::clamp(std::round(fraction * 255), 0.0, 255.0));
}

int rounded(double x) { return static_cast<int>(std::round(x)); }

std::string hsl_text(Color color) {
  const double r = color.red / 255.0, g = color.green / 255.0, b = color.blue / 255.0;
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  const double l = (max + min) / 2;
  double hue = 0, saturation = 0;
  // For greys the largest and smallest channels are equal; skipping them avoids dividing by zero
  // and leaves hue and saturation at 0.
  if (max != min) {
    const double d = max - min;
    saturation = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    // Hue is counted in sixths of a turn, starting from the strongest channel: red at 0, green at
    // 2, blue at 4. For rgb(255, 128, 0) this gives 0.502, shown as 30 degrees.
    if (max == r) {
      hue = std::fmod((g - b) / d, 6.0);
      // fmod keeps the sign of its first argument, so a red with more blue than green lands below
      // 0: rgb(255, 0, 128) gives -0.502, moved to 5.498, or 330 degrees.
      if (hue < 0) hue += 6;
    } else if (max == g) {
      hue = (b - r) / d + 2;
    } else {
      hue = (r - g) / d + 4;
    }
  }
  // A hue just below a full turn rounds up to it; the circle starts again at 0.
  const int degrees = rounded(hue * 60) % 360;
  return "hsl(" + std::to_string(degrees) + ", " + std::to_string(rounded(saturation * 100)) +
         "%, " + std::to_string(rounded(l * 100)) + "%)";
}

// Three or six hexadecimal digits, as the pattern guarantees.
Color read_hex(std::string_view digits) {
  std::string six;
  if (digits.size() == 3) {
    // Doubles each digit, so "f80" is read as "ff8800".
    for (char c : digits) six += {c, c};
  } else {
    six = digits;
  }
  unsigned v = 0;
  std::from_chars(six.data(), six.data() + six.size(), v, 16);
  return Color{static_cast<std::uint8_t>(v / 65536), static_cast<std::uint8_t>(v / 256 % 256),
               static_cast<std::uint8_t>(v % 256)};
}

class ColorEvaluator final : public AnsweringEvaluator {
  std::optional<CalcResult> answer(std::string_view normalised, const EvalContext&) const override {
    return evaluate_color(normalised);
  }
};

}  // namespace

std::optional<std::pair<Color, ColorFormat>> parse_color(std::string_view text) {
  const Patterns& p = patterns();
  if (const auto m = p.hex.search(text)) return std::pair{read_hex(m->group(1)), ColorFormat::Hex};
  if (const auto m = p.rgb.search(text)) {
    std::array<std::uint8_t, 3> channels{};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto v = evaluators::parse_uint64(m->group(i + 1));
      // The pattern admits up to 999, so the range is checked here; one channel above 255 refuses
      // the whole colour.
      if (!v || *v > 255) return std::nullopt;
      channels[i] = static_cast<std::uint8_t>(*v);
    }
    return std::pair{Color{channels[0], channels[1], channels[2]}, ColorFormat::Rgb};
  }
  if (const auto m = p.hsl.search(text)) {
    const auto h = evaluators::parse_double(m->group(1));
    const auto s = evaluators::parse_double(m->group(2));
    const auto l = evaluators::parse_double(m->group(3));
    // A hue of exactly 360 is refused, while 100% is allowed for the other two.
    if (!h || !s || !l || *h >= 360 || *s > 100 || *l > 100) return std::nullopt;
    return std::pair{hsl_to_rgb(*h, *s / 100, *l / 100), ColorFormat::Hsl};
  }
  return std::nullopt;
}

Color hsl_to_rgb(double hue, double saturation, double lightness) {
  // Spread between strongest and weakest channel; it shrinks to 0 towards black and white.
  const double c = (1 - std::fabs(2 * lightness - 1)) * saturation;
  double sector = std::fmod(hue / 60, 2.0);
  if (sector < 0) sector += 2;
  // Middle channel, rising and falling across each pair of 60-degree sectors. For hsl(30, 100%,
  // 50%) the spread is 1 and this is 0.5.
  const double x = c * (1 - std::fabs(sector - 1));
  double r = 0, g = 0, b = 0;
  if (hue < 60) {
    r = c, g = x;
  } else if (hue < 120) {
    r = x, g = c;
  } else if (hue < 180) {
    g = c, b = x;
  } else if (hue < 240) {
    g = x, b = c;
  } else if (hue < 300) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  // Lifts all three channels equally to reach the wanted lightness. In the same example it is 0,
  // giving rgb(255, 128, 0).
  const double m = lightness - c / 2;
  return Color{channel(r + m), channel(g + m), channel(b + m)};
}

std::string render(Color color, ColorFormat format) {
  char buf[32];
  switch (format) {
    case ColorFormat::Hex:
      std::snprintf(buf, sizeof buf, "#%02X%02X%02X", color.red, color.green, color.blue);
      return buf;
    case ColorFormat::Rgb:
      std::snprintf(buf, sizeof buf, "rgb(%u, %u, %u)", color.red, color.green, color.blue);
      return buf;
    case ColorFormat::Hsl:
      return hsl_text(color);
  }
  return {};
}

std::optional<CalcResult> evaluate_color(std::string_view query) {
  const std::string_view trimmed = text::trim(query);
  std::string_view color_text = trimmed;
  std::optional<ColorFormat> target;
  if (const auto m = patterns().conversion.search(trimmed)) {
    color_text = m->group(1);
    const std::string name = ascii::lower(m->group(2));
    target = name == "hex" ? ColorFormat::Hex : name == "rgb" ? ColorFormat::Rgb : ColorFormat::Hsl;
  }
  const auto parsed = parse_color(color_text);
  if (!parsed) return std::nullopt;
  const auto [color, source] = *parsed;
  // Without a stated target, hex is shown as rgb and the other two as hex. A target equal to the
  // source is honoured, so "#f80 to hex" gives "#FF8800".
  const ColorFormat shown =
      target.value_or(source == ColorFormat::Hex ? ColorFormat::Rgb : ColorFormat::Hex);
  std::string detail;
  for (const ColorFormat other : kFormats) {
    if (other == shown) continue;
    if (!detail.empty()) detail += " \u00B7 ";
    detail += render(color, other);
  }
  return CalcResult{render(color, shown), std::move(detail), CalcKind::Color};
}

}  // namespace kelvo::calculator::colors

namespace kelvo::calculator {
std::unique_ptr<const Evaluator> make_color_evaluator() {
  return std::make_unique<colors::ColorEvaluator>();
}
}  // namespace kelvo::calculator
