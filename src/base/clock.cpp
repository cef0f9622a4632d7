#include "base/clock.h"

#include <chrono>

#include "base/faults.h"

namespace karvelin {

std::int64_t MonotonicMilliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + faults::ClockShift();
}

}  // namespace karvelin
