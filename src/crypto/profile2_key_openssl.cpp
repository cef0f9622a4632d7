// Profile 2's key primitives on OpenSSL 3's libcrypto.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "base/faults.h"
#include "base/secure.h"
#include "base/status.h"
#include "crypto/openssl_util.h"
#include "crypto/profile2_key.h"

namespace karvelin {

namespace {

using backend::ErrorMark;
using backend::MdCtx;
using backend::Pkey;
using backend::PkeyCtx;

// OpenSSL keeps raw private keys of these types in its secure heap and clears them when freed.
Pkey PrivateKey(int type, std::span<const std::uint8_t, 32> bytes) {
  return Pkey(EVP_PKEY_new_raw_private_key(type, nullptr, bytes.data(), bytes.size()));
}

Pkey PublicKey(int type, std::span<const std::uint8_t, 32> bytes) {
  return Pkey(EVP_PKEY_new_raw_public_key(type, nullptr, bytes.data(), bytes.size()));
}

bool RawPublicKey(EVP_PKEY* key, std::span<std::uint8_t, 32> out) {
  std::size_t length = out.size();
  return EVP_PKEY_get_raw_public_key(key, out.data(), &length) == 1 && length == out.size();
}

// Any scalar will do: X25519 clears its low three bits, so that the product with a point of low
// order (whose order divides 8) is the neutral element, which X25519 encodes as zero.
constexpr std::array<std::uint8_t, kX25519KeySize> kProbeScalar = {
    0x4b, 0x61, 0x72, 0x76, 0x65, 0x6c, 0x69, 0x6e, 0x20, 0x6c, 0x6f, 0x77, 0x2d, 0x6f, 0x72, 0x64,
    0x65, 0x72, 0x20, 0x70, 0x72, 0x6f, 0x62, 0x65, 0x20, 0x73, 0x63, 0x61, 0x6c, 0x61, 0x72, 0x21};

// The encodings of Ed25519's points of small order, without their sign bit (bit 255), which every
// one of them may carry: the neutral element (y = 1, and p + 1), y = 0 and its twin p (order 4),
// y = p - 1 (order 2), and the two y of the points of order 8 (RFC 8032's curve; the list is
// libsodium's).
constexpr std::array<std::array<std::uint8_t, kEd25519KeySize>, 7> kSmallOrderPoints = {{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
}};

}  // namespace

bool Profile2KeysAvailable() { return true; }

int X25519PublicFromPrivate(std::span<const std::uint8_t, kX25519KeySize> privateKey,
                            std::span<std::uint8_t, kX25519KeySize> publicKey) {
  if (faults::Fail(faults::Point::kToolkit)) return status::kProfile2KeyOperationFailed;
  const ErrorMark mark;
  const Pkey key = PrivateKey(EVP_PKEY_X25519, privateKey);
  if (key == nullptr || !RawPublicKey(key.get(), publicKey)) return status::kProfile2KeyOperationFailed;
  return status::kOk;
}

int CheckX25519PublicKey(std::span<const std::uint8_t, kX25519KeySize> publicKey) {
  if (faults::Fail(faults::Point::kToolkit)) return status::kProfile2KeyOperationFailed;
  const ErrorMark mark;
  const Pkey probe = PrivateKey(EVP_PKEY_X25519, kProbeScalar);
  const Pkey peer = PublicKey(EVP_PKEY_X25519, publicKey);
  if (probe == nullptr || peer == nullptr) return status::kProfile2KeyOperationFailed;
  const PkeyCtx context(EVP_PKEY_CTX_new(probe.get(), nullptr));
  if (context == nullptr || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1) {
    return status::kProfile2KeyOperationFailed;
  }
  SecretBytes<kX25519KeySize> shared;
  std::size_t length = shared.size();
  // OpenSSL refuses to derive the all-zero secret; the result is checked here as well.
  if (EVP_PKEY_derive(context.get(), shared.data(), &length) != 1 || length != shared.size()) {
    return status::kProfile2PartnerKeyBad;
  }
  std::uint8_t any = 0;
  for (std::uint8_t byte : shared.bytes) any |= byte;
  return any == 0 ? status::kProfile2PartnerKeyBad : status::kOk;
}

int CheckEd25519PublicKey(std::span<const std::uint8_t, kEd25519KeySize> publicKey) {
  for (const auto& point : kSmallOrderPoints) {
    std::uint8_t differs = static_cast<std::uint8_t>((publicKey[31] & 0x7f) ^ point[31]);
    for (std::size_t i = 0; i + 1 < kEd25519KeySize; ++i) differs |= static_cast<std::uint8_t>(publicKey[i] ^ point[i]);
    if (differs == 0) return status::kProfile2AuthorityKeyBad;
  }
  return status::kOk;
}

int Ed25519PublicFromPrivate(std::span<const std::uint8_t, kEd25519KeySize> privateKey,
                             std::span<std::uint8_t, kEd25519KeySize> publicKey) {
  if (faults::Fail(faults::Point::kToolkit)) return status::kProfile2KeyOperationFailed;
  const ErrorMark mark;
  const Pkey key = PrivateKey(EVP_PKEY_ED25519, privateKey);
  if (key == nullptr || !RawPublicKey(key.get(), publicKey)) return status::kProfile2KeyOperationFailed;
  return status::kOk;
}

int Ed25519Sign(std::span<const std::uint8_t, kEd25519KeySize> privateKey, std::span<const std::uint8_t> message,
                std::span<std::uint8_t, kEd25519SignatureSize> signature) {
  if (faults::Fail(faults::Point::kToolkit)) return status::kProfile2KeyOperationFailed;
  const ErrorMark mark;
  const Pkey key = PrivateKey(EVP_PKEY_ED25519, privateKey);
  const MdCtx context(EVP_MD_CTX_new());
  std::size_t length = signature.size();
  if (key == nullptr || context == nullptr ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size()) {
    return status::kProfile2KeyOperationFailed;
  }
  return status::kOk;
}

int Ed25519Verify(std::span<const std::uint8_t, kEd25519KeySize> publicKey, std::span<const std::uint8_t> message,
                  std::span<const std::uint8_t, kEd25519SignatureSize> signature) {
  if (CheckEd25519PublicKey(publicKey) != status::kOk) return status::kProfile2SignatureInvalid;
  if (faults::Fail(faults::Point::kToolkit)) return status::kProfile2KeyOperationFailed;
  const ErrorMark mark;
  const Pkey key = PublicKey(EVP_PKEY_ED25519, publicKey);
  const MdCtx context(EVP_MD_CTX_new());
  if (key == nullptr || context == nullptr) return status::kProfile2KeyOperationFailed;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return status::kProfile2KeyOperationFailed;
  }
  // 1 is a valid signature; 0 a wrong one, and anything else a signature or key OpenSSL cannot
  // take (a key that is no point): none of them vouches for the message.
  const int verified =
      EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size());
  return verified == 1 ? status::kOk : status::kProfile2SignatureInvalid;
}

}  // namespace karvelin
