#include "mq/exit_buffer.h"

#include <cstdlib>

#include "base/faults.h"

namespace karvelin {

void* AllocateExitBuffer(std::size_t size) {
  if (faults::Fail(faults::Point::kAllocation)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void FreeExitBuffer(PMQPTR exitBufferAddr, PMQLONG exitBufferLength) {
  if (exitBufferAddr == nullptr || *exitBufferAddr == nullptr) return;
  std::free(*exitBufferAddr);
  *exitBufferAddr = nullptr;
  if (exitBufferLength != nullptr) *exitBufferLength = 0;
}

}  // namespace karvelin
