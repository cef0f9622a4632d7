// RSA keys as the key files store them: a 16-bit little-endian bit count followed by the numbers
// of crypto/rsa_key.h, each in its full field.
//
//   public key record (258 bytes)         private key record (706 bytes)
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

#include <cstddef>

#include "base/bytes.h"
#include "crypto/rsa_key.h"

namespace karvelin {

inline constexpr std::size_t kRsaPublicKeyRecordSize = 2 + 2 * kRsaNumberSize;
inline constexpr std::size_t kRsaPrivateKeyRecordSize = 2 + 3 * kRsaNumberSize + 5 * kRsaHalfNumberSize;
static_assert(kRsaPublicKeyRecordSize == 258);
static_assert(kRsaPrivateKeyRecordSize == 706);

// Each read takes a whole record or, when fewer bytes remain, nothing. The sizes are not checked.
[[nodiscard]] bool ReadPublicKeyRecord(ByteReader& reader, RsaPublicKeyRecord* record);
[[nodiscard]] bool ReadPrivateKeyRecord(ByteReader& reader, RsaPrivateKeyRecord* record);
void WritePublicKeyRecord(ByteWriter& writer, const RsaPublicKeyRecord& record);
void WritePrivateKeyRecord(ByteWriter& writer, const RsaPrivateKeyRecord& record);

}  // namespace karvelin
