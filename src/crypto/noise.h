// The Noise Protocol Framework (revision 34) for the one handshake pattern this library uses, KK,
// with X25519, SHA-256 and either AES-256-GCM or ChaCha20-Poly1305:
// Noise_KK_25519_AESGCM_SHA256 and Noise_KK_25519_ChaChaPoly_SHA256.
//
//   KK:
//     -> s
//     <- s
//     ...
//     -> e, es, ss
//     <- e, ee, se
//
// Both ends know each other's static public key beforehand. The initiator writes the first
// message and reads the second; after it both ends Split the handshake into one cipher state for
// each direction.
//
// The objects are those Noise defines: CipherState, SymmetricState and HandshakeState. Every
// operation returns 0 or a status of base/status.h and never throws; a step that fails leaves
// nothing usable behind it (a HandshakeState that failed refuses every later step). Every secret
// (private keys, the chaining key, cipher keys, DH results) lives in SecretBytes or in OpenSSL's
// cleansed memory and is wiped when its object is cleared or ends, on every path.
//
// An object is used by one thread at a time; the handshake's input and output buffers do not
// overlap (a cipher state's may be one and the same, see CipherState).
//
// Only the OpenSSL build has the primitives (sections 2 and 3 of crypto/backend.h); on the Windows
// library every operation that needs one returns kProfile2NotInThisBuild.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/secure.h"
#include "crypto/backend.h"

namespace karvelin::noise {

enum class Cipher { kAesGcm, kChaChaPoly };
enum class Role { kInitiator, kResponder };

inline constexpr std::size_t kKeySize = 32;   // DHLEN, and the key of a cipher state
inline constexpr std::size_t kHashSize = 32;  // HASHLEN
inline constexpr std::size_t kTagSize = 16;   // the AEAD tag every ciphertext under a key ends with
// No Noise message is longer; the handshake refuses longer ones in both directions.
inline constexpr std::size_t kMaxMessageSize = 65535;
// The last nonce value is reserved: no cipher state encrypts or decrypts with it.
inline constexpr std::uint64_t kReservedNonce = UINT64_MAX;

// A KK handshake message: the sender's ephemeral public key, then the payload under the
// handshake's key with its tag.
constexpr std::size_t HandshakeMessageSize(std::size_t payloadLength) { return kKeySize + payloadLength + kTagSize; }
inline constexpr std::size_t kMaxHandshakePayload = kMaxMessageSize - kKeySize - kTagSize;

// "Noise_KK_25519_AESGCM_SHA256" or "Noise_KK_25519_ChaChaPoly_SHA256".
const char* ProtocolName(Cipher cipher);

// An X25519 key pair: a static key of a queue manager, or an ephemeral key of one handshake. The
// private key is held only in the backend's form, made once (backend::X25519Key).
struct KeyPair {
  backend::X25519Key privateKey;
  std::array<std::uint8_t, kKeySize> publicKey{};
};

// Makes `pair` from a private key, computing its public key. 0, kNoiseKeyFailed or
// kProfile2NotInThisBuild; on failure `pair` is wiped.
[[nodiscard]] int MakeKeyPair(std::span<const std::uint8_t, kKeySize> privateKey, KeyPair* pair);
// Makes `pair` from a private key drawn from the random source. 0, kRandomUnavailable,
// kNoiseKeyFailed or kProfile2NotInThisBuild; on failure `pair` is wiped.
[[nodiscard]] int GenerateKeyPair(KeyPair* pair);

// A key (or none yet) and the nonce counter n. Ciphertext under a key is the encrypted bytes, as
// many as the plaintext, followed by the 16-byte tag; without a key, Noise's EncryptWithAd and
// DecryptWithAd pass the bytes through unchanged. The nonce is 4 zero bytes and n as 64 bits, most
// significant byte first for AES-GCM and least significant first for ChaCha20-Poly1305. `out` may
// be the input itself; otherwise the two do not overlap. A call that fails leaves nothing of its
// result in `out` and the counter where it was.
class CipherState {
 public:
  CipherState() = default;
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;
  ~CipherState() = default;

  // Takes the key and sets n to 0. 0, kNoiseToolkitFailed or kProfile2NotInThisBuild; on failure the
  // state has no key.
  [[nodiscard]] int InitializeKey(Cipher cipher, std::span<const std::uint8_t, kKeySize> key);
  bool HasKey() const { return hasKey_; }
  void SetNonce(std::uint64_t nonce) { nonce_ = nonce; }
  std::uint64_t nonce() const { return nonce_; }

  // Noise's EncryptWithAd: with the key, at nonce n, which then moves on by one. `out` needs
  // plaintext.size() + 16 bytes under a key. 0, kNoiseNonceExhausted (n is the reserved value),
  // kNoiseNoRoom or kNoiseToolkitFailed.
  [[nodiscard]] int EncryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                  std::span<std::uint8_t> out, std::size_t* written);
  // Noise's DecryptWithAd: n moves on only when the ciphertext authenticates. `out` needs
  // ciphertext.size() - 16 bytes under a key. 0, kNoiseOpenFailed (also for ciphertext shorter
  // than a tag), kNoiseNonceExhausted, kNoiseNoRoom or kNoiseToolkitFailed.
  [[nodiscard]] int DecryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                                  std::span<std::uint8_t> out, std::size_t* written);

  // The same under a nonce the caller gives (a transport's per-direction sequence number); the
  // counter n is neither used nor changed. Without a key they fail with kNoiseOutOfTurn: nothing
  // passes unencrypted through them.
  [[nodiscard]] int EncryptWithNonce(std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                     std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out,
                                     std::size_t* written);
  [[nodiscard]] int DecryptWithNonce(std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                     std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out,
                                     std::size_t* written);

  // The same with the tag apart from the encrypted bytes: `out` holds exactly as many bytes as the
  // plaintext (or ciphertext), `tag` the 16 bytes of the tag. `out` may be the input itself.
  [[nodiscard]] int EncryptWithNonce(std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                     std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out,
                                     std::span<std::uint8_t, kTagSize> tag);
  [[nodiscard]] int DecryptWithNonce(std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                     std::span<const std::uint8_t> ciphertext,
                                     std::span<const std::uint8_t, kTagSize> tag, std::span<std::uint8_t> out);

  // Noise's Rekey: the key becomes the first 32 bytes of the encryption of 32 zero bytes under the
  // reserved nonce 2^64 - 1 with empty associated data; the old key is wiped and n stays. 0,
  // kNoiseOutOfTurn (no key) or kNoiseToolkitFailed, after which the state has no key.
  [[nodiscard]] int Rekey();

  // Wipes the key; the state has none afterwards, and n is 0.
  void Clear();

 private:
  int Seal(std::uint64_t nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
           std::span<std::uint8_t> out, std::size_t* written);
  int Open(std::uint64_t nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
           std::span<std::uint8_t> out, std::size_t* written);
  int OpenDetached(std::uint64_t nonce, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> body,
                   const std::uint8_t* tag, std::span<std::uint8_t> out);

  backend::Aead aead_;
  Cipher cipher_ = Cipher::kAesGcm;
  bool hasKey_ = false;
  std::uint64_t nonce_ = 0;
};

// The chaining key ck, the handshake hash h and the cipher state of the handshake.
class SymmetricState {
 public:
  SymmetricState() = default;
  SymmetricState(const SymmetricState&) = delete;
  SymmetricState& operator=(const SymmetricState&) = delete;
  ~SymmetricState() = default;

  // h is the protocol name padded with zeros to 32 bytes (all names here fit), ck is h, and the
  // cipher state has no key. 0 or kProfile2NotInThisBuild.
  [[nodiscard]] int Initialize(Cipher cipher);
  // ck, k = HKDF(ck, inputKeyMaterial) with HMAC-SHA256; the cipher state takes k.
  [[nodiscard]] int MixKey(std::span<const std::uint8_t> inputKeyMaterial);
  // h = SHA-256(h || data).
  [[nodiscard]] int MixHash(std::span<const std::uint8_t> data);
  // The payload under the cipher state with h as associated data, then MixHash of what was
  // written. Statuses as CipherState::EncryptWithAd, and kNoiseToolkitFailed.
  [[nodiscard]] int EncryptAndHash(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out,
                                   std::size_t* written);
  // The reverse; h changes only when the ciphertext authenticates.
  [[nodiscard]] int DecryptAndHash(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out,
                                   std::size_t* written);
  // k1, k2 = HKDF(ck, empty): `first` takes k1 (initiator to responder), `second` k2. On failure
  // neither has a key.
  [[nodiscard]] int Split(CipherState* first, CipherState* second);

  std::span<const std::uint8_t, kHashSize> hash() const { return h_; }
  // Wipes ck and the cipher state's key; h stays (it is no secret: it binds the session).
  void Clear();

 private:
  Cipher cipher_ = Cipher::kAesGcm;
  SecretBytes<kHashSize> ck_;
  std::array<std::uint8_t, kHashSize> h_{};
  CipherState cipherState_;
};

// One end of a KK handshake. Initialize, then WriteMessage and ReadMessage in turn (the initiator
// writes first), then Split. Any failure ends the handshake: the state is wiped and every later
// step returns kNoiseOutOfTurn.
class HandshakeState {
 public:
  HandshakeState() = default;
  HandshakeState(const HandshakeState&) = delete;
  HandshakeState& operator=(const HandshakeState&) = delete;
  ~HandshakeState() { Clear(); }

  // Initialize(KK, initiator, prologue, s, rs): h from the protocol name, MixHash(prologue), then
  // the pre-messages, MixHash of the initiator's static public key and then of the responder's.
  // The state takes a share of `localStatic`'s key. 0, kNoiseKeyFailed (a pair not made) or
  // kProfile2NotInThisBuild.
  [[nodiscard]] int Initialize(Cipher cipher, Role role, const KeyPair& localStatic,
                               std::span<const std::uint8_t, kKeySize> remoteStatic,
                               std::span<const std::uint8_t> prologue);
  // For tests only: the ephemeral private key the "e" token takes instead of a fresh random one,
  // so that known answers can be reproduced. Before this end's message. 0, kNoiseOutOfTurn,
  // kNoiseKeyFailed or kProfile2NotInThisBuild.
  [[nodiscard]] int UseFixedEphemeral(std::span<const std::uint8_t, kKeySize> privateKey);

  // This end's message: its tokens, then the payload sealed. `message` needs
  // HandshakeMessageSize(payload.size()) bytes; payload.size() is at most kMaxHandshakePayload.
  // 0, kNoiseOutOfTurn, kNoiseMessageLength, kNoiseNoRoom, kRandomUnavailable, kNoiseKeyFailed,
  // kNoiseNonceExhausted or kNoiseToolkitFailed.
  [[nodiscard]] int WriteMessage(std::span<const std::uint8_t> payload, std::span<std::uint8_t> message,
                                 std::size_t* messageLength);
  // The partner's message: its tokens, then the payload opened into `payload`, which needs
  // message.size() - 48 bytes. 0, kNoiseOutOfTurn, kNoiseMessageLength (shorter than 48 bytes or
  // longer than 65535), kNoiseNoRoom, kNoiseKeyFailed, kNoiseOpenFailed (tampered, or sent by an
  // end without the static key this end expects, or for another prologue) or
  // kNoiseToolkitFailed. `payload` then holds nothing.
  [[nodiscard]] int ReadMessage(std::span<const std::uint8_t> message, std::span<std::uint8_t> payload,
                                std::size_t* payloadLength);

  // Whether both messages went through.
  bool Complete() const { return stage_ == Stage::kComplete || stage_ == Stage::kSplit; }
  // Whether the next step of this end is WriteMessage (false once complete or failed).
  bool WritesNext() const;

  // The two cipher states, by this end's role: `send` encrypts what this end sends, `receive`
  // decrypts what it receives. Only once complete; the handshake's own secrets are wiped after.
  // 0, kNoiseOutOfTurn, kNoiseToolkitFailed or kProfile2NotInThisBuild.
  [[nodiscard]] int Split(CipherState* send, CipherState* receive);

  // The handshake hash h: once complete, the same at both ends and unique to the session.
  std::span<const std::uint8_t, kHashSize> HandshakeHash() const { return symmetric_.hash(); }

  // Wipes every secret; the state then refuses every step until initialized again.
  void Clear();

 private:
  // Where the handshake stands. Initialize starts it at the first message; each message through
  // moves it on, Split ends it, and a failed step ends it too (as cleared, but failed).
  enum class Stage { kCleared, kFirstMessage, kSecondMessage, kComplete, kSplit, kFailed };
  enum class Token { kE, kEe, kEs, kSe, kSs };
  // The tokens of message `step` (0: the initiator's, 1: the responder's).
  static std::span<const Token> TokensOf(int step);

  // Whether a message is due, and which one (0: the initiator's, 1: the responder's).
  bool AwaitsMessage() const { return stage_ == Stage::kFirstMessage || stage_ == Stage::kSecondMessage; }
  int MessageDue() const { return stage_ == Stage::kFirstMessage ? 0 : 1; }
  // Moves past the message just written or read.
  void MessageThrough() { stage_ = stage_ == Stage::kFirstMessage ? Stage::kSecondMessage : Stage::kComplete; }
  // Ends the handshake after a failed step: wipes everything, and answers `status`.
  int Fail(int status);
  // MixKey of the DH result a DH token names, with this end's key and the partner's its role picks.
  int MixDh(Token token);

  SymmetricState symmetric_;
  Role role_ = Role::kInitiator;
  KeyPair s_;
  KeyPair e_;
  std::array<std::uint8_t, kKeySize> rs_{};
  std::array<std::uint8_t, kKeySize> re_{};
  Stage stage_ = Stage::kCleared;
  bool fixedEphemeral_ = false;
};

}  // namespace karvelin::noise
