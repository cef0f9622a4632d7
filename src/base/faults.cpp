#include "base/faults.h"

#if defined(KARVELIN_FAULT_INJECTION)

#include <array>
#include <atomic>

namespace karvelin::faults {

namespace {
std::array<std::atomic<int>, static_cast<int>(Point::kCount)> countdown{};
}  // namespace

void FailNth(Point point, int nth) { countdown[static_cast<int>(point)].store(nth); }

bool Fail(Point point) {
  std::atomic<int>& left = countdown[static_cast<int>(point)];
  int current = left.load();
  while (current > 0) {
    if (left.compare_exchange_weak(current, current - 1)) return current == 1;
  }
  return false;
}

}  // namespace karvelin::faults

#endif
