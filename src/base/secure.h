// Wiping secrets. Every buffer that held key material, a content key or plaintext is cleared with
// Wipe on every path, failures included; OpenSSL's cleanse cannot be optimised away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <openssl/crypto.h>

namespace karvelin {

inline void Wipe(void* data, std::size_t length) {
  if (data != nullptr && length != 0) OPENSSL_cleanse(data, length);
}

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
