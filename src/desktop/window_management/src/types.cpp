/*
 * Converts window ids to text and back, and checks a bounds change before it is sent.
 * format_window_id writes the ids the list gives out and parse_window_id reads them when a window
 * is to be focused or closed, so the two must change together. What cannot be accepted is answered
 * with a validation error that names the offending part.
 */
#include "kelvo/window_management/types.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "kelvo/base/field_writer.h"

namespace kelvo::window_management {

namespace {

// Empty parts are kept: "a::b" gives three parts and an empty text gives one. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> split_at_colons(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) return parts;
    start = colon + 1;
  }
}

// Decimal digits after an optional sign ("-" only where `negative_allowed`), within T.
template <class T>
std::optional<T> parse_decimal(std::string_view text, bool negative_allowed) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (negative_allowed && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Checked after the sign is removed, so a lone sign or a second one, as in "+-5", is refused.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (negative) {
    // A negative number reaches one further than a positive one: for 32 bits, -2147483648 passes
    // while 2147483648 does not.
    if (magnitude > limit + 1) return std::nullopt;
    return static_cast<T>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > limit) return std::nullopt;
  return static_cast<T>(magnitude);
}

// Plain decimal: 0, -2.5, 1e+30 written out; whole values without a fraction.
std::string plain_number(double value) {
  std::ostringstream out;
  // The size limit keeps the cast within the range of long long.
  if (value == std::floor(value) && std::abs(value) < 1e18) {
    out << static_cast<long long>(value);
  } else {
    out.precision(17);
    out << std::fixed << value;
    std::string text = out.str();
    // Fixed notation with a precision of 17 writes a decimal point, so only zeros of the fraction
    // are cut: -2.50000000000000000 becomes -2.5.
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  }
  return out.str();
}

std::optional<AppError> check_extent(const char* name, const std::optional<double>& value) {
  if (!value) return std::nullopt;
  // Tested before the sign, because NaN is not <= 0 and would otherwise pass.
  if (!std::isfinite(*value)) return AppError::validation(std::string(name) + " must be finite");
  if (*value <= 0)
    return AppError::validation(std::string(name) + " must be positive, got " +
                                plain_number(*value));
  return std::nullopt;
}

}  // namespace

KELVO_FIELDS_TO_JSON(WindowBounds);

KELVO_FIELDS_TO_JSON(AppWindowInfo);

std::string format_window_id(WindowId id) {
  return "macos:" + std::to_string(id.pid) + ":" + std::to_string(id.window);
}

// The pid may be negative here but the window number may not. Parts after the third are ignored.
Expected<WindowId, AppError> parse_window_id(std::string_view id) {
  const auto parts = split_at_colons(id);
  const std::string whole(id);
  if (parts.size() < 3 || parts[0] != "macos")
    return Unexpected(AppError::validation("Invalid macOS window ID: " + whole));
  const auto pid = parse_decimal<std::int32_t>(parts[1], true);
  if (!pid) return Unexpected(AppError::validation("Invalid pid in window ID: " + whole));
  const auto window = parse_decimal<std::uint32_t>(parts[2], false);
  if (!window) return Unexpected(AppError::validation("Invalid wid in window ID: " + whole));
  return WindowId{*pid, *window};
}

// x and y may be zero or negative, since a monitor can lie left of or above the origin.
Expected<void, AppError> validate_bounds_update(const WindowBoundsUpdate& update) {
  if (!update.x && !update.y && !update.width && !update.height)
    return Unexpected(AppError::validation("At least one of x, y, width, height must be set."));
  if (auto refused = check_extent("width", update.width)) return Unexpected(std::move(*refused));
  if (auto refused = check_extent("height", update.height)) return Unexpected(std::move(*refused));
  return {};
}

}  // namespace kelvo::window_management
