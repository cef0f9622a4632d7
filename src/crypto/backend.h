// The primitives a cryptographic backend provides to the toolkit: RSA with PKCS #1 v1.5, MD5,
// SHA-256, DES-EDE3-CBC on whole blocks, and random bytes. One backend is compiled in:
// OpenSSL's libcrypto (backend_openssl.cpp) or Windows' CNG (backend_cng.cpp).
//
// Each primitive answers only true or false. Which status a failure becomes, the length rules,
// the cipher's buffering and padding, and the DigestInfo comparison all live in toolkit.cpp, so
// that both backends give the same statuses for the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// Every RSA primitive writes at most kRsaNumberSize bytes to `out`.
// Signs `data` (a DigestInfo) in a PKCS #1 block of type 1; the signature has the modulus length.
bool SignDigestInfo(const RsaKey& key, const std::uint8_t* data, std::size_t length, std::uint8_t* out,
                    std::size_t* outLength);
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
template <std::size_t DigestSize, int Algorithm>
class Hash {
 public:
  static constexpr std::size_t kSize = DigestSize;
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
using Md5 = Hash<16, 0>;
using Sha256 = Hash<32, 1>;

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
