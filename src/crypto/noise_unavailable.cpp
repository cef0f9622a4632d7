// The Noise primitives where the toolkit has none: the Windows library, on CNG, offers no
// Noise. Every primitive fails, and the Noise layer above answers kNoiseUnavailable.
#include "crypto/noise_backend.h"

namespace karvelin::backend {

const bool kHasNoisePrimitives = false;

bool X25519Key::Set(const std::uint8_t*, std::uint8_t*) { return false; }

bool X25519Key::Share(const X25519Key&) { return false; }

bool X25519Key::Agree(const std::uint8_t*, std::uint8_t*) const { return false; }

void X25519Key::Clear() { key_ = nullptr; }

bool Sha256Digest(std::span<const std::span<const std::uint8_t>>, std::uint8_t*) { return false; }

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

}  // namespace karvelin::backend
