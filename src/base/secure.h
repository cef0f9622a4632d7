// Wiping secrets. Every buffer that held key material, a content key or plaintext is cleared with
// Wipe on every path, failures included; the compiler cannot drop the clearing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace karvelin {

void Wipe(void* data, std::size_t length);

// Compares without a branch or early exit on the bytes, so that the time taken does not tell
// where two secrets first differ.
bool EqualInConstantTime(const void* a, const void* b, std::size_t length);

template <typename T>
void WipeObject(T* object) {
  Wipe(object, sizeof *object);
}

// A fixed-size byte buffer that wipes itself when it goes out of scope.
template <std::size_t N>
struct SecretBytes {
  std::array<std::uint8_t, N> bytes{};
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Wipe(bytes.data(), N); }
  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
  static constexpr std::size_t size() { return N; }
};

}  // namespace karvelin
