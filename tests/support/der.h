// Reads RSA key files without a cryptographic library: the base64 of a PEM block, and the DER of
// a PKCS #8 PrivateKeyInfo or a SubjectPublicKeyInfo holding an RSA key. Only DER as the openssl
// tool writes it is taken (definite lengths in their shortest form, two-prime keys, no PKCS #8
// attributes); anything else fails with a message saying what is wrong where.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/rsa_key.h"

namespace karvelin::test {

// The bytes of the first PEM block labelled `label` ("PRIVATE KEY", "PUBLIC KEY") in `text`.
[[nodiscard]] bool DecodePem(std::string_view text, std::string_view label, std::vector<std::uint8_t>* der,
                             std::string* error);

// A PrivateKeyInfo whose key is an RSAPrivateKey: n, e, d, p, q, d mod (p - 1), d mod (q - 1) and
// q^-1 mod p into their fields, modulusBits the bit length of n. `record` is left alone on failure.
[[nodiscard]] bool ReadRsaPrivateKeyInfo(std::span<const std::uint8_t> der, RsaPrivateKeyRecord* record,
                                         std::string* error);

// A SubjectPublicKeyInfo whose key is an RSAPublicKey (n, e).
[[nodiscard]] bool ReadRsaPublicKeyInfo(std::span<const std::uint8_t> der, RsaPublicKeyRecord* record,
                                        std::string* error);

}  // namespace karvelin::test
