#pragma once
// A clock time as typed: "5pm", "11:30pm", "17:30", "12am".

#include <optional>
#include <string_view>

namespace kelvo::calculator::calendar {

struct ClockTime {
  unsigned hour;  // 0 to 23
  unsigned minute;
};

// The hour and the optional minutes and "am"/"pm" marker of a match. A bare
// hour is no clock time ("12 - 3", "5 london"); so is an hour above 12 with a
// marker, or one out of the day.
std::optional<ClockTime> read_clock(std::string_view hour, std::optional<std::string_view> minute,
                                    std::optional<std::string_view> marker);

}  // namespace kelvo::calculator::calendar
