#include "crypto/curve25519.h"

#include <array>

#include "base/faults.h"
#include "base/secure.h"
#include "base/status.h"

namespace karvelin {

namespace {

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

int X25519PublicFromPrivate(std::span<const std::uint8_t, kX25519KeySize> privateKey,
                            std::span<std::uint8_t, kX25519KeySize> publicKey) {
  if (!backend::kHasProfile2) return status::kProfile2NotInThisBuild;
  if (faults::Fail(faults::Point::kToolkit)) return status::kProfile2KeyOperationFailed;
  backend::X25519Key key;
  return key.Set(privateKey.data(), publicKey.data()) ? status::kOk : status::kProfile2KeyOperationFailed;
}

int CheckX25519PublicKey(std::span<const std::uint8_t, kX25519KeySize> publicKey) {
  if (!backend::kHasProfile2) return status::kProfile2NotInThisBuild;
  if (faults::Fail(faults::Point::kToolkit)) return status::kProfile2KeyOperationFailed;
  backend::X25519Key probe;
  SecretBytes<kX25519KeySize> probePublic;
  if (!probe.Set(kProbeScalar.data(), probePublic.data())) return status::kProfile2KeyOperationFailed;
  SecretBytes<kX25519KeySize> shared;
  switch (probe.Agree(publicKey.data(), shared.data())) {
    case backend::Agreement::kAgreed:
      return status::kOk;
    case backend::Agreement::kAllZero:
      return status::kProfile2PartnerKeyBad;
    case backend::Agreement::kFailed:
      break;
  }
  return status::kProfile2KeyOperationFailed;
}

int CheckEd25519PublicKey(std::span<const std::uint8_t, kEd25519KeySize> publicKey) {
  if (!backend::kHasProfile2) return status::kProfile2NotInThisBuild;
  for (const auto& point : kSmallOrderPoints) {
    std::uint8_t differs = static_cast<std::uint8_t>((publicKey[31] & 0x7f) ^ point[31]);
    for (std::size_t i = 0; i + 1 < kEd25519KeySize; ++i) differs |= static_cast<std::uint8_t>(publicKey[i] ^ point[i]);
    if (differs == 0) return status::kProfile2AuthorityKeyBad;
  }
  return status::kOk;
}

int Ed25519PublicFromPrivate(std::span<const std::uint8_t, kEd25519KeySize> privateKey,
                             std::span<std::uint8_t, kEd25519KeySize> publicKey) {
  if (!backend::kHasProfile2) return status::kProfile2NotInThisBuild;
  if (faults::Fail(faults::Point::kToolkit)) return status::kProfile2KeyOperationFailed;
  return backend::Ed25519PublicFromPrivate(privateKey.data(), publicKey.data()) ? status::kOk
                                                                                : status::kProfile2KeyOperationFailed;
}

int Ed25519Sign(std::span<const std::uint8_t, kEd25519KeySize> privateKey, std::span<const std::uint8_t> message,
                std::span<std::uint8_t, kEd25519SignatureSize> signature) {
  if (!backend::kHasProfile2) return status::kProfile2NotInThisBuild;
  if (faults::Fail(faults::Point::kToolkit)) return status::kProfile2KeyOperationFailed;
  return backend::Ed25519Sign(privateKey.data(), message, signature.data()) ? status::kOk
                                                                            : status::kProfile2KeyOperationFailed;
}

int Ed25519Verify(std::span<const std::uint8_t, kEd25519KeySize> publicKey, std::span<const std::uint8_t> message,
                  std::span<const std::uint8_t, kEd25519SignatureSize> signature) {
  if (!backend::kHasProfile2) return status::kProfile2NotInThisBuild;
  if (CheckEd25519PublicKey(publicKey) != status::kOk) return status::kProfile2SignatureInvalid;
  if (faults::Fail(faults::Point::kToolkit)) return status::kProfile2KeyOperationFailed;
  switch (backend::Ed25519Verify(publicKey.data(), message, signature.data())) {
    case backend::Verification::kValid:
      return status::kOk;
    case backend::Verification::kInvalid:
      return status::kProfile2SignatureInvalid;
    case backend::Verification::kFailed:
      break;
  }
  return status::kProfile2KeyOperationFailed;
}

}  // namespace karvelin
