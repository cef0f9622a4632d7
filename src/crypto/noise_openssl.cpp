// The Noise primitives on OpenSSL 3's libcrypto: X25519 through EVP_PKEY, SHA-256 through EVP_MD,
// HMAC through EVP_MAC, AES-256-GCM and ChaCha20-Poly1305 through EVP_CIPHER.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <memory>
#include <new>

#include "crypto/noise_backend.h"
#include "crypto/openssl_util.h"

namespace karvelin::backend {

const bool kHasNoisePrimitives = true;

namespace {

EVP_CIPHER* CipherAlgorithm(AeadAlgorithm algorithm) {
  return algorithm == AeadAlgorithm::kAes256Gcm ? Fetch().aesGcm.Get() : Fetch().chachaPoly.Get();
}

bool FitsInt(std::size_t length) { return length <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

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

bool X25519Key::Agree(const std::uint8_t* peerPublicKey, std::uint8_t* shared) const {
  if (key_ == nullptr) return false;
  const ErrorMark mark;
  const Pkey peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peerPublicKey, kX25519KeySize));
  if (peer == nullptr) return false;
  const PkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, static_cast<EVP_PKEY*>(key_), nullptr));
  std::size_t length = kX25519KeySize;
  // OpenSSL refuses an all-zero result (a peer key of small order) with an error.
  return context != nullptr && EVP_PKEY_derive_init(context.get()) == 1 &&
         EVP_PKEY_derive_set_peer(context.get(), peer.get()) == 1 &&
         EVP_PKEY_derive(context.get(), shared, &length) == 1 && length == kX25519KeySize;
}

void X25519Key::Clear() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));  // cleanses the private key with the last share
  key_ = nullptr;
}

bool Sha256Digest(std::span<const std::span<const std::uint8_t>> pieces, std::uint8_t* digest) {
  const ErrorMark mark;
  const EVP_MD* algorithm = Fetch().sha256.Get();
  if (algorithm == nullptr) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = context != nullptr && EVP_DigestInit_ex2(context, algorithm, nullptr) == 1;
  for (const auto& piece : pieces)
    ok = ok && (piece.empty() || EVP_DigestUpdate(context, piece.data(), piece.size()) == 1);
  unsigned int produced = 0;
  ok = ok && EVP_DigestFinal_ex(context, digest, &produced) == 1 && produced == kSha256Size;
  EVP_MD_CTX_free(context);
  return ok;
}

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

}  // namespace karvelin::backend
