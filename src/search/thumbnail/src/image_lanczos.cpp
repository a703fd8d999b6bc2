// Lanczos resampling, radius 3, one axis at a time. When shrinking, the
// kernel widens with the scale so every source pixel is weighed. Taps past
// an edge are left out and the remaining weights renormalised, so borders
// keep their colour. Colours are weighted by alpha (premultiplied) while
// filtering, so transparent pixels do not bleed dark fringes.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvo/thumbnail/image.h"

namespace kelvo::thumbnail {
namespace {

constexpr double kRadius = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double pi_x = std::numbers::pi * x;
  return std::sin(pi_x) / pi_x;
}

double lanczos3(double x) { return std::abs(x) < kRadius ? sinc(x) * sinc(x / kRadius) : 0.0; }

// The taps of one output position along an axis: the first source index and
// the normalised weights from there.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> taps_for(std::uint32_t source, std::uint32_t target) {
  const double scale = double(source) / target;
  const double widen = std::max(scale, 1.0);
  const double support = kRadius * widen;
  std::vector<Taps> all(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    const double centre = (i + 0.5) * scale;
    const auto first = std::uint32_t(std::max(0.0, std::floor(centre - support + 0.5)));
    const auto end = std::uint32_t(std::min<double>(source, std::floor(centre + support + 0.5)));
    Taps& taps = all[i];
    taps.first = first;
    double sum = 0;
    std::vector<double> raw;
    for (std::uint32_t k = first; k < end; ++k) {
      raw.push_back(lanczos3((k + 0.5 - centre) / widen));
      sum += raw.back();
    }
    for (const double w : raw) taps.weights.push_back(float(sum != 0 ? w / sum : 0));
  }
  return all;
}

std::uint8_t to_byte(float value) { return std::uint8_t(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (width == image.width && height == image.height) return image;
  const auto across = taps_for(image.width, width);
  const auto down = taps_for(image.height, height);

  // Across each source row into `width` premultiplied columns.
  std::vector<float> middle(std::size_t(width) * image.height * 4);
  std::vector<float> row(std::size_t(image.width) * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = &image.rgba[std::size_t(y) * image.width * 4];
    for (std::size_t x = 0; x < image.width; ++x) {
      const float alpha = in[x * 4 + 3] / 255.0f;
      for (int c = 0; c < 3; ++c) row[x * 4 + c] = in[x * 4 + c] * alpha;
      row[x * 4 + 3] = in[x * 4 + 3];
    }
    float* out = &middle[std::size_t(y) * width * 4];
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& taps = across[x];
      float sum[4] = {};
      for (std::size_t k = 0; k < taps.weights.size(); ++k) {
        const float* p = &row[(taps.first + k) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += taps.weights[k] * p[c];
      }
      std::copy_n(sum, 4, out + std::size_t(x) * 4);
    }
  }

  // Down each column, a whole output row at a time, back to straight colour.
  Image result{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  std::vector<float> sum(std::size_t(width) * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const Taps& taps = down[y];
    for (std::size_t k = 0; k < taps.weights.size(); ++k) {
      const float* p = &middle[(taps.first + k) * std::size_t(width) * 4];
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += taps.weights[k] * p[i];
    }
    std::uint8_t* out = &result.rgba[std::size_t(y) * width * 4];
    for (std::size_t x = 0; x < width; ++x) {
      const float alpha = std::clamp(sum[x * 4 + 3], 0.0f, 255.0f);
      out[x * 4 + 3] = to_byte(alpha);
      for (int c = 0; c < 3; ++c)
        out[x * 4 + c] = out[x * 4 + 3] ? to_byte(sum[x * 4 + c] * 255.0f / alpha) : 0;
    }
  }
  return result;
}

Image lanczos_to_fit(const Image& image, std::uint32_t bound) {
  const ImageSize size = fit_size({image.width, image.height}, bound);
  return resize_lanczos3(image, size.width, size.height);
}

}  // namespace kelvo::thumbnail
