#include "crypto/rsa_key.h"

#include "base/secure.h"

namespace karvelin {

RsaPrivateKeyRecord::~RsaPrivateKeyRecord() { WipeObject(this); }

bool HasSoundSize(std::uint16_t modulusBits, const RsaNumber& modulus) {
  if (modulusBits == 0 || modulusBits > kRsaMaxModulusBits) return false;
  const std::size_t start = kRsaNumberSize - ModulusBytes(modulusBits);
  for (std::size_t i = 0; i < start; ++i) {
    if (modulus[i] != 0) return false;
  }
  return modulus[start] != 0;
}

RsaPublicKeyRecord PublicPart(const RsaPrivateKeyRecord& record) {
  RsaPublicKeyRecord result;
  result.modulusBits = record.modulusBits;
  result.modulus = record.modulus;
  result.publicExponent = record.publicExponent;
  return result;
}

bool operator==(const RsaPublicKeyRecord& a, const RsaPublicKeyRecord& b) {
  return a.modulusBits == b.modulusBits && a.modulus == b.modulus && a.publicExponent == b.publicExponent;
}

}  // namespace karvelin
