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

// An X25519 private key in the backend's own form, made once from its bytes (which computes its
// public key) and then used for any number of agreements, from any thread. Copies share one key
// of the backend's; Clear (and the destructor) let go of it, and the backend cleanses it when the
// last one does.
class X25519Key {
 public:
  X25519Key() = default;
  X25519Key(const X25519Key&) = delete;
  X25519Key& operator=(const X25519Key&) = delete;
  ~X25519Key() { Clear(); }

  // Makes the key from its 32 bytes (RFC 7748: clamped as it is used) and writes its public key.
  bool Set(const std::uint8_t* privateKey, std::uint8_t* publicKey);
  // Takes a share of `other`'s key.
  bool Share(const X25519Key& other);
  // The shared secret with a peer's public key. False when the result is all zeros (a peer key
  // of small order), as OpenSSL refuses it; the caller wipes `shared` then.
  bool Agree(const std::uint8_t* peerPublicKey, std::uint8_t* shared) const;
  bool ready() const { return key_ != nullptr; }
  void Clear();

 private:
  void* key_ = nullptr;
};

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
