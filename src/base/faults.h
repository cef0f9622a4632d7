// Points where a test build can make the library fail on purpose, to reach the paths that handle
// a machine's faults: no memory for an exit buffer, a failing toolkit call, a log file that cannot
// be opened; and a clock that a test moves on, to reach what happens after minutes of running. A
// build for installation compiles them to nothing (KARVELIN_FAULT_INJECTION off), so
// the product has no switch of this kind.
#pragma once

#include <cstdint>

namespace karvelin::faults {

enum class Point : int { kAllocation, kToolkit, kLogOpen, kCount };

#if defined(KARVELIN_FAULT_INJECTION)
// Makes the `nth` next call at `point` fail (1: the very next one); 0 turns the point off.
void FailNth(Point point, int nth);
// Lets a test of its own decide too: every call at `point` that FailNth does not fail asks
// `decide`, and fails when it answers true. Null stops asking.
void DecideBy(Point point, bool (*decide)());
// Counts one call at `point`; true when this call must fail.
bool Fail(Point point);
// Moves the library's monotonic clock (base/clock.h) on by `milliseconds`, for good.
void ShiftClock(std::int64_t milliseconds);
// How far the clock has been moved on.
std::int64_t ClockShift();
inline constexpr bool kCompiledIn = true;
#else
inline void FailNth(Point, int) {}
inline void DecideBy(Point, bool (*)()) {}
inline constexpr bool Fail(Point) { return false; }
inline void ShiftClock(std::int64_t) {}
inline constexpr std::int64_t ClockShift() { return 0; }
inline constexpr bool kCompiledIn = false;
#endif

}  // namespace karvelin::faults
