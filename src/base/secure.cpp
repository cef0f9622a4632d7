#include "base/secure.h"

#include <cstring>

namespace karvelin {

namespace {
// Called through a volatile pointer, the compiler cannot know it is memset and so cannot drop a
// clearing of memory that is not read again.
void* (*const volatile clearMemory)(void*, int, std::size_t) = std::memset;
}  // namespace

void Wipe(void* data, std::size_t length) {
  if (data != nullptr && length != 0) clearMemory(data, 0, length);
}

bool EqualInConstantTime(const void* a, const void* b, std::size_t length) {
  const volatile std::uint8_t* left = static_cast<const volatile std::uint8_t*>(a);
  const volatile std::uint8_t* right = static_cast<const volatile std::uint8_t*>(b);
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < length; ++i) difference |= static_cast<std::uint8_t>(left[i] ^ right[i]);
  return difference == 0;
}

}  // namespace karvelin
