#include "base/faults.h"

#if defined(KARVELIN_FAULT_INJECTION)

#include <array>
#include <atomic>

namespace karvelin::faults {

namespace {
std::array<std::atomic<int>, static_cast<int>(Point::kCount)> countdown{};
std::array<std::atomic<bool (*)()>, static_cast<int>(Point::kCount)> deciders{};
std::atomic<std::int64_t> clockShift{0};
}  // namespace

void FailNth(Point point, int nth) { countdown[static_cast<int>(point)].store(nth); }

void DecideBy(Point point, bool (*decide)()) { deciders[static_cast<int>(point)].store(decide); }

void ShiftClock(std::int64_t milliseconds) { clockShift.fetch_add(milliseconds); }

std::int64_t ClockShift() { return clockShift.load(std::memory_order_relaxed); }

bool Fail(Point point) {
  std::atomic<int>& left = countdown[static_cast<int>(point)];
  int current = left.load();
  while (current > 0) {
    if (left.compare_exchange_weak(current, current - 1)) {
      if (current == 1) return true;
      break;
    }
  }
  bool (*const decide)() = deciders[static_cast<int>(point)].load();
  return decide != nullptr && decide();
}

namespace {
std::atomic<SystemLogWriter> systemLogHook{nullptr};
}  // namespace

void SystemLogBy(SystemLogWriter write) { systemLogHook.store(write); }

SystemLogWriter SystemLogHook() { return systemLogHook.load(); }

}  // namespace karvelin::faults

#endif
