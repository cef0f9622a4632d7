// What the OpenSSL backend's files share: the mark that keeps OpenSSL's error queue the host's,
// deleters for OpenSSL's objects, and the one cache of the algorithms fetched from the provider.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <atomic>
#include <memory>

namespace karvelin::backend {

// While it lives, the errors OpenSSL queues for this thread are the library's own: when it ends
// they are taken off again, and the errors the host had queued before (a client application using
// OpenSSL itself) stay as they were.
class ErrorMark {
 public:
  ErrorMark() { ERR_set_mark(); }
  ~ErrorMark() { ERR_pop_to_mark(); }
  ErrorMark(const ErrorMark&) = delete;
  ErrorMark& operator=(const ErrorMark&) = delete;
};

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }  // cleanses a private key
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

struct BnDeleter {
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

struct RandDeleter {
  void operator()(EVP_RAND_CTX* generator) const { EVP_RAND_CTX_free(generator); }
};

// An algorithm fetched from the provider at its first use and kept for the process: OpenSSL then
// finds it in its cache, also when many threads use it for the first time at the same moment. A
// fetch that fails (no memory) is not kept: the next use tries again.
template <typename T, T* (*FetchByName)(OSSL_LIB_CTX*, const char*, const char*), void (*Free)(T*)>
class Fetched {
 public:
  explicit Fetched(const char* name) : name_(name) {}
  Fetched(const Fetched&) = delete;
  Fetched& operator=(const Fetched&) = delete;
  ~Fetched() { Free(value_.load()); }

  T* Get() {
    T* value = value_.load(std::memory_order_acquire);
    if (value != nullptr) return value;
    T* fetched = FetchByName(nullptr, name_, nullptr);
    if (fetched == nullptr) return nullptr;
    if (value_.compare_exchange_strong(value, fetched, std::memory_order_acq_rel)) return fetched;
    Free(fetched);  // another thread kept one first
    return value;
  }

 private:
  const char* name_;
  std::atomic<T*> value_{nullptr};
};

// Every algorithm the backend uses. The RSA ones are held although only OpenSSL looks them up by
// name: holding them keeps them in OpenSSL's cache.
struct Algorithms {
  Fetched<EVP_MD, EVP_MD_fetch, EVP_MD_free> md5{"MD5"};
  Fetched<EVP_MD, EVP_MD_fetch, EVP_MD_free> sha256{"SHA256"};
  Fetched<EVP_CIPHER, EVP_CIPHER_fetch, EVP_CIPHER_free> tripleDes{"DES-EDE3-CBC"};
  Fetched<EVP_KEYMGMT, EVP_KEYMGMT_fetch, EVP_KEYMGMT_free> rsaKeys{"RSA"};
  Fetched<EVP_SIGNATURE, EVP_SIGNATURE_fetch, EVP_SIGNATURE_free> rsaSignature{"RSA"};
  Fetched<EVP_ASYM_CIPHER, EVP_ASYM_CIPHER_fetch, EVP_ASYM_CIPHER_free> rsaWrapping{"RSA"};
  Fetched<EVP_RAND, EVP_RAND_fetch, EVP_RAND_free> generator{"CTR-DRBG"};
  Fetched<EVP_MAC, EVP_MAC_fetch, EVP_MAC_free> hmac{"HMAC"};
  Fetched<EVP_CIPHER, EVP_CIPHER_fetch, EVP_CIPHER_free> aesGcm{"AES-256-GCM"};
  Fetched<EVP_CIPHER, EVP_CIPHER_fetch, EVP_CIPHER_free> chachaPoly{"ChaCha20-Poly1305"};
};

// The process's one set. It is given back when the library is unloaded (or the process ends):
// OpenSSL, which the library loaded first, is still there then, and anything still using an
// algorithm holds its own reference.
Algorithms& Fetch();

}  // namespace karvelin::backend
