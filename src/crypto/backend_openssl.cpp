// Every primitive of backend.h on OpenSSL 3's libcrypto, in backend.h's sections: RSA through
// EVP_PKEY with contexts pooled per key, MD5 and SHA-256 through EVP_MD, DES-EDE3-CBC and the AEAD
// ciphers through EVP_CIPHER, HMAC through EVP_MAC, X25519 and Ed25519 through EVP_PKEY.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "crypto/backend.h"
#include "crypto/handle_pool.h"
#include "crypto/openssl_key.h"
#include "crypto/openssl_util.h"

namespace karvelin::backend {

const char kName[] = "openssl";
const bool kHasProfile2 = true;

Algorithms& Fetch() {
  static Algorithms algorithms;
  return algorithms;
}

// 1. RSA, MD5, DES-EDE3-CBC, random bytes.

namespace {

enum class RsaOperation { kSign, kVerifyRecover, kEncrypt, kDecrypt };
constexpr std::size_t kRsaOperations = 4;

}  // namespace

// OpenSSL's key, and for each operation the idle contexts made for it (handle_pool.h).
struct RsaKey {
  PkeyHandle key;
  mutable std::array<HandlePool<EVP_PKEY_CTX*, PkeyCtxDeleter>, kRsaOperations> contexts;
};

namespace {

// Fetches what profile 1's operations use when the first key is imported, before any of them
// runs.
void FetchRsa() {
  Algorithms& algorithms = Fetch();
  (void)algorithms.md5.Get();
  (void)algorithms.tripleDes.Get();
  (void)algorithms.rsaKeys.Get();
  (void)algorithms.rsaSignature.Get();
  (void)algorithms.rsaWrapping.Get();
  (void)algorithms.generator.Get();
}

// Generators of the library's own (CTR-DRBG on AES-256), each seeded from the system's entropy
// source with no parent generator and leased for one request. OpenSSL 3.0's shared generators
// look at their parent's reseed count under the parent's lock at every request, so threads
// drawing random bytes at once queue there; these have no parent to look at. Each reseeds itself
// after its interval, and after a fork, as OpenSSL's own do.
HandlePool<EVP_RAND_CTX*, RandDeleter>& Generators() {
  static HandlePool<EVP_RAND_CTX*, RandDeleter> generators;
  return generators;
}

EVP_RAND_CTX* NewGenerator() {
  if (Fetch().generator.Get() == nullptr) return nullptr;
  EVP_RAND_CTX* generator = EVP_RAND_CTX_new(Fetch().generator.Get(), nullptr);
  if (generator == nullptr) return nullptr;
  char cipher[] = "AES-256-CTR";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0), OSSL_PARAM_END};
  if (EVP_RAND_instantiate(generator, 256, 0, nullptr, 0, params) != 1) {
    EVP_RAND_CTX_free(generator);
    return nullptr;
  }
  return generator;
}

// Fills `buffer` from a leased generator, in requests the generator takes (CTR-DRBG takes up to
// 64 KiB at a time).
bool Generate(std::uint8_t* buffer, std::size_t count) {
  constexpr std::size_t most = 4096;
  const Lease generator(Generators(), NewGenerator);
  if (generator.get() == nullptr) return false;
  while (count != 0) {
    const std::size_t piece = count < most ? count : most;
    if (EVP_RAND_generate(generator.get(), buffer, piece, 256, 0, nullptr, 0) != 1) return false;
    buffer += piece;
    count -= piece;
  }
  return true;
}

// Numbers live in OpenSSL's secure heap where it has one; either way they are cleansed when
// freed, and so are the parameter blocks built from them.
template <std::size_t N>
Bn Number(const std::array<std::uint8_t, N>& field) {
  Bn number(BN_secure_new());
  if (number != nullptr && BN_bin2bn(field.data(), static_cast<int>(N), number.get()) == nullptr) number.reset();
  return number;
}

// Builds an RSA key from its numbers; null when OpenSSL does not take them.
PkeyHandle BuildKey(int selection, const std::initializer_list<std::pair<const char*, const BIGNUM*>>& numbers) {
  const ErrorMark mark;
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
  PkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (context == nullptr || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, selection, params) != 1) {
    key = nullptr;
  }
  OSSL_PARAM_free(params);
  return PkeyHandle(key, EVP_PKEY_free);
}

RsaKeyHandle Prepare(PkeyHandle key) {
  if (key == nullptr) return nullptr;
  auto prepared = std::make_shared<RsaKey>();
  prepared->key = std::move(key);
  return prepared;
}

EVP_PKEY_CTX* NewOperationContext(EVP_PKEY* key, RsaOperation operation) {
  // A private-key context works on a copy of the key of its own: OpenSSL keeps the blinding of an
  // RSA key with the key, and threads sharing one key would take turns at it.
  const bool privateOperation = operation == RsaOperation::kSign || operation == RsaOperation::kDecrypt;
  EVP_PKEY* own = privateOperation ? EVP_PKEY_dup(key) : key;
  if (own == nullptr) return nullptr;
  PkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  if (privateOperation) EVP_PKEY_free(own);  // the context holds its own reference
  if (context == nullptr) return nullptr;
  int started = 0;
  switch (operation) {
    case RsaOperation::kSign:
      started = EVP_PKEY_sign_init(context.get());
      break;
    case RsaOperation::kVerifyRecover:
      started = EVP_PKEY_verify_recover_init(context.get());
      break;
    case RsaOperation::kEncrypt:
      started = EVP_PKEY_encrypt_init(context.get());
      break;
    case RsaOperation::kDecrypt:
      started = EVP_PKEY_decrypt_init(context.get());
      break;
  }
  // The key block is padded here before it is encrypted (WrapKey), with random bytes of the
  // library's own generators; every other operation pads, or checks the padding, in OpenSSL.
  const int padding = operation == RsaOperation::kEncrypt ? RSA_NO_PADDING : RSA_PKCS1_PADDING;
  if (started != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) != 1) return nullptr;
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
  // Newer OpenSSL answers a bad key block with a random key instead of an error; the envelope
  // needs the error.
  if (operation == RsaOperation::kDecrypt) {
    unsigned int implicitRejection = 0;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &implicitRejection),
                           OSSL_PARAM_END};
    if (EVP_PKEY_CTX_set_params(context.get(), params) != 1) return nullptr;
  }
#endif
  return context.release();
}

using PkeyOperation = int (*)(EVP_PKEY_CTX*, unsigned char*, std::size_t*, const unsigned char*, std::size_t);

bool RunRsa(const RsaKey& key, RsaOperation operation, PkeyOperation run, const std::uint8_t* in, std::size_t length,
            std::uint8_t* out, std::size_t* outLength) {
  const ErrorMark mark;
  std::size_t produced = kRsaNumberSize;
  const Lease context(key.contexts[static_cast<std::size_t>(operation)],
                      [&] { return NewOperationContext(key.key.get(), operation); });
  const bool ok = context.get() != nullptr && run(context.get(), out, &produced, in, length) == 1;
  *outLength = ok ? produced : 0;
  return ok;
}

}  // namespace

RsaKeyHandle ImportPublicKey(const RsaPublicKeyRecord& record) {
  FetchRsa();
  const Bn n = Number(record.modulus);
  const Bn e = Number(record.publicExponent);
  return Prepare(BuildKey(EVP_PKEY_PUBLIC_KEY, {{OSSL_PKEY_PARAM_RSA_N, n.get()}, {OSSL_PKEY_PARAM_RSA_E, e.get()}}));
}

RsaKeyHandle ImportPrivateKey(const RsaPrivateKeyRecord& record) {
  FetchRsa();
  const Bn n = Number(record.modulus);
  const Bn e = Number(record.publicExponent);
  const Bn d = Number(record.privateExponent);
  const Bn p = Number(record.prime1);
  const Bn q = Number(record.prime2);
  const Bn dp = Number(record.exponent1);
  const Bn dq = Number(record.exponent2);
  const Bn qinv = Number(record.coefficient);
  return Prepare(BuildKey(EVP_PKEY_KEYPAIR, {{OSSL_PKEY_PARAM_RSA_N, n.get()},
                                             {OSSL_PKEY_PARAM_RSA_E, e.get()},
                                             {OSSL_PKEY_PARAM_RSA_D, d.get()},
                                             {OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()},
                                             {OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()},
                                             {OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()},
                                             {OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()},
                                             {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()}}));
}

bool PrivateNumbersAgree(const RsaPrivateKeyRecord& record) {
  // OpenSSL checks each result of the Chinese remainder theorem with e and, when it is wrong,
  // computes the signature again with d: numbers that do not agree would sign with d, which takes
  // no part in the key, where another backend fails. They are refused here instead.
  struct ContextDeleter {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
  };
  const std::unique_ptr<BN_CTX, ContextDeleter> context(BN_CTX_secure_new());
  const Bn n = Number(record.modulus);
  const Bn e = Number(record.publicExponent);
  const Bn p = Number(record.prime1);
  const Bn q = Number(record.prime2);
  const Bn dp = Number(record.exponent1);
  const Bn dq = Number(record.exponent2);
  const Bn qinv = Number(record.coefficient);
  const Bn product(BN_secure_new());
  const Bn less(BN_secure_new());
  if (context == nullptr || n == nullptr || e == nullptr || p == nullptr || q == nullptr || dp == nullptr ||
      dq == nullptr || qinv == nullptr || product == nullptr || less == nullptr) {
    return false;
  }
  BN_set_flags(p.get(), BN_FLG_CONSTTIME);
  BN_set_flags(q.get(), BN_FLG_CONSTTIME);
  // x * y mod m == 1, for m over 1.
  auto productIsOne = [&](const BIGNUM* x, const BIGNUM* y, const BIGNUM* m) {
    return BN_cmp(m, BN_value_one()) > 0 && BN_mod_mul(product.get(), x, y, m, context.get()) == 1 &&
           BN_is_one(product.get());
  };
  bool ok = BN_mul(product.get(), p.get(), q.get(), context.get()) == 1 && BN_cmp(product.get(), n.get()) == 0;
  ok = ok && BN_sub(less.get(), p.get(), BN_value_one()) == 1 && productIsOne(e.get(), dp.get(), less.get());
  ok = ok && BN_sub(less.get(), q.get(), BN_value_one()) == 1 && productIsOne(e.get(), dq.get(), less.get());
  ok = ok && productIsOne(q.get(), qinv.get(), p.get());
  ERR_clear_error();
  return ok;
}

bool SignMd5DigestInfo(const RsaKey& key, std::span<const std::uint8_t, kMd5DigestInfoSize> digestInfo,
                       std::uint8_t* out, std::size_t* outLength) {
  // Without a digest set, OpenSSL signs the given bytes in a block of type 1.
  return RunRsa(key, RsaOperation::kSign, EVP_PKEY_sign, digestInfo.data(), digestInfo.size(), out, outLength);
}

bool RecoverSigned(const RsaKey& key, const std::uint8_t* signature, std::size_t length, std::uint8_t* out,
                   std::size_t* outLength) {
  return RunRsa(key, RsaOperation::kVerifyRecover, EVP_PKEY_verify_recover, signature, length, out, outLength);
}

bool WrapKey(const RsaKey& key, const std::uint8_t* data, std::size_t length, std::uint8_t* out,
             std::size_t* outLength) {
  // The block of type 2 as PKCS #1 v1.5 lays it out: 00 02, at least eight random bytes none of
  // which is zero, 00, and the data, filling the modulus.
  *outLength = 0;
  const int modulusBytes = EVP_PKEY_get_size(key.key.get());
  if (modulusBytes <= 0 || static_cast<std::size_t>(modulusBytes) > kRsaNumberSize ||
      length + 11 > static_cast<std::size_t>(modulusBytes)) {
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(modulusBytes);
  const ErrorMark mark;
  std::array<std::uint8_t, kRsaNumberSize> block{};
  const std::size_t filler = size - 3 - length;
  bool ok = Generate(block.data() + 2, filler);
  for (std::size_t i = 0; ok && i < filler; ++i) {
    while (ok && block[2 + i] == 0) ok = Generate(block.data() + 2 + i, 1);
  }
  block[0] = 0x00;
  block[1] = 0x02;
  block[2 + filler] = 0x00;
  if (length != 0) std::memcpy(block.data() + 3 + filler, data, length);
  ok = ok && RunRsa(key, RsaOperation::kEncrypt, EVP_PKEY_encrypt, block.data(), size, out, outLength);
  OPENSSL_cleanse(block.data(), block.size());
  if (!ok) *outLength = 0;
  return ok;
}

bool UnwrapKey(const RsaKey& key, const std::uint8_t* wrapped, std::size_t length, std::uint8_t* out,
               std::size_t* outLength) {
  return RunRsa(key, RsaOperation::kDecrypt, EVP_PKEY_decrypt, wrapped, length, out, outLength);
}

bool RandomBytes(std::uint8_t* buffer, std::size_t count) {
  const ErrorMark mark;
  return Generate(buffer, count);
}

template <HashAlgorithm Algorithm>
struct Hash<Algorithm>::State {
  EVP_MD_CTX* context = nullptr;
};

template <HashAlgorithm Algorithm>
Hash<Algorithm>::~Hash() {
  if (state_ != nullptr) EVP_MD_CTX_free(state_->context);
  delete state_;
}

template <HashAlgorithm Algorithm>
bool Hash<Algorithm>::Start() {
  if (state_ == nullptr) state_ = new (std::nothrow) State;
  if (state_ == nullptr) return false;
  if (state_->context == nullptr) state_->context = EVP_MD_CTX_new();
  const EVP_MD* type = Algorithm == HashAlgorithm::kMd5 ? Fetch().md5.Get() : Fetch().sha256.Get();
  return state_->context != nullptr && EVP_DigestInit_ex(state_->context, type, nullptr) == 1;
}

template <HashAlgorithm Algorithm>
bool Hash<Algorithm>::Add(const std::uint8_t* data, std::size_t length) {
  return state_ != nullptr && EVP_DigestUpdate(state_->context, data, length) == 1;
}

template <HashAlgorithm Algorithm>
bool Hash<Algorithm>::Finish(std::uint8_t* digest) {
  unsigned int produced = 0;
  return state_ != nullptr && EVP_DigestFinal_ex(state_->context, digest, &produced) == 1 && produced == kSize;
}

template class Hash<HashAlgorithm::kMd5>;
template class Hash<HashAlgorithm::kSha256>;

struct TripleDesCbc::State {
  EVP_CIPHER_CTX* context = nullptr;
};

TripleDesCbc::~TripleDesCbc() {
  if (state_ != nullptr) EVP_CIPHER_CTX_free(state_->context);  // cleanses the key schedule
  delete state_;
}

bool TripleDesCbc::Start(const std::uint8_t* key, const std::uint8_t* iv, bool encrypt) {
  if (state_ == nullptr) state_ = new (std::nothrow) State;
  if (state_ == nullptr) return false;
  if (state_->context == nullptr) state_->context = EVP_CIPHER_CTX_new();
  if (state_->context == nullptr ||
      EVP_CipherInit_ex(state_->context, Fetch().tripleDes.Get(), nullptr, key, iv, encrypt ? 1 : 0) != 1) {
    return false;
  }
  EVP_CIPHER_CTX_set_padding(state_->context, 0);
  return true;
}

bool TripleDesCbc::Run(const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
  int produced = 0;
  return state_ != nullptr && length <= static_cast<std::size_t>(INT_MAX) &&
         EVP_CipherUpdate(state_->context, out, &produced, in, static_cast<int>(length)) == 1 &&
         static_cast<std::size_t>(produced) == length;
}

void TripleDesCbc::Clear() {
  if (state_ != nullptr && state_->context != nullptr) EVP_CIPHER_CTX_reset(state_->context);
}

// 2. SHA-256 (above, with MD5), HMAC-SHA256, AEAD.

namespace {

EVP_CIPHER* CipherAlgorithm(AeadAlgorithm algorithm) {
  return algorithm == AeadAlgorithm::kAes256Gcm ? Fetch().aesGcm.Get() : Fetch().chachaPoly.Get();
}

bool FitsInt(std::size_t length) { return length <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

bool HmacSha256(std::span<const std::uint8_t> key, std::span<const std::span<const std::uint8_t>> pieces,
                std::uint8_t* mac) {
  const ErrorMark mark;
  EVP_MAC* algorithm = Fetch().hmac.Get();
  if (algorithm == nullptr) return false;
  EVP_MAC_CTX* context = EVP_MAC_CTX_new(algorithm);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
  bool ok = context != nullptr && EVP_MAC_init(context, key.data(), key.size(), params) == 1;
  for (const auto& piece : pieces)
    ok = ok && (piece.empty() || EVP_MAC_update(context, piece.data(), piece.size()) == 1);
  std::size_t produced = 0;
  ok = ok && EVP_MAC_final(context, mac, &produced, kSha256Size) == 1 && produced == kSha256Size;
  EVP_MAC_CTX_free(context);  // cleanses the key
  return ok;
}

struct Aead::State {
  EVP_CIPHER_CTX* context = nullptr;
  bool keyed = false;
};

Aead::~Aead() {
  if (state_ != nullptr) EVP_CIPHER_CTX_free(state_->context);  // cleanses the key schedule
  delete state_;
}

bool Aead::SetKey(AeadAlgorithm algorithm, const std::uint8_t* key) {
  const ErrorMark mark;
  if (state_ == nullptr) state_ = new (std::nothrow) State;
  if (state_ == nullptr) return false;
  state_->keyed = false;
  const EVP_CIPHER* cipher = CipherAlgorithm(algorithm);
  if (cipher == nullptr) return false;
  if (state_->context == nullptr) state_->context = EVP_CIPHER_CTX_new();
  if (state_->context == nullptr) return false;
  // Both ciphers take a 12-byte nonce by default; each message sets its own.
  if (EVP_CipherInit_ex2(state_->context, cipher, key, nullptr, 1, nullptr) != 1) {
    EVP_CIPHER_CTX_reset(state_->context);
    return false;
  }
  state_->keyed = true;
  return true;
}

bool Aead::Seal(const std::uint8_t* nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> in,
                std::uint8_t* out, std::uint8_t* tag) {
  if (state_ == nullptr || !state_->keyed || !FitsInt(ad.size()) || !FitsInt(in.size())) return false;
  const ErrorMark mark;
  EVP_CIPHER_CTX* context = state_->context;
  int produced = 0;
  int finished = 0;
  return EVP_CipherInit_ex2(context, nullptr, nullptr, nonce, 1, nullptr) == 1 &&
         (ad.empty() || EVP_CipherUpdate(context, nullptr, &produced, ad.data(), static_cast<int>(ad.size())) == 1) &&
         (in.empty() || (EVP_CipherUpdate(context, out, &produced, in.data(), static_cast<int>(in.size())) == 1 &&
                         static_cast<std::size_t>(produced) == in.size())) &&
         EVP_CipherFinal_ex(context, out + in.size(), &finished) == 1 && finished == 0 &&
         EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize), tag) == 1;
}

bool Aead::Open(const std::uint8_t* nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> in,
                const std::uint8_t* tag, std::uint8_t* out) {
  if (state_ == nullptr || !state_->keyed || !FitsInt(ad.size()) || !FitsInt(in.size())) return false;
  const ErrorMark mark;
  EVP_CIPHER_CTX* context = state_->context;
  std::uint8_t expected[kAeadTagSize];
  for (std::size_t i = 0; i < kAeadTagSize; ++i) expected[i] = tag[i];
  int produced = 0;
  int finished = 0;
  return EVP_CipherInit_ex2(context, nullptr, nullptr, nonce, 0, nullptr) == 1 &&
         (ad.empty() || EVP_CipherUpdate(context, nullptr, &produced, ad.data(), static_cast<int>(ad.size())) == 1) &&
         (in.empty() || (EVP_CipherUpdate(context, out, &produced, in.data(), static_cast<int>(in.size())) == 1 &&
                         static_cast<std::size_t>(produced) == in.size())) &&
         EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize), expected) == 1 &&
         EVP_CipherFinal_ex(context, out + in.size(), &finished) == 1 && finished == 0;
}

void Aead::Clear() {
  if (state_ == nullptr) return;
  if (state_->context != nullptr) EVP_CIPHER_CTX_reset(state_->context);  // cleanses the key schedule
  state_->keyed = false;
}

// 3. X25519, Ed25519.

bool X25519Key::Set(const std::uint8_t* privateKey, std::uint8_t* publicKey) {
  Clear();
  const ErrorMark mark;
  Pkey key(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, privateKey, kX25519KeySize));
  std::size_t length = kX25519KeySize;
  if (key == nullptr || EVP_PKEY_get_raw_public_key(key.get(), publicKey, &length) != 1 || length != kX25519KeySize) {
    return false;
  }
  key_ = key.release();
  return true;
}

bool X25519Key::Share(const X25519Key& other) {
  if (&other == this) return ready();
  Clear();
  if (other.key_ == nullptr || EVP_PKEY_up_ref(static_cast<EVP_PKEY*>(other.key_)) != 1) return false;
  key_ = other.key_;
  return true;
}

Agreement X25519Key::Agree(const std::uint8_t* peerPublicKey, std::uint8_t* shared) const {
  if (key_ == nullptr) return Agreement::kFailed;
  const ErrorMark mark;
  const Pkey peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peerPublicKey, kX25519KeySize));
  if (peer == nullptr) return Agreement::kFailed;
  const PkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, static_cast<EVP_PKEY*>(key_), nullptr));
  if (context == nullptr || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1) {
    return Agreement::kFailed;
  }
  // OpenSSL refuses an all-zero result (a peer key of small order) with an error; the result is
  // checked here as well.
  std::size_t length = kX25519KeySize;
  if (EVP_PKEY_derive(context.get(), shared, &length) != 1 || length != kX25519KeySize) return Agreement::kAllZero;
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < kX25519KeySize; ++i) any |= shared[i];
  return any == 0 ? Agreement::kAllZero : Agreement::kAgreed;
}

void X25519Key::Clear() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));  // cleanses the private key with the last share
  key_ = nullptr;
}

namespace {

// OpenSSL keeps raw Ed25519 private keys in its secure heap and clears them when freed.
Pkey Ed25519Key(const std::uint8_t* bytes, bool isPrivate) {
  return Pkey(isPrivate ? EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes, kEd25519KeySize)
                        : EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes, kEd25519KeySize));
}

}  // namespace

bool Ed25519PublicFromPrivate(const std::uint8_t* privateKey, std::uint8_t* publicKey) {
  const ErrorMark mark;
  const Pkey key = Ed25519Key(privateKey, true);
  std::size_t length = kEd25519KeySize;
  return key != nullptr && EVP_PKEY_get_raw_public_key(key.get(), publicKey, &length) == 1 && length == kEd25519KeySize;
}

bool Ed25519Sign(const std::uint8_t* privateKey, std::span<const std::uint8_t> message, std::uint8_t* signature) {
  const ErrorMark mark;
  const Pkey key = Ed25519Key(privateKey, true);
  const MdCtx context(EVP_MD_CTX_new());
  std::size_t length = kEd25519SignatureSize;
  return key != nullptr && context != nullptr &&
         EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestSign(context.get(), signature, &length, message.data(), message.size()) == 1 &&
         length == kEd25519SignatureSize;
}

Verification Ed25519Verify(const std::uint8_t* publicKey, std::span<const std::uint8_t> message,
                           const std::uint8_t* signature) {
  const ErrorMark mark;
  const Pkey key = Ed25519Key(publicKey, false);
  const MdCtx context(EVP_MD_CTX_new());
  if (key == nullptr || context == nullptr ||
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return Verification::kFailed;
  }
  // 1 is a valid signature; 0 a wrong one, and anything else a signature or key OpenSSL cannot
  // take (a key that is no point): none of them vouches for the message.
  const int verified =
      EVP_DigestVerify(context.get(), signature, kEd25519SignatureSize, message.data(), message.size());
  return verified == 1 ? Verification::kValid : Verification::kInvalid;
}
}  // namespace karvelin::backend

namespace karvelin {

EVP_PKEY* OpenSslKey(const KeyHandle& key) { return key.prepared() != nullptr ? key.prepared()->key.get() : nullptr; }

}  // namespace karvelin
