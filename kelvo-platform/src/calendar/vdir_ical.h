#pragma once
// What the item reader and the recurrence expansion share of libical: an
// owned component, and times read the way calendar tools show them (a
// zoned or UTC time in its zone, a date or a floating time in the local one).

#include <libical/ical.h>

#include <memory>

namespace kelvo::platform::calendar::vdir {

struct ComponentFree {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

double seconds_of(const icaltimetype& time);

// The instant as a time of the same kind as `like`: a local date, a local
// floating time, or a time in like's zone (UTC when it has none).
icaltimetype time_like(double seconds, const icaltimetype& like);

}  // namespace kelvo::platform::calendar::vdir
