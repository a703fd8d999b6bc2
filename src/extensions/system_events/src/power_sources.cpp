/*
 * Turns the kernel's small text files into a lid state and a power snapshot. Each reading lists
 * the entries under a root in path order, reads single attributes from them and treats an
 * unreadable attribute as absent. Nothing is kept between calls, so noticing a change is left to
 * the caller.
 */
#include "power_sources.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "kelvo/base/small_file.h"

namespace kelvo::system_events {

namespace {

// Kernel attribute files are one short line; anything longer is not one.
constexpr std::size_t kAttributeLimit = 4096;

// Trailing newlines, blanks and tabs are cut so that callers can compare the whole value, as with
// "Battery". An empty file gives an empty string, not none.
std::optional<std::string> read_attribute(const std::filesystem::path& file) {
  SmallFileLimits limits;
  limits.max_bytes = kAttributeLimit;
  auto text = read_small_file(file, limits);
  if (!text) return std::nullopt;
  std::string value = std::move(*text);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
    value.pop_back();
  return value;
}

std::optional<std::int64_t> read_integer(const std::filesystem::path& file) {
  auto text = read_attribute(file);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // The whole text must be the number: "87" reads as 87, while "87%" or a value too large for 64
  // bits gives none.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Directory order is unspecified, so sorting makes "first" and "last" entry stable between polls.
// A root that cannot be opened sets error and gives an empty list.
std::vector<std::filesystem::path> sorted_entries(const std::filesystem::path& root,
                                                  std::error_code& error) {
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end;
       it.increment(error))
    entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::optional<std::uint8_t> battery_reading(const std::filesystem::path& supply) {
  for (const char* unit : {"energy", "charge"}) {
    const std::string prefix(unit);
    auto now = read_integer(supply / (prefix + "_now"));
    auto full = read_integer(supply / (prefix + "_full"));
    // Both values must come from the same unit. The first complete pair decides, even if
    // battery_percent then gives none for it.
    if (now && full) return battery_percent(*now, *full);
  }
  if (auto capacity = read_integer(supply / "capacity")) return battery_percent(*capacity, 100);
  return std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> battery_percent(std::int64_t current, std::int64_t maximum) {
  if (maximum <= 0) return std::nullopt;
  // Dividing as doubles keeps the fraction: 2 of 3 gives 66.67, which rounds to 67, and 1 of 200
  // gives 0.5, which rounds to 1.
  const double ratio = static_cast<double>(current) / static_cast<double>(maximum) * 100.0;
  const double rounded = std::round(ratio);  // half away from zero
  // Clamping comes before the cast, since converting a double that does not fit the integer type
  // is undefined.
  if (std::isnan(rounded) || rounded <= 0) return std::uint8_t{0};
  if (rounded >= 100) return std::uint8_t{100};
  return static_cast<std::uint8_t>(rounded);
}

std::optional<bool> read_lid_closed(const std::filesystem::path& lid_root) {
  std::error_code error;
  // The error is not looked at: a machine without a lid directory gives no entries and so none.
  // The first lid in a recognised state decides.
  for (const auto& lid : sorted_entries(lid_root, error)) {
    auto state = read_attribute(lid / "state");
    if (!state) continue;
    // "state:      open"
    if (state->find("closed") != std::string::npos) return true;
    if (state->find("open") != std::string::npos) return false;
  }
  return std::nullopt;
}

std::optional<PowerSnapshot> read_power_snapshot(const std::filesystem::path& supply_root) {
  std::error_code error;
  auto supplies = sorted_entries(supply_root, error);
  if (error) return std::nullopt;
  PowerSnapshot snapshot;
  bool battery = false;
  bool mains_online = false;
  for (const auto& supply : supplies) {
    auto type = read_attribute(supply / "type");
    if (!type) continue;
    if (*type == "Battery") {
      battery = true;
      // A battery without a reading leaves the percent of an earlier one in place.
      if (auto percent = battery_reading(supply)) snapshot.percent = percent;
    } else if (*type == "Mains") {
      mains_online = mains_online || read_integer(supply / "online").value_or(0) == 1;
    }
  }
  // With no battery this is false, even when no mains supply is online. An empty but readable root
  // therefore gives a snapshot, not none.
  snapshot.on_battery = battery && !mains_online;
  return snapshot;
}

}  // namespace kelvo::system_events
