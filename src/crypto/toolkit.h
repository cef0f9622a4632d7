// The cryptographic toolkit, fixed to MD5, RSA with PKCS #1 v1.5 and DES-EDE3-CBC. Every
// operation returns 0 or one of the toolkit statuses of base/status.h, whichever backend
// (crypto/backend.h) the build uses.
//
// Keys are prepared once from their stored records (PublicKey, PrivateKey) and then used for any
// number of operations from any thread; the per-call working state (VerifyContext,
// RandomGenerator, EnvelopeContext) belongs to the caller and wipes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/backend.h"
#include "crypto/key_record.h"

namespace karvelin {

inline constexpr std::size_t kMaxSignatureSize = kRsaNumberSize;   // 128
inline constexpr std::size_t kMaxWrappedKeySize = kRsaNumberSize;  // 128
inline constexpr std::size_t kContentKeySize = 24;
inline constexpr std::size_t kIvSize = 8;
inline constexpr std::size_t kCipherBlockSize = 8;
inline constexpr std::size_t kMd5Size = backend::kMd5DigestSize;             // 16
inline constexpr std::size_t kDigestInfoSize = backend::kMd5DigestInfoSize;  // 34: DER DigestInfo of an MD5 digest
static_assert(backend::Md5::kSize == kMd5Size);
// PKCS #1 v1.5 padding takes 11 bytes: a signature needs a modulus of at least 34 + 11 bytes,
// wrapping a 24-byte content key one of at least 24 + 11.
inline constexpr std::size_t kMinSigningModulusBytes = kDigestInfoSize + 11;   // 45
inline constexpr std::size_t kMinWrappingModulusBytes = kContentKeySize + 11;  // 35

// What both kinds of key hold: the backend's key made from the record, and its modulus length.
// Copies share the backend's key.
class KeyHandle {
 public:
  bool usable() const { return key_ != nullptr; }
  std::size_t modulusBytes() const { return modulusBytes_; }
  const backend::RsaKey* prepared() const { return key_.get(); }

 protected:
  backend::RsaKeyHandle key_;
  std::size_t modulusBytes_ = 0;
};

// A public key ready for the toolkit. A record whose size is impossible, or which the backend
// cannot take, gives a key that exists but fails every operation with the public-key status; so does a
// default-constructed key (the all-zero key store).
class PublicKey : public KeyHandle {
 public:
  static PublicKey FromRecord(const RsaPublicKeyRecord& record);
};

// A private key ready for the toolkit; the private-key operation works by the Chinese remainder
// theorem. Unusable keys fail every operation with the private-key status.
class PrivateKey : public KeyHandle {
 public:
  static PrivateKey FromRecord(const RsaPrivateKeyRecord& record);
};

// Incremental signature check: VerifyInit, VerifyUpdate once per piece in order, VerifyFinal.
class VerifyContext {
 public:
  VerifyContext() = default;
  VerifyContext(const VerifyContext&) = delete;
  VerifyContext& operator=(const VerifyContext&) = delete;
  ~VerifyContext() = default;

 private:
  friend int VerifyInit(VerifyContext*);
  friend int VerifyUpdate(VerifyContext*, const std::uint8_t*, std::size_t);
  friend int VerifyFinal(VerifyContext*, const std::uint8_t*, std::uint32_t, const PublicKey&);
  backend::Md5 digest_;
  bool failed_ = false;
};

// Always 0; a failure to start is reported by VerifyFinal.
int VerifyInit(VerifyContext* context);
int VerifyUpdate(VerifyContext* context, const std::uint8_t* data, std::size_t length);
// 0, kTooLong (signature over 128 bytes), kPublicKeyFailed (the signature is longer than the
// modulus, not below it, or no valid signature block), kDigestMismatch (the signed DigestInfo is
// not that of the pieces).
[[nodiscard]] int VerifyFinal(VerifyContext* context, const std::uint8_t* signature, std::uint32_t signatureLength,
                              const PublicKey& key);

// A strong random source for one use; RandomFinal wipes it.
class RandomGenerator {
 public:
  RandomGenerator() = default;
  RandomGenerator(const RandomGenerator&) = delete;
  RandomGenerator& operator=(const RandomGenerator&) = delete;
  ~RandomGenerator() = default;

 private:
  friend int RandomInit(RandomGenerator*);
  friend int GenerateRandomBytes(RandomGenerator*, std::uint8_t*, std::size_t);
  friend int RandomFinal(RandomGenerator*);
  bool started_ = false;
};

int RandomInit(RandomGenerator* generator);
// 0, or kRandomUnavailable when the system's random source fails (the buffer is then wiped).
[[nodiscard]] int GenerateRandomBytes(RandomGenerator* generator, std::uint8_t* buffer, std::size_t count);
int RandomFinal(RandomGenerator* generator);

// RSASSA-PKCS1-v1_5 with MD5 over `data`. `signature` must hold 128 bytes; the signature is
// exactly the key's modulus length. 0 or kPrivateKeyFailed.
[[nodiscard]] int SignBlock(const std::uint8_t* data, std::size_t length, const PrivateKey& key,
                            std::uint8_t* signature, std::uint32_t* signatureLength);

// Checks such a signature; statuses as VerifyFinal.
[[nodiscard]] int VerifyBlockSignature(const std::uint8_t* data, std::size_t length, const std::uint8_t* signature,
                                       std::uint32_t signatureLength, const PublicKey& key);

// DES-EDE3-CBC with a content key of its own, wrapped for a public key.
class EnvelopeContext {
 public:
  EnvelopeContext() = default;
  EnvelopeContext(const EnvelopeContext&) = delete;
  EnvelopeContext& operator=(const EnvelopeContext&) = delete;
  ~EnvelopeContext();
  // Wipes the cipher state, the content key with it.
  void Clear();

 private:
  friend int SealInit(EnvelopeContext*, const PublicKey&, RandomGenerator*, std::uint8_t*, std::uint32_t*,
                      std::uint8_t*);
  friend int SealUpdate(EnvelopeContext*, const std::uint8_t*, std::size_t, std::uint8_t*, std::uint32_t*);
  friend int SealFinal(EnvelopeContext*, std::uint8_t*, std::uint32_t*);
  friend int OpenInit(EnvelopeContext*, const std::uint8_t*, std::uint32_t, const std::uint8_t*, const PrivateKey&);
  friend int OpenUpdate(EnvelopeContext*, const std::uint8_t*, std::size_t, std::uint8_t*, std::uint32_t*);
  friend int OpenFinal(EnvelopeContext*, std::uint8_t*, std::uint32_t*);
  backend::TripleDesCbc cipher_;
  std::uint8_t pending_[kCipherBlockSize] = {};  // input not yet passed to the cipher
  std::size_t pendingLength_ = 0;
  std::uint64_t input_ = 0;  // bytes handed to Update since Init
  bool ready_ = false;
};

// Draws a 24-byte content key, then the 8-byte IV, and wraps the key with RSAES-PKCS1-v1_5 for
// `key`. `wrappedKey` must hold 128 bytes. 0 or kPublicKeyFailed (kRandomUnavailable if the random
// source fails).
[[nodiscard]] int SealInit(EnvelopeContext* context, const PublicKey& key, RandomGenerator* generator,
                           std::uint8_t* wrappedKey, std::uint32_t* wrappedKeyLength, std::uint8_t* iv);
// Encrypts; only whole blocks leave, so `out` needs room for `length` + 7 bytes. `in` and `out`
// must not overlap.
int SealUpdate(EnvelopeContext* context, const std::uint8_t* in, std::size_t length, std::uint8_t* out,
               std::uint32_t* outLength);
// The last block with 1 to 8 padding bytes, each equal to their count; `out` needs 8 bytes.
int SealFinal(EnvelopeContext* context, std::uint8_t* out, std::uint32_t* outLength);

// Unwraps the content key. 0, kTooLong (wrapped key over 128 bytes) or kPrivateKeyFailed (not a
// valid encryption block for the key, or not a 24-byte key).
[[nodiscard]] int OpenInit(EnvelopeContext* context, const std::uint8_t* wrappedKey, std::uint32_t wrappedKeyLength,
                           const std::uint8_t* iv, const PrivateKey& key);
// Decrypts, holding back the last block; `out` needs room for `length` + 8 bytes and must not
// overlap `in`.
int OpenUpdate(EnvelopeContext* context, const std::uint8_t* in, std::size_t length, std::uint8_t* out,
               std::uint32_t* outLength);
// Checks and strips the padding. 0 (also when no input came at all) or kBadPadding.
[[nodiscard]] int OpenFinal(EnvelopeContext* context, std::uint8_t* out, std::uint32_t* outLength);

// The DER DigestInfo of an MD5 digest: the 34 bytes an MD5-with-RSA signature carries.
void Md5DigestInfo(const std::uint8_t* data, std::size_t length, std::uint8_t* digestInfo);

}  // namespace karvelin
