// Points where a test build can make the library fail on purpose, to reach the paths that handle
// a machine's faults: no memory for an exit buffer, a failing toolkit call, a log file that cannot
// be opened (and the minute before it is tried again); a listener of a test's own in place of the
// system log; and a clock that a test moves on, to reach what happens after minutes of running. A
// build for installation compiles them to nothing (KARVELIN_FAULT_INJECTION off), so the product
// has no switch of this kind and its system log step takes no path from outside.
#pragma once

#include <cstddef>
#include <cstdint>

namespace karvelin::faults {

// kLogRetryDue is no failure but the clock's jump: the minute after which a log file that failed
// is tried again has passed.
enum class Point : int { kAllocation, kToolkit, kLogOpen, kLogRetryDue, kCount };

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
// Hands the lines the log writer gives the system log, with their priority, to `write` instead
// (which passes them to a listener of the test's own); null gives them to the system log again.
using SystemLogWriter = void (*)(int priority, const char* line, std::size_t length);
void SystemLogBy(SystemLogWriter write);
// What SystemLogBy installed, or null.
SystemLogWriter SystemLogHook();
inline constexpr bool kCompiledIn = true;
#else
inline void FailNth(Point, int) {}
inline void DecideBy(Point, bool (*)()) {}
inline constexpr bool Fail(Point) { return false; }
inline void ShiftClock(std::int64_t) {}
inline constexpr std::int64_t ClockShift() { return 0; }
using SystemLogWriter = void (*)(int priority, const char* line, std::size_t length);
inline void SystemLogBy(SystemLogWriter) {}
inline constexpr SystemLogWriter SystemLogHook() { return nullptr; }
inline constexpr bool kCompiledIn = false;
#endif

}  // namespace karvelin::faults
