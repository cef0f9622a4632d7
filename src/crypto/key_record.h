// RSA keys as the key files store them: a 16-bit little-endian bit count followed by big-endian
// numbers, each right-aligned in its field (leading zero bytes pad a shorter number). Field
// names follow PKCS #1.
//
//   RsaPublicKeyRecord (258 bytes)        RsaPrivateKeyRecord (706 bytes)
//   0    2  modulusBits                   0    2  modulusBits
//   2  128  modulus          n            2  128  modulus          n
//   130 128 publicExponent   e            130 128 publicExponent   e
//                                         258 128 privateExponent  d
//                                         386  64 prime1           p
//                                         450  64 prime2           q
//                                         514  64 exponent1        d mod (p - 1)
//                                         578  64 exponent2        d mod (q - 1)
//                                         642  64 coefficient      q^-1 mod p
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace karvelin {

inline constexpr std::size_t kRsaNumberSize = 128;
inline constexpr std::size_t kRsaHalfNumberSize = 64;
inline constexpr std::uint16_t kRsaMaxModulusBits = 1024;
inline constexpr std::size_t kRsaPublicKeyRecordSize = 2 + 2 * kRsaNumberSize;
inline constexpr std::size_t kRsaPrivateKeyRecordSize = 2 + 3 * kRsaNumberSize + 5 * kRsaHalfNumberSize;
static_assert(kRsaPublicKeyRecordSize == 258);
static_assert(kRsaPrivateKeyRecordSize == 706);

using RsaNumber = std::array<std::uint8_t, kRsaNumberSize>;
using RsaHalfNumber = std::array<std::uint8_t, kRsaHalfNumberSize>;

struct RsaPublicKeyRecord {
  std::uint16_t modulusBits = 0;
  RsaNumber modulus{};
  RsaNumber publicExponent{};
};

// Holds a private key: wiped when it goes out of scope.
struct RsaPrivateKeyRecord {
  std::uint16_t modulusBits = 0;
  RsaNumber modulus{};
  RsaNumber publicExponent{};
  RsaNumber privateExponent{};
  RsaHalfNumber prime1{};
  RsaHalfNumber prime2{};
  RsaHalfNumber exponent1{};
  RsaHalfNumber exponent2{};
  RsaHalfNumber coefficient{};

  RsaPrivateKeyRecord() = default;
  RsaPrivateKeyRecord(const RsaPrivateKeyRecord&) = default;
  RsaPrivateKeyRecord& operator=(const RsaPrivateKeyRecord&) = default;
  ~RsaPrivateKeyRecord();
};

// Length in bytes of the modulus, and so of every signature made and key wrapped with the key.
constexpr std::size_t ModulusBytes(std::uint16_t modulusBits) { return (modulusBits + 7u) / 8u; }

// Whether a record's size is possible: 1 to 1024 bits, and a modulus that fills exactly the bytes
// the bit count declares.
bool HasSoundSize(std::uint16_t modulusBits, const RsaNumber& modulus);

[[nodiscard]] bool ReadPublicKeyRecord(ByteReader& reader, RsaPublicKeyRecord* record);
[[nodiscard]] bool ReadPrivateKeyRecord(ByteReader& reader, RsaPrivateKeyRecord* record);
void WritePublicKeyRecord(ByteWriter& writer, const RsaPublicKeyRecord& record);
void WritePrivateKeyRecord(ByteWriter& writer, const RsaPrivateKeyRecord& record);

// The public half of a private key record.
RsaPublicKeyRecord PublicPart(const RsaPrivateKeyRecord& record);

bool operator==(const RsaPublicKeyRecord& a, const RsaPublicKeyRecord& b);

}  // namespace karvelin
