// The CNG build has no profile 2: CNG's key agreement cannot be tested where the DLL is built, so
// the DLL refuses profile 2 and these answer every call with kProfile2Unavailable.
#include "base/status.h"
#include "crypto/profile2_key.h"

namespace karvelin {

bool Profile2KeysAvailable() { return false; }

int X25519PublicFromPrivate(std::span<const std::uint8_t, kX25519KeySize>, std::span<std::uint8_t, kX25519KeySize>) {
  return status::kProfile2Unavailable;
}

int CheckX25519PublicKey(std::span<const std::uint8_t, kX25519KeySize>) { return status::kProfile2Unavailable; }

int CheckEd25519PublicKey(std::span<const std::uint8_t, kEd25519KeySize>) { return status::kProfile2Unavailable; }

int Ed25519PublicFromPrivate(std::span<const std::uint8_t, kEd25519KeySize>, std::span<std::uint8_t, kEd25519KeySize>) {
  return status::kProfile2Unavailable;
}

int Ed25519Sign(std::span<const std::uint8_t, kEd25519KeySize>, std::span<const std::uint8_t>,
                std::span<std::uint8_t, kEd25519SignatureSize>) {
  return status::kProfile2Unavailable;
}

int Ed25519Verify(std::span<const std::uint8_t, kEd25519KeySize>, std::span<const std::uint8_t>,
                  std::span<const std::uint8_t, kEd25519SignatureSize>) {
  return status::kProfile2Unavailable;
}

}  // namespace karvelin
