#pragma once
// Work over many notes spread on a few threads: the lookups that read the
// whole table decrypt and compute keys this way.

#include <cstddef>
#include <functional>

namespace kelvo::storage::notes {

// Calls `work(i)` for every i below `count` on up to four threads (one when
// there is little to do); calls for different i must be safe to run at once.
// The first exception is rethrown once every thread has stopped.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace kelvo::storage::notes
