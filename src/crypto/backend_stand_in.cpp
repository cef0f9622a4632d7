// What a backend without HMAC, the AEAD ciphers, X25519 and Ed25519 (backend.h's sections 2 and 3,
// beyond SHA-256) links with: the Windows library, on CNG. Every primitive fails, and kHasProfile2
// is false, so that the layers above refuse every call of profile 2 before they reach one.
#include "crypto/backend.h"

namespace karvelin::backend {

const bool kHasProfile2 = false;

bool HmacSha256(std::span<const std::uint8_t>, std::span<const std::span<const std::uint8_t>>, std::uint8_t*) {
  return false;
}

struct Aead::State {};

Aead::~Aead() = default;

bool Aead::SetKey(AeadAlgorithm, const std::uint8_t*) { return false; }

bool Aead::Seal(const std::uint8_t*, std::span<const std::uint8_t>, std::span<const std::uint8_t>, std::uint8_t*,
                std::uint8_t*) {
  return false;
}

bool Aead::Open(const std::uint8_t*, std::span<const std::uint8_t>, std::span<const std::uint8_t>, const std::uint8_t*,
                std::uint8_t*) {
  return false;
}

void Aead::Clear() {}

bool X25519Key::Set(const std::uint8_t*, std::uint8_t*) { return false; }

bool X25519Key::Share(const X25519Key&) { return false; }

Agreement X25519Key::Agree(const std::uint8_t*, std::uint8_t*) const { return Agreement::kFailed; }

void X25519Key::Clear() { key_ = nullptr; }

bool Ed25519PublicFromPrivate(const std::uint8_t*, std::uint8_t*) { return false; }

bool Ed25519Sign(const std::uint8_t*, std::span<const std::uint8_t>, std::uint8_t*) { return false; }

Verification Ed25519Verify(const std::uint8_t*, std::span<const std::uint8_t>, const std::uint8_t*) {
  return Verification::kFailed;
}

}  // namespace karvelin::backend
