// The numbers of an RSA key as the toolkit takes them: big-endian, each right-aligned in a field of
// fixed size (leading zero bytes pad a shorter number), with the modulus length in bits. Field
// names follow PKCS #1. How the key files store them is in keys/key_record.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace karvelin {

inline constexpr std::size_t kRsaNumberSize = 128;
inline constexpr std::size_t kRsaHalfNumberSize = 64;
inline constexpr std::uint16_t kRsaMaxModulusBits = 1024;

using RsaNumber = std::array<std::uint8_t, kRsaNumberSize>;
using RsaHalfNumber = std::array<std::uint8_t, kRsaHalfNumberSize>;

struct RsaPublicKeyRecord {
  std::uint16_t modulusBits = 0;
  RsaNumber modulus{};         // n
  RsaNumber publicExponent{};  // e
};

// Holds a private key: wiped when it goes out of scope.
struct RsaPrivateKeyRecord {
  std::uint16_t modulusBits = 0;
  RsaNumber modulus{};          // n
  RsaNumber publicExponent{};   // e
  RsaNumber privateExponent{};  // d
  RsaHalfNumber prime1{};       // p
  RsaHalfNumber prime2{};       // q
  RsaHalfNumber exponent1{};    // d mod (p - 1)
  RsaHalfNumber exponent2{};    // d mod (q - 1)
  RsaHalfNumber coefficient{};  // q^-1 mod p

  RsaPrivateKeyRecord() = default;
  RsaPrivateKeyRecord(const RsaPrivateKeyRecord&) = default;
  RsaPrivateKeyRecord& operator=(const RsaPrivateKeyRecord&) = default;
  ~RsaPrivateKeyRecord();
};

// Length in bytes of the modulus, and so of every signature made and key wrapped with the key.
constexpr std::size_t ModulusBytes(std::uint16_t modulusBits) { return (modulusBits + 7u) / 8u; }

// Whether a key's size is possible: 1 to 1024 bits, and a modulus that fills exactly the bytes
// the bit count declares.
bool HasSoundSize(std::uint16_t modulusBits, const RsaNumber& modulus);

// Whether a public key's numbers can be those of an RSA key: a sound size (HasSoundSize), an odd
// modulus, and a public exponent that is odd, at least 3 and below the modulus. An exponent of 1
// leaves what it "encrypts" as it is; an even one, or an even modulus, has no private key that
// undoes it.
bool HasSoundNumbers(const RsaPublicKeyRecord& record);

// The public half of a private key.
RsaPublicKeyRecord PublicPart(const RsaPrivateKeyRecord& record);

bool operator==(const RsaPublicKeyRecord& a, const RsaPublicKeyRecord& b);

}  // namespace karvelin
