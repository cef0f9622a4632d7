#include "crypto/rsa_public.h"

#include <cstring>

namespace karvelin {

namespace {

// Big-endian bytes into little-endian limbs; the bytes must fit.
template <std::size_t N>
void ToLimbs(const std::uint8_t* bytes, std::size_t length, std::array<std::uint32_t, N>* limbs) {
  limbs->fill(0);
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t position = length - 1 - i;  // byte significance
    (*limbs)[position / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (position % 4));
  }
}

// -1 if a < b, 0 if equal, 1 if a > b, over the first `count` limbs.
template <std::size_t N>
int Compare(const std::array<std::uint32_t, N>& a, const std::array<std::uint32_t, N>& b, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

template <std::size_t N>
void Subtract(std::array<std::uint32_t, N>* a, const std::array<std::uint32_t, N>& b, std::size_t count) {
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t difference = static_cast<std::uint64_t>((*a)[i]) - b[i] - borrow;
    (*a)[i] = static_cast<std::uint32_t>(difference);
    borrow = (difference >> 32) & 1;
  }
}

}  // namespace

bool RsaPublicNumbers::Prepare(const RsaNumber& modulus, const RsaNumber& exponent, std::size_t modulusBytes) {
  limbs_ = 0;
  if (modulusBytes == 0 || modulusBytes > kRsaNumberSize) return false;
  const std::uint8_t* n = modulus.data() + (kRsaNumberSize - modulusBytes);
  for (std::size_t i = 0; i < kRsaNumberSize - modulusBytes; ++i) {
    if (modulus[i] != 0) return false;  // the modulus is longer than declared
  }
  if (n[0] == 0 || (n[modulusBytes - 1] & 1) == 0) return false;

  const std::size_t limbs = (modulusBytes + 3) / 4;
  ToLimbs(n, modulusBytes, &modulus_);
  Limbs e{};
  ToLimbs(exponent.data(), exponent.size(), &e);
  // The exponent must be below the modulus (and so fit its limbs).
  for (std::size_t i = limbs; i < kMaxLimbs; ++i) {
    if (e[i] != 0) return false;
  }
  if (Compare(e, modulus_, limbs) >= 0) return false;

  // -n^-1 mod 2^32 by Newton's iteration; n is odd.
  std::uint32_t inverse = 1;
  for (int i = 0; i < 5; ++i) inverse *= 2 - modulus_[0] * inverse;
  inverse_ = static_cast<std::uint32_t>(0u - inverse);

  // R^2 mod n by doubling 1 modulo n, 2 * 32 * limbs times.
  Limbs r{};
  r[0] = 1;
  for (std::size_t step = 0; step < 64 * limbs; ++step) {
    std::uint32_t carry = 0;
    for (std::size_t i = 0; i < limbs; ++i) {
      const std::uint32_t next = r[i] >> 31;
      r[i] = (r[i] << 1) | carry;
      carry = next;
    }
    if (carry != 0 || Compare(r, modulus_, limbs) >= 0) Subtract(&r, modulus_, limbs);
  }
  rSquared_ = r;
  exponent_ = exponent;
  exponentBits_ = 0;
  for (std::size_t i = 0; i < kRsaNumberSize && exponentBits_ == 0; ++i) {
    if (exponent[i] != 0) {
      int top = 7;
      while (((exponent[i] >> top) & 1) == 0) --top;
      exponentBits_ = (kRsaNumberSize - 1 - i) * 8 + static_cast<std::size_t>(top) + 1;
    }
  }
  bytes_ = modulusBytes;
  limbs_ = limbs;
  return true;
}

// a * b * R^-1 mod n (operands below n), one limb of a at a time.
void RsaPublicNumbers::MontgomeryMultiply(const Limbs& a, const Limbs& b, Limbs* result) const {
  std::array<std::uint32_t, kMaxLimbs + 2> t{};
  for (std::size_t i = 0; i < limbs_; ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < limbs_; ++j) {
      const std::uint64_t sum = t[j] + static_cast<std::uint64_t>(a[i]) * b[j] + carry;
      t[j] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
    std::uint64_t sum = static_cast<std::uint64_t>(t[limbs_]) + carry;
    t[limbs_] = static_cast<std::uint32_t>(sum);
    t[limbs_ + 1] = static_cast<std::uint32_t>(sum >> 32);

    const std::uint32_t m = t[0] * inverse_;
    carry = (static_cast<std::uint64_t>(t[0]) + static_cast<std::uint64_t>(m) * modulus_[0]) >> 32;
    for (std::size_t j = 1; j < limbs_; ++j) {
      const std::uint64_t next = t[j] + static_cast<std::uint64_t>(m) * modulus_[j] + carry;
      t[j - 1] = static_cast<std::uint32_t>(next);
      carry = next >> 32;
    }
    sum = static_cast<std::uint64_t>(t[limbs_]) + carry;
    t[limbs_ - 1] = static_cast<std::uint32_t>(sum);
    t[limbs_] = t[limbs_ + 1] + static_cast<std::uint32_t>(sum >> 32);
    t[limbs_ + 1] = 0;
  }
  Limbs out{};
  for (std::size_t i = 0; i < limbs_; ++i) out[i] = t[i];
  if (t[limbs_] != 0 || Compare(out, modulus_, limbs_) >= 0) Subtract(&out, modulus_, limbs_);
  *result = out;
}

bool RsaPublicNumbers::Apply(const std::uint8_t* input, std::size_t length, std::uint8_t* out) const {
  if (limbs_ == 0 || length > bytes_) return false;
  Limbs base{};
  ToLimbs(input, length, &base);
  if (Compare(base, modulus_, limbs_) >= 0) return false;

  Limbs one{};
  one[0] = 1;
  Limbs baseMontgomery{};
  MontgomeryMultiply(base, rSquared_, &baseMontgomery);
  Limbs x{};
  MontgomeryMultiply(one, rSquared_, &x);  // R mod n, the Montgomery form of 1
  for (std::size_t bit = exponentBits_; bit-- > 0;) {
    MontgomeryMultiply(x, x, &x);
    if ((exponent_[kRsaNumberSize - 1 - bit / 8] >> (bit % 8)) & 1) MontgomeryMultiply(x, baseMontgomery, &x);
  }
  MontgomeryMultiply(x, one, &x);
  for (std::size_t i = 0; i < bytes_; ++i) {
    const std::size_t position = bytes_ - 1 - i;
    out[i] = static_cast<std::uint8_t>(x[position / 4] >> (8 * (position % 4)));
  }
  return true;
}

bool DecodeSignatureBlock(const std::uint8_t* block, std::size_t length, std::uint8_t* out, std::size_t* outLength) {
  *outLength = 0;
  constexpr std::size_t kMinPadding = 8;
  if (length < 3 + kMinPadding || block[0] != 0x00 || block[1] != 0x01) return false;
  std::size_t i = 2;
  while (i < length && block[i] == 0xFF) ++i;
  if (i == length || block[i] != 0x00 || i - 2 < kMinPadding) return false;
  ++i;
  const std::size_t data = length - i;
  if (data > kRsaNumberSize) return false;
  std::memcpy(out, block + i, data);
  *outLength = data;
  return true;
}

}  // namespace karvelin
