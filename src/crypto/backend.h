// The primitives a cryptographic backend provides to the toolkit: RSA with PKCS #1 v1.5, MD5,
// DES-EDE3-CBC on whole blocks, and random bytes; and SHA-256 for the channel program. One
// backend is compiled in: OpenSSL's libcrypto (backend_openssl.cpp) or Windows' CNG
// (backend_cng.cpp).
//
// Each primitive answers only true or false. Which status a failure becomes, the length rules,
// the cipher's buffering and padding, and the DigestInfo comparison all live in toolkit.cpp, so
// that both backends give the same statuses for the same bytes. Per-operation state of a key is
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

// The hashes a backend provides. The toolkit uses MD5 alone. SHA-256 is here only for the
// channel program (tools/channel), which announces a SHA-256 digest of everything it transfers,
// so that it gets the same hash on both backends; nothing in the library uses it.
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
using Sha256 = Hash<HashAlgorithm::kSha256>;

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

}  // namespace karvelin::backend
