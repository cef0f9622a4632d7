// The cryptographic toolkit, fixed to MD5, RSA with PKCS #1 v1.5 and DES-EDE3-CBC. Every
// operation returns 0 or one of the toolkit statuses of base/status.h, whichever backend
// (crypto/backend.h) the build uses.
//
// Keys are prepared once from their stored records (PublicKey, PrivateKey) and then used for any
// number of operations from any thread; the per-call working state (VerifyContext,
// RandomGenerator, SealContext, OpenContext) belongs to the caller and wipes itself.
//
// Signatures and wrapped keys are stored in fields of 128 bytes together with their length, and
// are handed over that way: the field and the length it declares, which may exceed the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/backend.h"
#include "crypto/rsa_key.h"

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

// Whether a private key and the public key its partners verify with belong together: the numbers
// of `record`, from which `key` was made, agree (backend::PrivateNumbersAgree), and a test signature
// made with `key` verifies under `publicKey`. A key too short to sign, which every signing refuses,
// has nothing to show and passes. Meant for once, when the keys are loaded.
[[nodiscard]] bool KeyPairAgrees(const RsaPrivateKeyRecord& record, const PrivateKey& key, const PublicKey& publicKey);

// Incremental signature check: make one, Update once per piece in order, then Final.
class VerifyContext {
 public:
  VerifyContext();
  VerifyContext(const VerifyContext&) = delete;
  VerifyContext& operator=(const VerifyContext&) = delete;
  ~VerifyContext() = default;

  // A failure of the digest, here or when starting it, is reported by Final.
  void Update(std::span<const std::uint8_t> data);
  // Checks the signature held by the first `signatureLength` bytes of `signature`. 0, kTooLong
  // (signatureLength over 128), kPublicKeyFailed (the signature is longer than the modulus, not
  // below it, or no valid signature block), kDigestMismatch (the signed DigestInfo is not that of
  // the pieces).
  [[nodiscard]] int Final(std::span<const std::uint8_t, kMaxSignatureSize> signature, std::uint32_t signatureLength,
                          const PublicKey& key);

 private:
  backend::Md5 digest_;
  bool failed_ = false;
};

// A strong random source, ready from the start until Close.
class RandomGenerator {
 public:
  RandomGenerator() = default;
  RandomGenerator(const RandomGenerator&) = delete;
  RandomGenerator& operator=(const RandomGenerator&) = delete;
  ~RandomGenerator() = default;

  // Fills `buffer`: 0, or kRandomUnavailable when the system's random source fails or the
  // generator was closed (the buffer is then wiped).
  [[nodiscard]] int Generate(std::span<std::uint8_t> buffer);
  // Ends the generator's use: Generate fails from then on.
  void Close();

 private:
  bool open_ = true;
};

// RSASSA-PKCS1-v1_5 with MD5 over `data`. `signature` must hold 128 bytes; the signature is
// exactly the key's modulus length. 0 or kPrivateKeyFailed.
[[nodiscard]] int SignBlock(const std::uint8_t* data, std::size_t length, const PrivateKey& key,
                            std::uint8_t* signature, std::uint32_t* signatureLength);

// Checks such a signature; statuses as VerifyContext::Final.
[[nodiscard]] int VerifyBlockSignature(const std::uint8_t* data, std::size_t length, const std::uint8_t* signature,
                                       std::uint32_t signatureLength, const PublicKey& key);

// DES-EDE3-CBC under a content key of its own, which travels wrapped for the receiver's public
// key: the state both directions share. An `out` with less room than a call below needs fails
// that call with the status of its direction (kPublicKeyFailed when sealing, kPrivateKeyFailed
// when opening), and nothing is written.
class EnvelopeContext {
 public:
  EnvelopeContext(const EnvelopeContext&) = delete;
  EnvelopeContext& operator=(const EnvelopeContext&) = delete;
  ~EnvelopeContext();
  // Wipes the cipher state, the content key with it.
  void Clear();

 protected:
  EnvelopeContext() = default;
  // Runs the cipher over the pending bytes and `in` together, except the last bytes, which stay
  // pending: fewer than a block, or exactly one block when `holdLastBlock`.
  bool Process(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t* outLength,
               bool holdLastBlock);

  backend::TripleDesCbc cipher_;
  std::uint8_t pending_[kCipherBlockSize] = {};  // input not yet passed to the cipher
  std::size_t pendingLength_ = 0;
  std::uint64_t input_ = 0;  // bytes handed to Update since Start
  bool ready_ = false;
};

// Encryption: Start, Update once per piece in order, Final.
class SealContext : public EnvelopeContext {
 public:
  SealContext() = default;
  // Draws a 24-byte content key from `random`, then the IV, and wraps the key with
  // RSAES-PKCS1-v1_5 for `key`. 0 or kPublicKeyFailed (kRandomUnavailable if the random source
  // fails).
  [[nodiscard]] int Start(const PublicKey& key, RandomGenerator& random,
                          std::span<std::uint8_t, kMaxWrappedKeySize> wrappedKey, std::uint32_t* wrappedKeyLength,
                          std::span<std::uint8_t, kIvSize> iv);
  // Encrypts; only whole blocks leave, so `out` needs room for `in.size()` + 7 bytes (only for
  // the blocks that leave, in fact). `in` and `out` must not overlap. 0, or kPublicKeyFailed when
  // not started.
  [[nodiscard]] int Update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t* outLength);
  // The last block with 1 to 8 padding bytes, each equal to their count; `out` needs 8 bytes. 0, or
  // kPublicKeyFailed when not started.
  [[nodiscard]] int Final(std::span<std::uint8_t> out, std::uint32_t* outLength);
};

// Decryption: Start, Update once per piece in order, Final.
class OpenContext : public EnvelopeContext {
 public:
  OpenContext() = default;
  // Unwraps the content key held by the first `wrappedKeyLength` bytes of `wrappedKey`. 0,
  // kTooLong (wrappedKeyLength over 128) or kPrivateKeyFailed (not a valid encryption block for
  // the key, or not a 24-byte key). A block that does not open still leaves the context
  // decrypting (decrypting() is true), under a random key: Update takes the ciphertext as it
  // would under the sender's key, and Final fails with kPrivateKeyFailed.
  [[nodiscard]] int Start(std::span<const std::uint8_t, kMaxWrappedKeySize> wrappedKey, std::uint32_t wrappedKeyLength,
                          std::span<const std::uint8_t, kIvSize> iv, const PrivateKey& key);
  // Decrypts, holding back the last block; `out` needs room for `in.size()` + 8 bytes (only for
  // the blocks that leave, in fact) and must not overlap `in`. 0, or kPrivateKeyFailed when not
  // started.
  [[nodiscard]] int Update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t* outLength);
  // Checks and strips the padding and writes the rest of the last block; `out` needs 7 bytes
  // unless no input came. 0 (also when no input came at all), kBadPadding, or kPrivateKeyFailed
  // when not started.
  [[nodiscard]] int Final(std::span<std::uint8_t> out, std::uint32_t* outLength);
  // Whether Update takes ciphertext: after a Start that unwrapped a key, or one whose key block
  // did not open.
  bool decrypting() const { return ready_; }

 private:
  int FinishBlocks(std::span<std::uint8_t> out, std::uint32_t* outLength);

  bool rejected_ = false;  // the key block did not open: Final fails whatever the ciphertext
};

// The DER DigestInfo of an MD5 digest: the 34 bytes an MD5-with-RSA signature carries. False when
// the digest cannot be made (no memory for the hash); `digestInfo` then holds no digest of the data
// and must be neither signed nor compared.
[[nodiscard]] bool Md5DigestInfo(const std::uint8_t* data, std::size_t length, std::uint8_t* digestInfo);

}  // namespace karvelin
