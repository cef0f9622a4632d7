// The library's monotonic clock: time that only moves forward, whatever the system's clock is set
// to. A test build can move it on (base/faults.h).
#pragma once

#include <cstdint>

namespace karvelin {

// Milliseconds since a fixed point of the process's life.
std::int64_t MonotonicMilliseconds();

}  // namespace karvelin
