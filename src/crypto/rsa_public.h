// The RSA public-key operation in plain C++, for a backend that has no raw RSA: Windows' CNG
// offers only padded operations and checks a signature without telling a malformed block from a
// wrong digest, which the toolkit's statuses keep apart. Only public numbers pass through here,
// so the arithmetic need not run in constant time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/rsa_key.h"

namespace karvelin {

class RsaPublicNumbers {
 public:
  // Takes a modulus of `modulusBytes` bytes (the last ones of the field) and the exponent. False,
  // and nothing usable, when the modulus is even or has a leading zero byte, or the exponent is
  // not below the modulus.
  bool Prepare(const RsaNumber& modulus, const RsaNumber& exponent, std::size_t modulusBytes);
  // Writes input^e mod n as exactly modulusBytes big-endian bytes. `input` has at most
  // modulusBytes bytes; false when it is not below the modulus.
  bool Apply(const std::uint8_t* input, std::size_t length, std::uint8_t* out) const;

 private:
  static constexpr std::size_t kMaxLimbs = kRsaNumberSize / 4;
  using Limbs = std::array<std::uint32_t, kMaxLimbs>;  // least significant first
  void MontgomeryMultiply(const Limbs& a, const Limbs& b, Limbs* result) const;

  Limbs modulus_{};
  Limbs rSquared_{};  // R^2 mod n, R = 2^(32 * limbs_)
  RsaNumber exponent_{};
  std::size_t exponentBits_ = 0;
  std::size_t limbs_ = 0;
  std::size_t bytes_ = 0;
  std::uint32_t inverse_ = 0;  // -n^-1 mod 2^32
};

// The data of a PKCS #1 v1.5 block of type 1 (00 01, at least eight FF, 00, data), read as
// OpenSSL reads it. False when the block is malformed.
bool DecodeSignatureBlock(const std::uint8_t* block, std::size_t length, std::uint8_t* out, std::size_t* outLength);

}  // namespace karvelin
