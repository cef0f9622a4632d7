#include "crypto/toolkit.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstring>

#include "base/faults.h"
#include "base/secure.h"
#include "base/status.h"

namespace karvelin {

namespace {

// DER prefix of DigestInfo { AlgorithmIdentifier { md5, NULL }, OCTET STRING (16) }.
constexpr std::uint8_t kMd5DigestInfoPrefix[18] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                   0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
static_assert(sizeof kMd5DigestInfoPrefix + kMd5Size == kDigestInfoSize);

struct BnDeleter {
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using BnHandle = std::unique_ptr<BIGNUM, BnDeleter>;

struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyCtxHandle = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// Numbers live in OpenSSL's secure heap where it has one; either way they are cleansed when
// freed, and so are the parameter blocks built from them.
template <std::size_t N>
BnHandle Number(const std::array<std::uint8_t, N>& field) {
  BnHandle number(BN_secure_new());
  if (number != nullptr && BN_bin2bn(field.data(), static_cast<int>(N), number.get()) == nullptr) number.reset();
  return number;
}

// Builds an RSA key from its numbers; null when OpenSSL does not take them.
PkeyHandle BuildKey(int selection, const std::initializer_list<std::pair<const char*, const BIGNUM*>>& numbers) {
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  if (builder == nullptr) return nullptr;
  bool ok = true;
  for (const auto& [name, value] : numbers) {
    ok = ok && value != nullptr && OSSL_PARAM_BLD_push_BN(builder, name, value) == 1;
  }
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(builder) : nullptr;
  OSSL_PARAM_BLD_free(builder);
  if (params == nullptr) return nullptr;

  EVP_PKEY* key = nullptr;
  PkeyCtxHandle context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (context == nullptr || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, selection, params) != 1) {
    key = nullptr;
  }
  OSSL_PARAM_free(params);
  ERR_clear_error();
  return PkeyHandle(key, EVP_PKEY_free);
}

std::shared_ptr<const PreparedKey> Prepare(PkeyHandle key) {
  static std::atomic<std::uint64_t> nextId{1};
  if (key == nullptr) return nullptr;
  auto prepared = std::make_shared<PreparedKey>();
  prepared->key = std::move(key);
  prepared->id = nextId.fetch_add(1, std::memory_order_relaxed);
  return prepared;
}

enum class RsaOperation { kSign, kVerifyRecover, kEncrypt, kDecrypt };

EVP_PKEY_CTX* NewOperationContext(EVP_PKEY* key, RsaOperation operation) {
  // A private-key operation works on a copy of the key that belongs to this thread: OpenSSL keeps
  // the blinding of an RSA key with the key, and threads sharing one key take turns at it.
  const bool privateOperation = operation == RsaOperation::kSign || operation == RsaOperation::kDecrypt;
  EVP_PKEY* own = privateOperation ? EVP_PKEY_dup(key) : key;
  if (own == nullptr) return nullptr;
  PkeyCtxHandle context(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  if (privateOperation) EVP_PKEY_free(own);  // the context holds its own reference
  if (context == nullptr) return nullptr;
  int started = 0;
  switch (operation) {
    case RsaOperation::kSign: started = EVP_PKEY_sign_init(context.get()); break;
    case RsaOperation::kVerifyRecover: started = EVP_PKEY_verify_recover_init(context.get()); break;
    case RsaOperation::kEncrypt: started = EVP_PKEY_encrypt_init(context.get()); break;
    case RsaOperation::kDecrypt: started = EVP_PKEY_decrypt_init(context.get()); break;
  }
  if (started != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) return nullptr;
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
  // Newer OpenSSL answers a bad key block with a random key instead of an error; the envelope
  // needs the error.
  if (operation == RsaOperation::kDecrypt) {
    unsigned int implicitRejection = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &implicitRejection), OSSL_PARAM_END};
    if (EVP_PKEY_CTX_set_params(context.get(), params) != 1) return nullptr;
  }
#endif
  return context.release();
}

// Each thread keeps the RSA contexts it made for the keys it used last. An entry is found by the
// key's identity, which is never reused, and holds a reference to its key, so an entry can never
// serve another key; a replaced key's contexts are freed as newer keys push them out.
class ThreadContexts {
 public:
  ~ThreadContexts() {
    for (Entry& entry : entries_) EVP_PKEY_CTX_free(entry.context);
  }
  EVP_PKEY_CTX* Get(const PreparedKey& key, RsaOperation operation) {
    for (Entry& entry : entries_) {
      if (entry.context != nullptr && entry.id == key.id && entry.operation == operation) return entry.context;
    }
    EVP_PKEY_CTX* context = NewOperationContext(key.key.get(), operation);
    if (context == nullptr) return nullptr;
    Entry& slot = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    EVP_PKEY_CTX_free(slot.context);
    slot = Entry{key.id, operation, context};
    return context;
  }

 private:
  struct Entry {
    std::uint64_t id = 0;
    RsaOperation operation = RsaOperation::kSign;
    EVP_PKEY_CTX* context = nullptr;
  };
  std::array<Entry, 16> entries_{};
  std::size_t next_ = 0;
};

EVP_PKEY_CTX* OperationContext(const PreparedKey* key, RsaOperation operation) {
  thread_local ThreadContexts contexts;
  return key != nullptr ? contexts.Get(*key, operation) : nullptr;
}

// The algorithms, fetched from the provider once, before any of them is used: OpenSSL then finds
// them in its cache, also when many threads make their first RSA operation at the same moment.
struct Algorithms {
  Algorithms()
      : md5(EVP_MD_fetch(nullptr, "MD5", nullptr)),
        cipher(EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr)),
        keys(EVP_KEYMGMT_fetch(nullptr, "RSA", nullptr)),
        signature(EVP_SIGNATURE_fetch(nullptr, "RSA", nullptr)),
        wrapping(EVP_ASYM_CIPHER_fetch(nullptr, "RSA", nullptr)) {}
  EVP_MD* md5;
  EVP_CIPHER* cipher;
  EVP_KEYMGMT* keys;
  EVP_SIGNATURE* signature;
  EVP_ASYM_CIPHER* wrapping;
};

const Algorithms& Fetched() {
  static const Algorithms algorithms;
  return algorithms;
}

const EVP_MD* Md5() { return Fetched().md5; }

const EVP_CIPHER* DesEde3Cbc() { return Fetched().cipher; }

// Recovers the DigestInfo from a signature with the public key and compares it with `expected`.
int CheckSignature(const std::uint8_t* expected, const std::uint8_t* signature, std::uint32_t signatureLength,
                   const PublicKey& key) {
  if (signatureLength > kMaxSignatureSize) return status::kTooLong;
  if (faults::Fail(faults::Point::kToolkit)) return status::kPublicKeyFailed;
  if (!key.usable() || key.modulusBytes() < kMinWrappingModulusBytes || signatureLength > key.modulusBytes()) {
    return status::kPublicKeyFailed;
  }
  std::uint8_t recovered[kMaxSignatureSize];
  std::size_t recoveredLength = sizeof recovered;
  EVP_PKEY_CTX* context = OperationContext(key.prepared(), RsaOperation::kVerifyRecover);
  const bool ok = context != nullptr &&
                  EVP_PKEY_verify_recover(context, recovered, &recoveredLength, signature, signatureLength) == 1;
  ERR_clear_error();
  if (!ok) return status::kPublicKeyFailed;
  if (recoveredLength != kDigestInfoSize || CRYPTO_memcmp(recovered, expected, kDigestInfoSize) != 0) {
    return status::kDigestMismatch;
  }
  return status::kOk;
}

void DigestInfoFromDigest(const std::uint8_t* digest, std::uint8_t* digestInfo) {
  std::memcpy(digestInfo, kMd5DigestInfoPrefix, sizeof kMd5DigestInfoPrefix);
  std::memcpy(digestInfo + sizeof kMd5DigestInfoPrefix, digest, kMd5Size);
}

}  // namespace

PublicKey PublicKey::FromRecord(const RsaPublicKeyRecord& record) {
  (void)Fetched();
  PublicKey key;
  if (!HasSoundSize(record.modulusBits, record.modulus)) return key;
  const BnHandle n = Number(record.modulus);
  const BnHandle e = Number(record.publicExponent);
  key.key_ = Prepare(BuildKey(EVP_PKEY_PUBLIC_KEY, {{OSSL_PKEY_PARAM_RSA_N, n.get()}, {OSSL_PKEY_PARAM_RSA_E, e.get()}}));
  if (key.key_ != nullptr) key.modulusBytes_ = ModulusBytes(record.modulusBits);
  return key;
}

PrivateKey PrivateKey::FromRecord(const RsaPrivateKeyRecord& record) {
  (void)Fetched();
  PrivateKey key;
  if (!HasSoundSize(record.modulusBits, record.modulus)) return key;
  const BnHandle n = Number(record.modulus);
  const BnHandle e = Number(record.publicExponent);
  const BnHandle d = Number(record.privateExponent);
  const BnHandle p = Number(record.prime1);
  const BnHandle q = Number(record.prime2);
  const BnHandle dp = Number(record.exponent1);
  const BnHandle dq = Number(record.exponent2);
  const BnHandle qinv = Number(record.coefficient);
  key.key_ = Prepare(BuildKey(EVP_PKEY_KEYPAIR, {{OSSL_PKEY_PARAM_RSA_N, n.get()},
                                         {OSSL_PKEY_PARAM_RSA_E, e.get()},
                                         {OSSL_PKEY_PARAM_RSA_D, d.get()},
                                         {OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()},
                                         {OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()},
                                         {OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()},
                                         {OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()},
                                         {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()}}));
  if (key.key_ != nullptr) key.modulusBytes_ = ModulusBytes(record.modulusBits);
  return key;
}

void Md5DigestInfo(const std::uint8_t* data, std::size_t length, std::uint8_t* digestInfo) {
  std::uint8_t digest[kMd5Size];
  unsigned int digestLength = 0;
  if (EVP_Digest(data, length, digest, &digestLength, Md5(), nullptr) != 1 || digestLength != kMd5Size) {
    std::memset(digest, 0, sizeof digest);  // cannot happen with a working libcrypto; checks then fail
  }
  DigestInfoFromDigest(digest, digestInfo);
}

VerifyContext::~VerifyContext() { EVP_MD_CTX_free(digest_); }

int VerifyInit(VerifyContext* context) {
  if (context->digest_ == nullptr) context->digest_ = EVP_MD_CTX_new();
  context->failed_ = context->digest_ == nullptr || EVP_DigestInit_ex(context->digest_, Md5(), nullptr) != 1;
  return status::kOk;
}

int VerifyUpdate(VerifyContext* context, const std::uint8_t* data, std::size_t length) {
  if (!context->failed_ && EVP_DigestUpdate(context->digest_, data, length) != 1) context->failed_ = true;
  return status::kOk;
}

int VerifyFinal(VerifyContext* context, const std::uint8_t* signature, std::uint32_t signatureLength,
                const PublicKey& key) {
  std::uint8_t digest[kMd5Size];
  unsigned int digestLength = 0;
  if (context->failed_ || context->digest_ == nullptr ||
      EVP_DigestFinal_ex(context->digest_, digest, &digestLength) != 1 || digestLength != kMd5Size) {
    return signatureLength > kMaxSignatureSize ? status::kTooLong : status::kPublicKeyFailed;
  }
  std::uint8_t expected[kDigestInfoSize];
  DigestInfoFromDigest(digest, expected);
  return CheckSignature(expected, signature, signatureLength, key);
}

int RandomInit(RandomGenerator* generator) {
  generator->started_ = true;
  return status::kOk;
}

int GenerateRandomBytes(RandomGenerator* generator, std::uint8_t* buffer, std::size_t count) {
  // OpenSSL's private generator is seeded from the system and reseeds itself.
  if (!generator->started_ || count > static_cast<std::size_t>(INT32_MAX) || faults::Fail(faults::Point::kToolkit) ||
      RAND_priv_bytes(buffer, static_cast<int>(count)) != 1) {
    Wipe(buffer, count);
    ERR_clear_error();
    return status::kRandomUnavailable;
  }
  return status::kOk;
}

int RandomFinal(RandomGenerator* generator) {
  generator->started_ = false;
  return status::kOk;
}

int SignBlock(const std::uint8_t* data, std::size_t length, const PrivateKey& key, std::uint8_t* signature,
              std::uint32_t* signatureLength) {
  if (!key.usable() || key.modulusBytes() < kMinSigningModulusBytes) return status::kPrivateKeyFailed;
  if (faults::Fail(faults::Point::kToolkit)) return status::kPrivateKeyFailed;
  std::uint8_t digestInfo[kDigestInfoSize];
  Md5DigestInfo(data, length, digestInfo);
  std::size_t produced = kMaxSignatureSize;
  // Without a digest set, OpenSSL signs the given DigestInfo with PKCS #1 v1.5 block type 1.
  EVP_PKEY_CTX* context = OperationContext(key.prepared(), RsaOperation::kSign);
  const bool ok = context != nullptr &&
                  EVP_PKEY_sign(context, signature, &produced, digestInfo, sizeof digestInfo) == 1 &&
                  produced == key.modulusBytes();
  ERR_clear_error();
  if (!ok) {
    Wipe(signature, kMaxSignatureSize);
    return status::kPrivateKeyFailed;
  }
  *signatureLength = static_cast<std::uint32_t>(produced);
  return status::kOk;
}

int VerifyBlockSignature(const std::uint8_t* data, std::size_t length, const std::uint8_t* signature,
                         std::uint32_t signatureLength, const PublicKey& key) {
  if (signatureLength > kMaxSignatureSize) return status::kTooLong;
  std::uint8_t expected[kDigestInfoSize];
  Md5DigestInfo(data, length, expected);
  return CheckSignature(expected, signature, signatureLength, key);
}

EnvelopeContext::~EnvelopeContext() { EVP_CIPHER_CTX_free(cipher_); }

void EnvelopeContext::Clear() {
  if (cipher_ != nullptr) EVP_CIPHER_CTX_reset(cipher_);  // cleanses the key schedule
  input_ = 0;
  ready_ = false;
}

namespace {

bool StartCipher(EVP_CIPHER_CTX** cipher, const std::uint8_t* key, const std::uint8_t* iv, bool encrypt) {
  if (*cipher == nullptr) *cipher = EVP_CIPHER_CTX_new();
  if (*cipher == nullptr) return false;
  // EVP's DES-EDE3-CBC takes the key bytes 0-7, 8-15 and 16-23 as the encrypt, decrypt and encrypt
  // keys, ignores parity bits and pads with PKCS #5.
  return EVP_CipherInit_ex(*cipher, DesEde3Cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1;
}

}  // namespace

int SealInit(EnvelopeContext* context, const PublicKey& key, RandomGenerator* generator, std::uint8_t* wrappedKey,
             std::uint32_t* wrappedKeyLength, std::uint8_t* iv) {
  context->Clear();
  if (!key.usable() || key.modulusBytes() < kMinWrappingModulusBytes) return status::kPublicKeyFailed;
  if (faults::Fail(faults::Point::kToolkit)) return status::kPublicKeyFailed;
  SecretBytes<kContentKeySize> contentKey;
  if (int failed = GenerateRandomBytes(generator, contentKey.data(), contentKey.size())) return failed;
  if (int failed = GenerateRandomBytes(generator, iv, kIvSize)) return failed;

  std::size_t produced = kMaxWrappedKeySize;
  EVP_PKEY_CTX* wrap = OperationContext(key.prepared(), RsaOperation::kEncrypt);
  const bool wrapped = wrap != nullptr &&
                       EVP_PKEY_encrypt(wrap, wrappedKey, &produced, contentKey.data(), contentKey.size()) == 1 &&
                       produced == key.modulusBytes();
  ERR_clear_error();
  if (!wrapped || !StartCipher(&context->cipher_, contentKey.data(), iv, true)) {
    context->Clear();
    return status::kPublicKeyFailed;
  }
  *wrappedKeyLength = static_cast<std::uint32_t>(produced);
  context->ready_ = true;
  return status::kOk;
}

namespace {

int Update(EVP_CIPHER_CTX* cipher, bool ready, const std::uint8_t* in, std::size_t length, std::uint8_t* out,
           std::uint32_t* outLength) {
  *outLength = 0;
  int produced = 0;
  if (!ready || length > static_cast<std::size_t>(INT32_MAX - 16) ||
      EVP_CipherUpdate(cipher, out, &produced, in, static_cast<int>(length)) != 1) {
    return -1;
  }
  *outLength = static_cast<std::uint32_t>(produced);
  return 0;
}

}  // namespace

int SealUpdate(EnvelopeContext* context, const std::uint8_t* in, std::size_t length, std::uint8_t* out,
               std::uint32_t* outLength) {
  // Encryption of whole or partial blocks cannot fail once the context is ready.
  context->input_ += length;
  return Update(context->cipher_, context->ready_, in, length, out, outLength) == 0 ? status::kOk
                                                                                   : status::kPublicKeyFailed;
}

int SealFinal(EnvelopeContext* context, std::uint8_t* out, std::uint32_t* outLength) {
  *outLength = 0;
  int produced = 0;
  if (!context->ready_ || EVP_CipherFinal_ex(context->cipher_, out, &produced) != 1) return status::kPublicKeyFailed;
  *outLength = static_cast<std::uint32_t>(produced);
  return status::kOk;
}

int OpenInit(EnvelopeContext* context, const std::uint8_t* wrappedKey, std::uint32_t wrappedKeyLength,
             const std::uint8_t* iv, const PrivateKey& key) {
  context->Clear();
  if (wrappedKeyLength > kMaxWrappedKeySize) return status::kTooLong;
  if (!key.usable() || key.modulusBytes() < kMinSigningModulusBytes) return status::kPrivateKeyFailed;
  if (faults::Fail(faults::Point::kToolkit)) return status::kPrivateKeyFailed;

  SecretBytes<kMaxWrappedKeySize> contentKey;
  std::size_t produced = contentKey.size();
  EVP_PKEY_CTX* unwrap = OperationContext(key.prepared(), RsaOperation::kDecrypt);
  const bool ok = unwrap != nullptr &&
                  EVP_PKEY_decrypt(unwrap, contentKey.data(), &produced, wrappedKey, wrappedKeyLength) == 1 &&
                  produced == kContentKeySize;
  ERR_clear_error();
  if (!ok || !StartCipher(&context->cipher_, contentKey.data(), iv, false)) {
    context->Clear();
    return status::kPrivateKeyFailed;
  }
  context->ready_ = true;
  return status::kOk;
}

int OpenUpdate(EnvelopeContext* context, const std::uint8_t* in, std::size_t length, std::uint8_t* out,
               std::uint32_t* outLength) {
  context->input_ += length;
  return Update(context->cipher_, context->ready_, in, length, out, outLength) == 0 ? status::kOk
                                                                                   : status::kPrivateKeyFailed;
}

int OpenFinal(EnvelopeContext* context, std::uint8_t* out, std::uint32_t* outLength) {
  *outLength = 0;
  if (!context->ready_) return status::kPrivateKeyFailed;
  if (context->input_ == 0) return status::kOk;  // nothing came, nothing leaves
  if (faults::Fail(faults::Point::kToolkit)) return status::kBadPadding;
  int produced = 0;
  const bool ok = EVP_CipherFinal_ex(context->cipher_, out, &produced) == 1;
  ERR_clear_error();
  if (!ok) return status::kBadPadding;
  *outLength = static_cast<std::uint32_t>(produced);
  return status::kOk;
}

}  // namespace karvelin
