#include "crypto/noise.h"

#include <cstring>

#include "base/bytes.h"
#include "base/faults.h"
#include "base/status.h"
#include "crypto/toolkit.h"

namespace karvelin::noise {

namespace {

using Bytes = std::span<const std::uint8_t>;

backend::AeadAlgorithm AlgorithmOf(Cipher cipher) {
  return cipher == Cipher::kAesGcm ? backend::AeadAlgorithm::kAes256Gcm : backend::AeadAlgorithm::kChaCha20Poly1305;
}

// 4 zero bytes, then the counter in the byte order of the cipher's Noise nonce.
std::array<std::uint8_t, backend::kAeadNonceSize> NonceBytes(Cipher cipher, std::uint64_t nonce) {
  std::array<std::uint8_t, backend::kAeadNonceSize> bytes{};
  ByteWriter writer(bytes);
  writer.WriteZeros(4);
  if (cipher == Cipher::kAesGcm) {
    writer.WriteU64BE(nonce);
  } else {
    writer.WriteU64LE(nonce);
  }
  return bytes;
}

// SHA-256 of the pieces, one after the other.
bool Sha256(std::span<const Bytes> pieces, std::uint8_t* digest) {
  backend::Sha256 hash;
  bool ok = hash.Start();
  for (const Bytes& piece : pieces) ok = ok && (piece.empty() || hash.Add(piece.data(), piece.size()));
  return ok && hash.Finish(digest);
}

int Hash(std::span<const Bytes> pieces, std::uint8_t* digest) {
  if (faults::Fail(faults::Point::kToolkit) || !Sha256(pieces, digest)) {
    Wipe(digest, kHashSize);
    return status::kNoiseToolkitFailed;
  }
  return status::kOk;
}

int Hmac(Bytes key, std::span<const Bytes> pieces, std::uint8_t* mac) {
  if (faults::Fail(faults::Point::kToolkit) || !backend::HmacSha256(key, pieces, mac)) {
    Wipe(mac, kHashSize);
    return status::kNoiseToolkitFailed;
  }
  return status::kOk;
}

// Noise's HKDF with two outputs: temp_key = HMAC(ck, ikm), out1 = HMAC(temp_key, 0x01),
// out2 = HMAC(temp_key, out1 || 0x02). Both outputs are wiped on failure.
int Hkdf(Bytes chainingKey, Bytes inputKeyMaterial, SecretBytes<kHashSize>* out1, SecretBytes<kHashSize>* out2) {
  SecretBytes<kHashSize> tempKey;
  const std::uint8_t one[] = {0x01};
  const std::uint8_t two[] = {0x02};
  const Bytes extract[] = {inputKeyMaterial};
  const Bytes first[] = {one};
  const Bytes second[] = {out1->bytes, two};
  int result = Hmac(chainingKey, extract, tempKey.data());
  if (result == status::kOk) result = Hmac(tempKey.bytes, first, out1->data());
  if (result == status::kOk) result = Hmac(tempKey.bytes, second, out2->data());
  if (result != status::kOk) {
    Wipe(out1->data(), kHashSize);
    Wipe(out2->data(), kHashSize);
  }
  return result;
}

int Dh(const KeyPair& local, const std::array<std::uint8_t, kKeySize>& remote, SecretBytes<kKeySize>* shared) {
  if (faults::Fail(faults::Point::kToolkit) ||
      local.privateKey.Agree(remote.data(), shared->data()) != backend::Agreement::kAgreed) {
    Wipe(shared->data(), kKeySize);
    return status::kNoiseKeyFailed;
  }
  return status::kOk;
}

void WipePair(KeyPair* pair) {
  pair->privateKey.Clear();
  pair->publicKey.fill(0);
}

}  // namespace

const char* ProtocolName(Cipher cipher) {
  return cipher == Cipher::kAesGcm ? "Noise_KK_25519_AESGCM_SHA256" : "Noise_KK_25519_ChaChaPoly_SHA256";
}

int MakeKeyPair(std::span<const std::uint8_t, kKeySize> privateKey, KeyPair* pair) {
  if (!backend::kHasProfile2) {
    WipePair(pair);
    return status::kProfile2NotInThisBuild;
  }
  if (faults::Fail(faults::Point::kToolkit) || !pair->privateKey.Set(privateKey.data(), pair->publicKey.data())) {
    WipePair(pair);
    return status::kNoiseKeyFailed;
  }
  return status::kOk;
}

int GenerateKeyPair(KeyPair* pair) {
  if (!backend::kHasProfile2) {
    WipePair(pair);
    return status::kProfile2NotInThisBuild;
  }
  SecretBytes<kKeySize> privateKey;
  RandomGenerator random;
  const int drawn = random.Generate(privateKey.bytes);
  if (drawn != status::kOk) {
    WipePair(pair);
    return drawn;
  }
  return MakeKeyPair(privateKey.bytes, pair);
}

// CipherState

int CipherState::InitializeKey(Cipher cipher, std::span<const std::uint8_t, kKeySize> key) {
  Clear();
  if (!backend::kHasProfile2) return status::kProfile2NotInThisBuild;
  if (faults::Fail(faults::Point::kToolkit) || !aead_.SetKey(AlgorithmOf(cipher), key.data())) {
    aead_.Clear();
    return status::kNoiseToolkitFailed;
  }
  cipher_ = cipher;
  hasKey_ = true;
  return status::kOk;
}

int CipherState::EncryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                               std::span<std::uint8_t> out, std::size_t* written) {
  *written = 0;
  if (!hasKey_) {
    if (out.size() < plaintext.size()) return status::kNoiseNoRoom;
    if (!plaintext.empty()) std::memmove(out.data(), plaintext.data(), plaintext.size());
    *written = plaintext.size();
    return status::kOk;
  }
  const int result = Seal(nonce_, ad, plaintext, out, written);
  if (result == status::kOk) ++nonce_;
  return result;
}

int CipherState::DecryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                               std::span<std::uint8_t> out, std::size_t* written) {
  *written = 0;
  if (!hasKey_) {
    if (out.size() < ciphertext.size()) return status::kNoiseNoRoom;
    if (!ciphertext.empty()) std::memmove(out.data(), ciphertext.data(), ciphertext.size());
    *written = ciphertext.size();
    return status::kOk;
  }
  const int result = Open(nonce_, ad, ciphertext, out, written);
  if (result == status::kOk) ++nonce_;
  return result;
}

int CipherState::EncryptWithNonce(std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                  std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out,
                                  std::size_t* written) {
  *written = 0;
  if (!hasKey_) return status::kNoiseOutOfTurn;
  return Seal(nonce, ad, plaintext, out, written);
}

int CipherState::DecryptWithNonce(std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                  std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out,
                                  std::size_t* written) {
  *written = 0;
  if (!hasKey_) return status::kNoiseOutOfTurn;
  return Open(nonce, ad, ciphertext, out, written);
}

int CipherState::EncryptWithNonce(std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                  std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out,
                                  std::span<std::uint8_t, kTagSize> tag) {
  if (!hasKey_) return status::kNoiseOutOfTurn;
  if (nonce == kReservedNonce) return status::kNoiseNonceExhausted;
  if (out.size() != plaintext.size()) return status::kNoiseNoRoom;
  const auto nonceBytes = NonceBytes(cipher_, nonce);
  if (faults::Fail(faults::Point::kToolkit) || !aead_.Seal(nonceBytes.data(), ad, plaintext, out.data(), tag.data())) {
    Wipe(out.data(), out.size());
    Wipe(tag.data(), kTagSize);
    return status::kNoiseToolkitFailed;
  }
  return status::kOk;
}

int CipherState::DecryptWithNonce(std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                  std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, kTagSize> tag,
                                  std::span<std::uint8_t> out) {
  if (!hasKey_) return status::kNoiseOutOfTurn;
  if (out.size() != ciphertext.size()) return status::kNoiseNoRoom;
  return OpenDetached(nonce, ad, ciphertext, tag.data(), out);
}

int CipherState::Rekey() {
  if (!hasKey_) return status::kNoiseOutOfTurn;
  // The Noise Rekey function: ENCRYPT(k, maxnonce, zerolen, zeros), of which the first 32 bytes
  // are the new key (the tag is dropped). The reserved nonce is used here and only here.
  SecretBytes<kKeySize> key;
  SecretBytes<kTagSize> tag;
  const auto nonceBytes = NonceBytes(cipher_, kReservedNonce);
  const bool sealed =
      !faults::Fail(faults::Point::kToolkit) && aead_.Seal(nonceBytes.data(), {}, key.bytes, key.data(), tag.data());
  if (!sealed || !aead_.SetKey(AlgorithmOf(cipher_), key.data())) {
    const std::uint64_t nonce = nonce_;
    Clear();
    nonce_ = nonce;
    return status::kNoiseToolkitFailed;
  }
  return status::kOk;
}

void CipherState::Clear() {
  aead_.Clear();
  hasKey_ = false;
  nonce_ = 0;
}

int CipherState::Seal(std::uint64_t nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                      std::span<std::uint8_t> out, std::size_t* written) {
  if (nonce == kReservedNonce) return status::kNoiseNonceExhausted;
  if (out.size() < kTagSize || out.size() - kTagSize < plaintext.size()) return status::kNoiseNoRoom;
  const std::size_t length = plaintext.size() + kTagSize;
  const auto nonceBytes = NonceBytes(cipher_, nonce);
  if (faults::Fail(faults::Point::kToolkit) ||
      !aead_.Seal(nonceBytes.data(), ad, plaintext, out.data(), out.data() + plaintext.size())) {
    Wipe(out.data(), length);
    return status::kNoiseToolkitFailed;
  }
  *written = length;
  return status::kOk;
}

int CipherState::Open(std::uint64_t nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                      std::span<std::uint8_t> out, std::size_t* written) {
  if (nonce == kReservedNonce) return status::kNoiseNonceExhausted;
  // The encrypted bytes, then the tag.
  ByteReader reader(ciphertext);
  Bytes body;
  Bytes tag;
  if (ciphertext.size() < kTagSize || !reader.ReadView(ciphertext.size() - kTagSize, &body) ||
      !reader.ReadView(kTagSize, &tag)) {
    return status::kNoiseOpenFailed;
  }
  const int result = OpenDetached(nonce, ad, body, tag.data(), out);
  if (result == status::kOk) *written = body.size();
  return result;
}

int CipherState::OpenDetached(std::uint64_t nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> body,
                              const std::uint8_t* tag, std::span<std::uint8_t> out) {
  if (nonce == kReservedNonce) return status::kNoiseNonceExhausted;
  if (out.size() < body.size()) return status::kNoiseNoRoom;
  const auto nonceBytes = NonceBytes(cipher_, nonce);
  if (faults::Fail(faults::Point::kToolkit)) {
    Wipe(out.data(), body.size());
    return status::kNoiseToolkitFailed;
  }
  if (!aead_.Open(nonceBytes.data(), ad, body, tag, out.data())) {
    Wipe(out.data(), body.size());
    return status::kNoiseOpenFailed;
  }
  return status::kOk;
}

// SymmetricState

int SymmetricState::Initialize(Cipher cipher) {
  Clear();
  if (!backend::kHasProfile2) return status::kProfile2NotInThisBuild;
  cipher_ = cipher;
  // Every name here is at most HASHLEN bytes: it is h itself, padded with zeros.
  const char* name = ProtocolName(cipher);
  const std::size_t length = std::strlen(name);
  h_.fill(0);
  ByteWriter writer(h_);
  writer.WriteBytes(Bytes(reinterpret_cast<const std::uint8_t*>(name), length));
  if (!writer.ok()) return status::kNoiseToolkitFailed;
  std::memcpy(ck_.data(), h_.data(), kHashSize);
  return status::kOk;
}

int SymmetricState::MixKey(std::span<const std::uint8_t> inputKeyMaterial) {
  SecretBytes<kHashSize> chainingKey;
  SecretBytes<kHashSize> tempKey;
  const int result = Hkdf(ck_.bytes, inputKeyMaterial, &chainingKey, &tempKey);
  if (result != status::kOk) return result;
  std::memcpy(ck_.data(), chainingKey.data(), kHashSize);
  return cipherState_.InitializeKey(cipher_, tempKey.bytes);
}

int SymmetricState::MixHash(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, kHashSize> next{};
  const Bytes pieces[] = {h_, data};
  const int result = Hash(pieces, next.data());
  if (result == status::kOk) h_ = next;
  return result;
}

int SymmetricState::EncryptAndHash(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out,
                                   std::size_t* written) {
  int result = cipherState_.EncryptWithAd(h_, plaintext, out, written);
  if (result == status::kOk) result = MixHash(out.first(*written));
  if (result != status::kOk && *written != 0) {
    Wipe(out.data(), *written);
    *written = 0;
  }
  return result;
}

int SymmetricState::DecryptAndHash(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out,
                                   std::size_t* written) {
  *written = 0;
  // The next h is taken before decrypting: `out` may be the ciphertext itself.
  std::array<std::uint8_t, kHashSize> next{};
  const Bytes pieces[] = {h_, ciphertext};
  const int hashed = Hash(pieces, next.data());
  if (hashed != status::kOk) return hashed;
  const int result = cipherState_.DecryptWithAd(h_, ciphertext, out, written);
  if (result == status::kOk) h_ = next;
  return result;
}

int SymmetricState::Split(CipherState* first, CipherState* second) {
  first->Clear();
  second->Clear();
  SecretBytes<kHashSize> key1;
  SecretBytes<kHashSize> key2;
  int result = Hkdf(ck_.bytes, {}, &key1, &key2);
  if (result == status::kOk) result = first->InitializeKey(cipher_, key1.bytes);
  if (result == status::kOk) result = second->InitializeKey(cipher_, key2.bytes);
  if (result != status::kOk) {
    first->Clear();
    second->Clear();
  }
  return result;
}

void SymmetricState::Clear() {
  Wipe(ck_.data(), kHashSize);
  cipherState_.Clear();
}

// HandshakeState

std::span<const HandshakeState::Token> HandshakeState::TokensOf(int step) {
  static constexpr Token kFirst[] = {Token::kE, Token::kEs, Token::kSs};
  static constexpr Token kSecond[] = {Token::kE, Token::kEe, Token::kSe};
  return step == 0 ? std::span<const Token>(kFirst) : std::span<const Token>(kSecond);
}

int HandshakeState::Initialize(Cipher cipher, Role role, const KeyPair& localStatic,
                               std::span<const std::uint8_t, kKeySize> remoteStatic,
                               std::span<const std::uint8_t> prologue) {
  Clear();
  int result = symmetric_.Initialize(cipher);
  if (result != status::kOk) return Fail(result);
  role_ = role;
  if (!s_.privateKey.Share(localStatic.privateKey)) return Fail(status::kNoiseKeyFailed);
  s_.publicKey = localStatic.publicKey;
  std::memcpy(rs_.data(), remoteStatic.data(), kKeySize);
  // The pre-messages: "-> s" (the initiator's static key), then "<- s" (the responder's).
  const auto& initiatorStatic = role == Role::kInitiator ? s_.publicKey : rs_;
  const auto& responderStatic = role == Role::kInitiator ? rs_ : s_.publicKey;
  result = symmetric_.MixHash(prologue);
  if (result == status::kOk) result = symmetric_.MixHash(initiatorStatic);
  if (result == status::kOk) result = symmetric_.MixHash(responderStatic);
  if (result != status::kOk) return Fail(result);
  stage_ = Stage::kFirstMessage;
  return status::kOk;
}

int HandshakeState::UseFixedEphemeral(std::span<const std::uint8_t, kKeySize> privateKey) {
  const int ownStep = role_ == Role::kInitiator ? 0 : 1;
  if (!AwaitsMessage() || MessageDue() > ownStep) return status::kNoiseOutOfTurn;
  const int result = MakeKeyPair(privateKey, &e_);
  if (result != status::kOk) return Fail(result);
  fixedEphemeral_ = true;
  return status::kOk;
}

bool HandshakeState::WritesNext() const {
  if (!AwaitsMessage()) return false;
  return (MessageDue() == 0) == (role_ == Role::kInitiator);
}

int HandshakeState::WriteMessage(std::span<const std::uint8_t> payload, std::span<std::uint8_t> message,
                                 std::size_t* messageLength) {
  *messageLength = 0;
  if (!WritesNext()) return status::kNoiseOutOfTurn;
  if (payload.size() > kMaxHandshakePayload) return status::kNoiseMessageLength;
  const std::size_t length = HandshakeMessageSize(payload.size());
  if (message.size() < length) return status::kNoiseNoRoom;

  ByteWriter writer(message.first(length));
  int result = status::kOk;
  for (const Token token : TokensOf(MessageDue())) {
    if (token == Token::kE) {
      if (!fixedEphemeral_) result = GenerateKeyPair(&e_);
      if (result == status::kOk) {
        writer.WriteBytes(e_.publicKey);
        result = symmetric_.MixHash(e_.publicKey);
      }
    } else {
      result = MixDh(token);
    }
    if (result != status::kOk) break;
  }
  std::size_t sealed = 0;
  if (result == status::kOk && !writer.ok()) result = status::kNoiseNoRoom;
  if (result == status::kOk) result = symmetric_.EncryptAndHash(payload, message.subspan(writer.written()), &sealed);
  if (result != status::kOk) {
    Wipe(message.data(), length);
    return Fail(result);
  }
  *messageLength = writer.written() + sealed;
  MessageThrough();
  return status::kOk;
}

int HandshakeState::ReadMessage(std::span<const std::uint8_t> message, std::span<std::uint8_t> payload,
                                std::size_t* payloadLength) {
  *payloadLength = 0;
  if (!AwaitsMessage() || WritesNext()) return status::kNoiseOutOfTurn;
  if (message.size() < HandshakeMessageSize(0) || message.size() > kMaxMessageSize) {
    return Fail(status::kNoiseMessageLength);
  }
  if (payload.size() < message.size() - HandshakeMessageSize(0)) return status::kNoiseNoRoom;

  ByteReader reader(message);
  int result = status::kOk;
  for (const Token token : TokensOf(MessageDue())) {
    if (token == Token::kE) {
      result = reader.ReadBytes(re_) ? symmetric_.MixHash(re_) : status::kNoiseMessageLength;
    } else {
      result = MixDh(token);
    }
    if (result != status::kOk) break;
  }
  Bytes sealed;
  if (result == status::kOk && !reader.ReadView(reader.remaining(), &sealed)) result = status::kNoiseMessageLength;
  if (result == status::kOk) result = symmetric_.DecryptAndHash(sealed, payload, payloadLength);
  if (result != status::kOk) return Fail(result);
  MessageThrough();
  return status::kOk;
}

int HandshakeState::Split(CipherState* send, CipherState* receive) {
  send->Clear();
  receive->Clear();
  if (stage_ != Stage::kComplete) return status::kNoiseOutOfTurn;
  // The first key is the initiator's sending key.
  const int result = role_ == Role::kInitiator ? symmetric_.Split(send, receive) : symmetric_.Split(receive, send);
  // The handshake's secrets are of no further use; h stays for HandshakeHash.
  symmetric_.Clear();
  WipePair(&s_);
  WipePair(&e_);
  stage_ = Stage::kSplit;
  if (result != status::kOk) return Fail(result);
  return status::kOk;
}

void HandshakeState::Clear() {
  symmetric_.Clear();
  WipePair(&s_);
  WipePair(&e_);
  rs_.fill(0);
  re_.fill(0);
  stage_ = Stage::kCleared;
  fixedEphemeral_ = false;
}

int HandshakeState::Fail(int status) {
  Clear();
  stage_ = Stage::kFailed;
  return status;
}

int HandshakeState::MixDh(Token token) {
  // A token names the initiator's key first and the responder's second.
  const bool initiator = role_ == Role::kInitiator;
  const KeyPair* local = &e_;
  const std::array<std::uint8_t, kKeySize>* remote = &re_;
  switch (token) {
    case Token::kEe:
      break;
    case Token::kSs:
      local = &s_;
      remote = &rs_;
      break;
    case Token::kEs:
      local = initiator ? &e_ : &s_;
      remote = initiator ? &rs_ : &re_;
      break;
    case Token::kSe:
      local = initiator ? &s_ : &e_;
      remote = initiator ? &re_ : &rs_;
      break;
    case Token::kE:
      return status::kNoiseOutOfTurn;
  }
  SecretBytes<kKeySize> shared;
  const int result = Dh(*local, *remote, &shared);
  if (result != status::kOk) return result;
  return symmetric_.MixKey(shared.bytes);
}

}  // namespace karvelin::noise
