// The primitives the Noise handshake and its cipher states (crypto/noise.h) are built on: X25519,
// SHA-256, HMAC-SHA256, and the two AEAD ciphers AES-256-GCM and ChaCha20-Poly1305. Only the
// OpenSSL build has them (noise_openssl.cpp); the Windows build compiles noise_unavailable.cpp,
// whose primitives all fail, and noise.cpp answers every call there with kNoiseUnavailable.
//
// As in backend.h, each primitive answers only true or false; lengths, nonces, statuses and the
// wiping of the caller's buffers live in noise.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace karvelin::backend {

inline constexpr std::size_t kX25519KeySize = 32;
inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

// Whether this build's backend has the primitives below.
extern const bool kHasNoisePrimitives;

// The public key of an X25519 private key (RFC 7748: the private key is clamped as it is used).
bool X25519PublicKey(const std::uint8_t* privateKey, std::uint8_t* publicKey);

// The X25519 shared secret of a private key and a peer's public key. False when the result is all
// zeros (a peer key of small order), as OpenSSL refuses it; the caller wipes `shared` then.
bool X25519Agree(const std::uint8_t* privateKey, const std::uint8_t* peerPublicKey, std::uint8_t* shared);

// SHA-256 of the pieces, one after the other.
bool Sha256Digest(std::span<const std::span<const std::uint8_t>> pieces, std::uint8_t* digest);

// HMAC-SHA256 under `key` of the pieces, one after the other.
bool HmacSha256(std::span<const std::uint8_t> key, std::span<const std::span<const std::uint8_t>> pieces,
                std::uint8_t* mac);

enum class AeadAlgorithm { kAes256Gcm, kChaCha20Poly1305 };

// An AEAD cipher under one key, kept ready for any number of messages: each Seal or Open sets the
// nonce of its message and leaves the key in place. `in` and `out` are the same buffer or do not
// overlap. Clear (and the destructor) wipe the key schedule.
class Aead {
 public:
  Aead() = default;
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;
  ~Aead();

  bool SetKey(AeadAlgorithm algorithm, const std::uint8_t* key);
  // Encrypts `in` to `out` (as many bytes) and writes the 16-byte tag.
  bool Seal(const std::uint8_t* nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> in,
            std::uint8_t* out, std::uint8_t* tag);
  // Decrypts `in` to `out` (as many bytes); false when the tag does not match, and `out` then holds
  // no plaintext the caller may use.
  bool Open(const std::uint8_t* nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> in,
            const std::uint8_t* tag, std::uint8_t* out);
  void Clear();

 private:
  struct State;
  State* state_ = nullptr;
};

}  // namespace karvelin::backend
