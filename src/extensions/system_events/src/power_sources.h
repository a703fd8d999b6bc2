#pragma once
// Readings of the lid and the power supplies from the kernel's files:
// /proc/acpi/button/lid/*/state and /sys/class/power_supply/*. The roots
// are arguments, so fixture trees stand in for the machine's.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kelvo::system_events {

inline const std::filesystem::path kLidRoot = "/proc/acpi/button/lid";
inline const std::filesystem::path kPowerSupplyRoot = "/sys/class/power_supply";

struct PowerSnapshot {
  std::optional<std::uint8_t> percent;
  bool on_battery = false;
  bool operator==(const PowerSnapshot&) const = default;
};

// current / maximum in percent, rounded half away from zero and clamped to
// 0..100; none when the maximum is not above 0.
std::optional<std::uint8_t> battery_percent(std::int64_t current, std::int64_t maximum);

// True when closed; none when no lid reports a state it names.
std::optional<bool> read_lid_closed(const std::filesystem::path& lid_root);

// None when the supplies cannot be listed at all. The batteries' charge
// (energy, else charge, else capacity; the last battery by name wins), and
// on battery when a battery exists and no mains supply is online.
std::optional<PowerSnapshot> read_power_snapshot(const std::filesystem::path& supply_root);

}  // namespace kelvo::system_events
