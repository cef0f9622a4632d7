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

bool HasSoundNumbers(const RsaPublicKeyRecord& record) {
  if (!HasSoundSize(record.modulusBits, record.modulus)) return false;
  const RsaNumber& n = record.modulus;
  const RsaNumber& e = record.publicExponent;
  if ((n.back() & 1) == 0 || (e.back() & 1) == 0) return false;
  // Both are big-endian in fields of the same size: the first byte that differs decides.
  std::size_t first = 0;
  while (first < e.size() && e[first] == n[first]) ++first;
  if (first == e.size() || e[first] > n[first]) return false;
  // Odd and not 1: at least 3.
  for (std::size_t i = 0; i + 1 < e.size(); ++i) {
    if (e[i] != 0) return true;
  }
  return e.back() != 1;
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
