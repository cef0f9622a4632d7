// The primitives a cryptographic backend provides, in three sections:
//
//   1. RSA with PKCS #1 v1.5, MD5, DES-EDE3-CBC on whole blocks, and random bytes: profile 1's
//      toolkit (toolkit.h) is built on them.
//   2. SHA-256, HMAC-SHA256, and the AEAD ciphers AES-256-GCM and ChaCha20-Poly1305: the Noise
//      handshake and its cipher states (noise.h); SHA-256 also gives the channel program
//      (tools/channel) the digest it announces of everything it transfers.
//   3. X25519 and Ed25519: Noise's key agreement, and the keys of profile 2's key files
//      (curve25519.h).
//
// One backend is compiled in, as KARVELIN_CRYPTO chooses: OpenSSL's libcrypto
// (backend_openssl.cpp), which has all three sections, or Windows' CNG (backend_cng.cpp), which has
// section 1 and SHA-256. A backend without the rest links backend_stand_in.cpp, whose primitives
// all fail; kHasProfile2 tells the layers above which of the two the build has.
//
// Each primitive answers only true or false (or, where a caller must tell a refusal from a
// failure, which of the two). Which status a failure becomes, the length rules, the cipher's
// buffering and padding, nonces, and the DigestInfo comparison all live in the layers above, so
// that every backend gives the same statuses for the same bytes. Per-operation state of a key is
// leased from a pool the key keeps (handle_pool.h); nothing is kept per thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/rsa_key.h"

namespace karvelin::backend {

// "openssl" or "cng".
extern const char kName[];

// Whether this build's backend has every primitive of sections 2 and 3, which profile 2 needs:
// false where backend_stand_in.cpp stands in for them.
extern const bool kHasProfile2;

// 1. RSA, MD5, DES-EDE3-CBC, random bytes.

// A key in the backend's own form, made once from its record and usable from any thread.
struct RsaKey;
using RsaKeyHandle = std::shared_ptr<const RsaKey>;

// Null when the backend does not take the numbers. The record's size has been checked already.
RsaKeyHandle ImportPublicKey(const RsaPublicKeyRecord& record);
RsaKeyHandle ImportPrivateKey(const RsaPrivateKeyRecord& record);

// Whether the numbers the private-key operation works with agree: n = p * q, and e * dP and e * dQ
// are 1 modulo p - 1 and q - 1, and q * qInv is 1 modulo p, with the record's e. A backend that
// cannot tell answers true; the toolkit's test signature (KeyPairAgrees) is the check that counts.
bool PrivateNumbersAgree(const RsaPrivateKeyRecord& record);

// The hashes a backend provides: MD5 for the toolkit, SHA-256 of section 2 (Hash, below, serves
// both).
enum class HashAlgorithm { kMd5, kSha256 };

constexpr std::size_t DigestSize(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kMd5:
      return 16;
    case HashAlgorithm::kSha256:
      return 32;
  }
  return 0;
}

// Signing is MD5 with RSA, nothing else: the toolkit signs the DER DigestInfo of an MD5 digest
// (RFC 8017, 9.2), which is this prefix followed by the digest, and a backend may rely on it.
// OpenSSL signs the 34 bytes as they are; CNG signs from the digest alone and builds the same
// DigestInfo itself, so it refuses bytes that do not begin with the prefix.
inline constexpr std::size_t kMd5DigestSize = DigestSize(HashAlgorithm::kMd5);
inline constexpr std::array<std::uint8_t, 18> kMd5DigestInfoPrefix = {
    0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
inline constexpr std::size_t kMd5DigestInfoSize = kMd5DigestInfoPrefix.size() + kMd5DigestSize;
static_assert(kMd5DigestInfoSize == 34);
// The prefix's own length fields: a SEQUENCE of the rest, and an OCTET STRING of the digest.
static_assert(kMd5DigestInfoPrefix[1] == kMd5DigestInfoSize - 2 && kMd5DigestInfoPrefix[17] == kMd5DigestSize);

// Every RSA primitive writes at most kRsaNumberSize bytes to `out`.
// Signs an MD5 DigestInfo in a PKCS #1 block of type 1; the signature has the modulus length.
bool SignMd5DigestInfo(const RsaKey& key, std::span<const std::uint8_t, kMd5DigestInfoSize> digestInfo,
                       std::uint8_t* out, std::size_t* outLength);
// The data of the type-1 block a signature holds. The signature is not longer than the modulus.
bool RecoverSigned(const RsaKey& key, const std::uint8_t* signature, std::size_t length, std::uint8_t* out,
                   std::size_t* outLength);
// Encrypts `data` in a PKCS #1 block of type 2 (random padding).
bool WrapKey(const RsaKey& key, const std::uint8_t* data, std::size_t length, std::uint8_t* out,
             std::size_t* outLength);
// The data of the type-2 block `wrapped` holds. `wrapped` is not longer than the modulus.
bool UnwrapKey(const RsaKey& key, const std::uint8_t* wrapped, std::size_t length, std::uint8_t* out,
               std::size_t* outLength);

// Fills `buffer` from the system's strong random source.
bool RandomBytes(std::uint8_t* buffer, std::size_t count);

// An incremental hash: Start, Add for each piece, Finish. Finish writes kSize bytes.
template <HashAlgorithm Algorithm>
class Hash {
 public:
  static constexpr std::size_t kSize = DigestSize(Algorithm);
  Hash() = default;
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash();
  bool Start();
  bool Add(const std::uint8_t* data, std::size_t length);
  bool Finish(std::uint8_t* digest);

 private:
  struct State;
  State* state_ = nullptr;
};
using Md5 = Hash<HashAlgorithm::kMd5>;

// DES-EDE3 in CBC mode on whole 8-byte blocks, without padding. Run continues the chain of the
// previous Run; `in` and `out` are the same buffer or do not overlap. Clear wipes the key.
class TripleDesCbc {
 public:
  TripleDesCbc() = default;
  TripleDesCbc(const TripleDesCbc&) = delete;
  TripleDesCbc& operator=(const TripleDesCbc&) = delete;
  ~TripleDesCbc();
  bool Start(const std::uint8_t* key, const std::uint8_t* iv, bool encrypt);
  bool Run(const std::uint8_t* in, std::size_t length, std::uint8_t* out);
  void Clear();

 private:
  struct State;
  State* state_ = nullptr;
};

// 2. SHA-256, HMAC-SHA256, AEAD. As many backends as section 1 has provide SHA-256; the rest only
// where kHasProfile2 is true.

using Sha256 = Hash<HashAlgorithm::kSha256>;

inline constexpr std::size_t kSha256Size = Sha256::kSize;
inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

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

// 3. X25519 (RFC 7748) and Ed25519 (RFC 8032, pure, no prehash), where kHasProfile2 is true.

inline constexpr std::size_t kX25519KeySize = 32;
inline constexpr std::size_t kEd25519KeySize = 32;  // a public key, and the private key's seed
inline constexpr std::size_t kEd25519SignatureSize = 64;

// What an agreement gives: the shared secret; all zeros, which a peer key of low order gives with
// every private key (OpenSSL refuses to derive it); or nothing, the backend having failed before it
// could agree (no memory).
enum class Agreement { kAgreed, kAllZero, kFailed };

// An X25519 private key in the backend's own form, made once from its bytes (which computes its
// public key: the one way the library computes an X25519 public key) and then used for any number
// of agreements, from any thread. Copies share one key of the backend's; Clear (and the destructor)
// let go of it, and the backend cleanses it when the last one does.
class X25519Key {
 public:
  X25519Key() = default;
  X25519Key(const X25519Key&) = delete;
  X25519Key& operator=(const X25519Key&) = delete;
  ~X25519Key() { Clear(); }

  // Makes the key from its 32 bytes (clamped as X25519 uses them) and writes its public key.
  bool Set(const std::uint8_t* privateKey, std::uint8_t* publicKey);
  // Takes a share of `other`'s key.
  bool Share(const X25519Key& other);
  // The shared secret with a peer's public key, in `shared` only when kAgreed; the caller wipes
  // `shared` otherwise.
  Agreement Agree(const std::uint8_t* peerPublicKey, std::uint8_t* shared) const;
  bool ready() const { return key_ != nullptr; }
  void Clear();

 private:
  void* key_ = nullptr;
};

// The public key of an Ed25519 private key (its 32-byte seed).
bool Ed25519PublicFromPrivate(const std::uint8_t* privateKey, std::uint8_t* publicKey);

// Ed25519 over `message`; writes kEd25519SignatureSize bytes.
bool Ed25519Sign(const std::uint8_t* privateKey, std::span<const std::uint8_t> message, std::uint8_t* signature);

// What a signature check finds: the key's signature over the message; not that (also for a key
// that is no point); or nothing, the backend having failed before it could check (no memory).
enum class Verification { kValid, kInvalid, kFailed };
Verification Ed25519Verify(const std::uint8_t* publicKey, std::span<const std::uint8_t> message,
                           const std::uint8_t* signature);

}  // namespace karvelin::backend
