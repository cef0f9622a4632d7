// The Noise handshake KK and its cipher states (crypto/noise.h): the published vectors of
// tests/data/kat/noise-kk-25519-sha256.json byte for byte with both ciphers, sessions with fresh
// keys, and what must fail: tampered messages, keys or prologues the other end does not expect,
// the reserved nonce, steps out of turn or of impossible length, and a toolkit failure at any step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "base/faults.h"
#include "base/status.h"
#include "crypto/noise.h"
#include "support/noise_session.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

using noise::Cipher;
using noise::CipherState;
using noise::HandshakeState;
using noise::KeyPair;
using noise::Role;
using Bytes = std::vector<std::uint8_t>;

constexpr Cipher kCiphers[] = {Cipher::kAesGcm, Cipher::kChaChaPoly};

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string HexOf(std::span<const std::uint8_t> bytes) { return Hex(bytes.data(), bytes.size()); }

template <std::size_t N>
std::span<const std::uint8_t, N> Fixed(const Bytes& bytes) {
  EXPECT_EQ(bytes.size(), N);
  return std::span<const std::uint8_t, N>(bytes.data(), N);
}

Bytes Pattern(std::size_t length, unsigned seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return bytes;
}

// One vector of the file: its hexadecimal fields by name ("[]" for an empty list), and its
// messages in order.
struct Vector {
  std::map<std::string, std::string> fields;
  struct Message {
    std::string payload;
    std::string ciphertext;
  };
  std::vector<Message> messages;
};

// The file's fixed layout: every vector begins with its "protocol_name"; its other fields are
// strings of hexadecimal digits or lists, its messages pairs of "payload" and "ciphertext".
std::vector<Vector> ReadVectors() {
  const std::string text =
      ReadText(std::filesystem::path(KARVELIN_TEST_DATA_DIR) / "kat" / "noise-kk-25519-sha256.json");
  std::vector<Vector> vectors;
  const std::regex field(R"re("(\w+)"\s*:\s*(?:"([^"]*)"|(\[\s*\])))re");
  for (std::sregex_iterator it(text.begin(), text.end(), field), end; it != end; ++it) {
    const std::string name = (*it)[1].str();
    const std::string value = (*it)[3].matched ? "[]" : (*it)[2].str();
    if (name == "protocol_name") vectors.emplace_back();
    if (vectors.empty()) continue;  // "source", before the vectors
    Vector& vector = vectors.back();
    if (name == "payload") {
      vector.messages.push_back({.payload = value, .ciphertext = ""});
    } else if (name == "ciphertext" && !vector.messages.empty()) {
      vector.messages.back().ciphertext = value;
    } else {
      vector.fields[name] = value;
    }
  }
  return vectors;
}

// Skips every case where the toolkit has no Noise (the Windows library).
class NoiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!backend::kHasProfile2) GTEST_SKIP() << "this toolkit has no Noise";
  }
};

// A handshake between two ends whose keys each expects of the other, with fresh ephemeral keys.
struct Session {
  explicit Session(Cipher cipher, std::span<const std::uint8_t> prologue = {}) : cipher(cipher) {
    EXPECT_EQ(noise::GenerateKeyPair(&initiatorKey), 0);
    EXPECT_EQ(noise::GenerateKeyPair(&responderKey), 0);
    EXPECT_EQ(initiator.Initialize(cipher, Role::kInitiator, initiatorKey, responderKey.publicKey, prologue), 0);
    EXPECT_EQ(responder.Initialize(cipher, Role::kResponder, responderKey, initiatorKey.publicKey, prologue), 0);
  }

  Cipher cipher;
  KeyPair initiatorKey;
  KeyPair responderKey;
  HandshakeState initiator;
  HandshakeState responder;
};

// A handshake message from `from` with `payload`; empty when writing fails.
Bytes Write(HandshakeState& from, const Bytes& payload) {
  Bytes message(noise::HandshakeMessageSize(payload.size()));
  std::size_t length = 0;
  EXPECT_EQ(from.WriteMessage(payload, message, &length), 0);
  message.resize(length);
  return message;
}

// Reads `message` at `to`: its status, and the payload that came out.
int Read(HandshakeState& to, const Bytes& message, Bytes* payload) {
  payload->assign(message.size(), 0xEE);
  std::size_t length = 0;
  const int result = to.ReadMessage(message, *payload, &length);
  payload->resize(length);
  return result;
}

// Seals with the counter of `from` and opens with the counter of `to`; the plaintext that came out.
Bytes Carry(CipherState& from, CipherState& to, const Bytes& plaintext, std::span<const std::uint8_t> ad = {}) {
  Bytes sealed(plaintext.size() + noise::kTagSize);
  std::size_t length = 0;
  EXPECT_EQ(from.EncryptWithAd(ad, plaintext, sealed, &length), 0);
  EXPECT_EQ(length, sealed.size());
  Bytes opened(plaintext.size());
  EXPECT_EQ(to.DecryptWithAd(ad, sealed, opened, &length), 0);
  opened.resize(length);
  return opened;
}

TEST_F(NoiseTest, VectorsAreReproducedByteForByte) {
  const std::vector<Vector> vectors = ReadVectors();
  ASSERT_EQ(vectors.size(), 2u) << "the vector file cannot be read, or has changed";
  std::map<std::string, int> seen;
  for (const Vector& v : vectors) {
    const std::string& name = v.fields.at("protocol_name");
    SCOPED_TRACE(name);
    const Cipher cipher = name == noise::ProtocolName(Cipher::kAesGcm) ? Cipher::kAesGcm : Cipher::kChaChaPoly;
    ASSERT_EQ(name, noise::ProtocolName(cipher));
    ++seen[name];
    EXPECT_EQ(v.fields.at("init_psks"), "[]");
    EXPECT_EQ(v.fields.at("resp_psks"), "[]");
    ASSERT_GT(v.messages.size(), 2u) << "the handshake's messages and transport messages after them";

    // Each end's static public key, computed from its private key, is the one the other holds.
    KeyPair initiatorKey;
    KeyPair responderKey;
    ASSERT_EQ(noise::MakeKeyPair(Fixed<32>(FromHex(v.fields.at("init_static"))), &initiatorKey), 0);
    ASSERT_EQ(noise::MakeKeyPair(Fixed<32>(FromHex(v.fields.at("resp_static"))), &responderKey), 0);
    EXPECT_EQ(HexOf(initiatorKey.publicKey), v.fields.at("resp_remote_static"));
    EXPECT_EQ(HexOf(responderKey.publicKey), v.fields.at("init_remote_static"));

    HandshakeState initiator;
    HandshakeState responder;
    const Bytes initiatorRemote = FromHex(v.fields.at("init_remote_static"));
    const Bytes responderRemote = FromHex(v.fields.at("resp_remote_static"));
    ASSERT_EQ(initiator.Initialize(cipher, Role::kInitiator, initiatorKey, Fixed<32>(initiatorRemote),
                                   FromHex(v.fields.at("init_prologue"))),
              0);
    ASSERT_EQ(responder.Initialize(cipher, Role::kResponder, responderKey, Fixed<32>(responderRemote),
                                   FromHex(v.fields.at("resp_prologue"))),
              0);
    ASSERT_EQ(initiator.UseFixedEphemeral(Fixed<32>(FromHex(v.fields.at("init_ephemeral")))), 0);
    ASSERT_EQ(responder.UseFixedEphemeral(Fixed<32>(FromHex(v.fields.at("resp_ephemeral")))), 0);

    CipherState initiatorSend;
    CipherState initiatorReceive;
    CipherState responderSend;
    CipherState responderReceive;
    for (std::size_t i = 0; i < v.messages.size(); ++i) {
      SCOPED_TRACE("message " + std::to_string(i));
      const Bytes payload = FromHex(v.messages[i].payload);
      const std::string& expected = v.messages[i].ciphertext;
      const bool fromInitiator = i % 2 == 0;
      Bytes opened;
      if (i < 2) {
        HandshakeState& from = fromInitiator ? initiator : responder;
        HandshakeState& to = fromInitiator ? responder : initiator;
        const Bytes message = Write(from, payload);
        EXPECT_EQ(HexOf(message), expected);
        ASSERT_EQ(Read(to, FromHex(expected), &opened), 0);
        EXPECT_EQ(opened, payload);
        if (i == 1) {
          ASSERT_TRUE(initiator.Complete() && responder.Complete());
          EXPECT_EQ(HexOf(initiator.HandshakeHash()), HexOf(responder.HandshakeHash()));
          if (v.fields.count("handshake_hash") != 0) {
            EXPECT_EQ(HexOf(initiator.HandshakeHash()), v.fields.at("handshake_hash"));
          }
          ASSERT_EQ(initiator.Split(&initiatorSend, &initiatorReceive), 0);
          ASSERT_EQ(responder.Split(&responderSend, &responderReceive), 0);
        }
        continue;
      }
      // Transport: each direction's sequence number given explicitly, then by the counter.
      CipherState& from = fromInitiator ? initiatorSend : responderSend;
      CipherState& to = fromInitiator ? responderReceive : initiatorReceive;
      Bytes sealed(payload.size() + noise::kTagSize);
      std::size_t length = 0;
      ASSERT_EQ(from.EncryptWithNonce(from.nonce(), {}, payload, sealed, &length), 0);
      EXPECT_EQ(HexOf(std::span(sealed).first(length)), expected);
      ASSERT_EQ(from.EncryptWithAd({}, payload, sealed, &length), 0);
      EXPECT_EQ(HexOf(std::span(sealed).first(length)), expected);
      opened.assign(payload.size(), 0);
      ASSERT_EQ(to.DecryptWithNonce(to.nonce(), {}, FromHex(expected), opened, &length), 0);
      EXPECT_EQ(opened, payload);
      ASSERT_EQ(to.DecryptWithAd({}, FromHex(expected), opened, &length), 0);
      EXPECT_EQ(opened, payload);
    }
  }
  EXPECT_EQ(seen.size(), 2u) << "both cipher choices";
}

TEST_F(NoiseTest, FreshSessionsCarryEveryLengthBothWays) {
  for (const Cipher cipher : kCiphers) {
    SCOPED_TRACE(noise::ProtocolName(cipher));
    const Bytes prologue = Pattern(40, 1);
    Session s(cipher, prologue);
    Bytes payload;
    ASSERT_EQ(Read(s.responder, Write(s.initiator, Pattern(0, 0)), &payload), 0);
    EXPECT_TRUE(payload.empty());
    EXPECT_FALSE(s.initiator.Complete());
    ASSERT_EQ(Read(s.initiator, Write(s.responder, Pattern(300, 2)), &payload), 0);
    EXPECT_EQ(payload, Pattern(300, 2));
    ASSERT_TRUE(s.initiator.Complete() && s.responder.Complete());
    EXPECT_EQ(HexOf(s.initiator.HandshakeHash()), HexOf(s.responder.HandshakeHash()));

    CipherState initiatorSend, initiatorReceive, responderSend, responderReceive;
    ASSERT_EQ(s.initiator.Split(&initiatorSend, &initiatorReceive), 0);
    ASSERT_EQ(s.responder.Split(&responderSend, &responderReceive), 0);
    const Bytes header = Pattern(8, 9);  // associated data, as a transport's clear header
    for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 300u, 32768u, 100000u}) {
      SCOPED_TRACE("length " + std::to_string(length));
      EXPECT_EQ(Carry(initiatorSend, responderReceive, Pattern(length, 3), header), Pattern(length, 3));
      EXPECT_EQ(Carry(responderSend, initiatorReceive, Pattern(length, 4), header), Pattern(length, 4));
    }
    // The two directions have keys of their own: a segment does not open in the other direction.
    Bytes sealed(16 + noise::kTagSize);
    std::size_t length = 0;
    ASSERT_EQ(initiatorSend.EncryptWithNonce(7, header, Pattern(16, 5), sealed, &length), 0);
    Bytes opened(16);
    EXPECT_EQ(initiatorReceive.DecryptWithNonce(7, header, sealed, opened, &length), status::kNoiseOpenFailed);
    // In place, at a sequence number far along.
    Bytes buffer = Pattern(64, 6);
    buffer.resize(64 + noise::kTagSize);
    ASSERT_EQ(
        initiatorSend.EncryptWithNonce(noise::kReservedNonce - 1, header, std::span(buffer).first(64), buffer, &length),
        0);
    ASSERT_EQ(responderReceive.DecryptWithNonce(noise::kReservedNonce - 1, header, buffer, buffer, &length), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)), Pattern(64, 6));
  }
}

TEST_F(NoiseTest, EveryTamperedByteIsRefused) {
  for (const Cipher cipher : kCiphers) {
    SCOPED_TRACE(noise::ProtocolName(cipher));
    Session s(cipher);
    const Bytes first = Write(s.initiator, Pattern(20, 7));
    // Each byte of the first message changed, at a responder of its own each time.
    for (std::size_t i = 0; i < first.size(); ++i) {
      for (const std::uint8_t flip : {0x01, 0x80}) {
        SCOPED_TRACE("first message, byte " + std::to_string(i) + " ^ " + std::to_string(flip));
        HandshakeState responder;
        ASSERT_EQ(responder.Initialize(cipher, Role::kResponder, s.responderKey, s.initiatorKey.publicKey, {}), 0);
        Bytes tampered = first;
        tampered[i] ^= flip;
        Bytes payload;
        EXPECT_EQ(Read(responder, tampered, &payload), status::kNoiseOpenFailed);
        EXPECT_TRUE(payload.empty());
        // A failed handshake is over: it neither answers nor takes the sound message.
        EXPECT_FALSE(responder.WritesNext());
        EXPECT_EQ(Read(responder, first, &payload), status::kNoiseOutOfTurn);
      }
    }
    Bytes payload;
    ASSERT_EQ(Read(s.responder, first, &payload), 0);
    const Bytes second = Write(s.responder, Pattern(20, 8));
    // Each byte of the answer changed, in a handshake of its own each time.
    for (std::size_t i = 0; i < second.size(); ++i) {
      SCOPED_TRACE("second message, byte " + std::to_string(i));
      HandshakeState initiator, responder;
      ASSERT_EQ(initiator.Initialize(cipher, Role::kInitiator, s.initiatorKey, s.responderKey.publicKey, {}), 0);
      ASSERT_EQ(responder.Initialize(cipher, Role::kResponder, s.responderKey, s.initiatorKey.publicKey, {}), 0);
      ASSERT_EQ(Read(responder, Write(initiator, {}), &payload), 0);
      Bytes tampered = Write(responder, Pattern(20, 8));
      ASSERT_EQ(tampered.size(), second.size());
      tampered[i] ^= 0x01;
      EXPECT_EQ(Read(initiator, tampered, &payload), status::kNoiseOpenFailed);
      EXPECT_TRUE(payload.empty());
      EXPECT_FALSE(initiator.Complete());
      CipherState send, receive;
      EXPECT_EQ(initiator.Split(&send, &receive), status::kNoiseOutOfTurn);
      EXPECT_FALSE(send.HasKey() || receive.HasKey());
    }
    ASSERT_EQ(Read(s.initiator, second, &payload), 0);

    // Transport: each byte of a sealed segment, the associated data, the sequence number, and
    // a segment cut short.
    CipherState send, receive, unused1, unused2;
    ASSERT_EQ(s.initiator.Split(&send, &unused1), 0);
    ASSERT_EQ(s.responder.Split(&unused2, &receive), 0);
    const Bytes header = Pattern(8, 10);
    const Bytes plaintext = Pattern(50, 11);
    Bytes sealed(plaintext.size() + noise::kTagSize);
    std::size_t length = 0;
    ASSERT_EQ(send.EncryptWithNonce(5, header, plaintext, sealed, &length), 0);
    Bytes opened(plaintext.size());
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      SCOPED_TRACE("sealed segment, byte " + std::to_string(i));
      Bytes tampered = sealed;
      tampered[i] ^= 0x04;
      EXPECT_EQ(receive.DecryptWithNonce(5, header, tampered, opened, &length), status::kNoiseOpenFailed);
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(opened, Bytes(opened.size(), 0)) << "no plaintext is left behind";
    }
    Bytes otherHeader = header;
    otherHeader[0] ^= 0x01;
    EXPECT_EQ(receive.DecryptWithNonce(5, otherHeader, sealed, opened, &length), status::kNoiseOpenFailed);
    EXPECT_EQ(receive.DecryptWithNonce(4, header, sealed, opened, &length), status::kNoiseOpenFailed);
    EXPECT_EQ(receive.DecryptWithNonce(6, header, sealed, opened, &length), status::kNoiseOpenFailed);
    EXPECT_EQ(receive.DecryptWithNonce(5, header, std::span(sealed).first(sealed.size() - 1), opened, &length),
              status::kNoiseOpenFailed);
    EXPECT_EQ(receive.DecryptWithNonce(5, header, std::span(sealed).first(noise::kTagSize - 1), opened, &length),
              status::kNoiseOpenFailed);
    ASSERT_EQ(receive.DecryptWithNonce(5, header, sealed, opened, &length), 0);
    EXPECT_EQ(opened, plaintext);

    // With the counter: a failure leaves it where it was, so the sound segment still opens.
    ASSERT_EQ(send.EncryptWithAd(header, plaintext, sealed, &length), 0);
    Bytes tampered = sealed;
    tampered.back() ^= 0x01;
    EXPECT_EQ(receive.DecryptWithAd(header, tampered, opened, &length), status::kNoiseOpenFailed);
    EXPECT_EQ(receive.nonce(), 0u);
    ASSERT_EQ(receive.DecryptWithAd(header, sealed, opened, &length), 0);
    EXPECT_EQ(receive.nonce(), 1u);
    EXPECT_EQ(receive.DecryptWithAd(header, sealed, opened, &length), status::kNoiseOpenFailed) << "a replay";
  }
}

TEST_F(NoiseTest, EndsThatDoNotExpectEachOtherFail) {
  KeyPair initiatorKey, responderKey, strangerKey;
  ASSERT_EQ(noise::GenerateKeyPair(&initiatorKey), 0);
  ASSERT_EQ(noise::GenerateKeyPair(&responderKey), 0);
  ASSERT_EQ(noise::GenerateKeyPair(&strangerKey), 0);
  const std::array<std::uint8_t, noise::kKeySize> lowOrder{};  // the all-zero point
  const Bytes prologue = Pattern(30, 12);
  Bytes otherPrologue = prologue;
  otherPrologue.back() ^= 0x01;
  struct Case {
    const char* label;
    const KeyPair& initiatorOwn;
    std::span<const std::uint8_t, 32> initiatorExpects;
    Cipher initiatorCipher = Cipher::kAesGcm;
    const Bytes& initiatorPrologue;
    std::span<const std::uint8_t, 32> responderExpects;
    Cipher responderCipher = Cipher::kAesGcm;
    const Bytes& responderPrologue;
    int written = 0;                      // the status of writing the first message
    int read = status::kNoiseOpenFailed;  // of reading it, when it was written
  };
  const Case cases[] = {
      {.label = "the initiator is not the one the responder expects",
       .initiatorOwn = strangerKey,
       .initiatorExpects = responderKey.publicKey,
       .initiatorPrologue = prologue,
       .responderExpects = initiatorKey.publicKey,
       .responderPrologue = prologue},
      {.label = "the initiator expects another responder",
       .initiatorOwn = initiatorKey,
       .initiatorExpects = strangerKey.publicKey,
       .initiatorPrologue = prologue,
       .responderExpects = initiatorKey.publicKey,
       .responderPrologue = prologue},
      {.label = "the prologues differ (another channel or queue manager)",
       .initiatorOwn = initiatorKey,
       .initiatorExpects = responderKey.publicKey,
       .initiatorPrologue = prologue,
       .responderExpects = initiatorKey.publicKey,
       .responderPrologue = otherPrologue},
      {.label = "the ciphers differ",
       .initiatorOwn = initiatorKey,
       .initiatorExpects = responderKey.publicKey,
       .initiatorCipher = Cipher::kChaChaPoly,
       .initiatorPrologue = prologue,
       .responderExpects = initiatorKey.publicKey,
       .responderPrologue = prologue},
      {.label = "the responder's key is a point of small order",
       .initiatorOwn = initiatorKey,
       .initiatorExpects = lowOrder,
       .initiatorPrologue = prologue,
       .responderExpects = initiatorKey.publicKey,
       .responderPrologue = prologue,
       .written = status::kNoiseKeyFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HandshakeState initiator, responder;
    ASSERT_EQ(initiator.Initialize(c.initiatorCipher, Role::kInitiator, c.initiatorOwn, c.initiatorExpects,
                                   c.initiatorPrologue),
              0);
    ASSERT_EQ(responder.Initialize(c.responderCipher, Role::kResponder, responderKey, c.responderExpects,
                                   c.responderPrologue),
              0);
    Bytes message(noise::HandshakeMessageSize(10));
    std::size_t length = 0;
    ASSERT_EQ(initiator.WriteMessage(Pattern(10, 13), message, &length), c.written);
    if (c.written != 0) {
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(message, Bytes(message.size(), 0)) << "nothing of the message is left";
      EXPECT_FALSE(initiator.WritesNext());
      continue;
    }
    Bytes payload;
    EXPECT_EQ(Read(responder, message, &payload), c.read);
    EXPECT_TRUE(payload.empty());
  }
}

TEST_F(NoiseTest, TheReservedNonceIsRefused) {
  for (const Cipher cipher : kCiphers) {
    SCOPED_TRACE(noise::ProtocolName(cipher));
    const std::array<std::uint8_t, noise::kKeySize> key = {1, 2, 3};
    CipherState send, receive;
    ASSERT_EQ(send.InitializeKey(cipher, key), 0);
    ASSERT_EQ(receive.InitializeKey(cipher, key), 0);
    const Bytes plaintext = Pattern(10, 14);
    Bytes sealed(plaintext.size() + noise::kTagSize);
    Bytes opened(plaintext.size());
    std::size_t length = 0;
    // The last usable nonce works, and moves the counter onto the reserved one.
    send.SetNonce(noise::kReservedNonce - 1);
    receive.SetNonce(noise::kReservedNonce - 1);
    EXPECT_EQ(Carry(send, receive, plaintext), plaintext);
    EXPECT_EQ(send.nonce(), noise::kReservedNonce);
    EXPECT_EQ(send.EncryptWithAd({}, plaintext, sealed, &length), status::kNoiseNonceExhausted);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(send.nonce(), noise::kReservedNonce);
    EXPECT_EQ(receive.DecryptWithAd({}, sealed, opened, &length), status::kNoiseNonceExhausted);
    EXPECT_EQ(send.EncryptWithNonce(noise::kReservedNonce, {}, plaintext, sealed, &length),
              status::kNoiseNonceExhausted);
    EXPECT_EQ(receive.DecryptWithNonce(noise::kReservedNonce, {}, sealed, opened, &length),
              status::kNoiseNonceExhausted);
  }
}

// Rekey gives the key Noise defines, the first 32 bytes of ENCRYPT(k, 2^64 - 1, empty, 32 zero
// bytes) (worked out apart from this library), keeps the counter, and the old key no longer opens.
TEST_F(NoiseTest, RekeyReplacesTheKeyAsNoiseDefines) {
  struct Case {
    Cipher cipher;
    const char* rekeyed;  // the new key for the key 00 01 .. 1F
  };
  const Case cases[] = {
      {.cipher = Cipher::kAesGcm, .rekeyed = "0201675c87335949b909793da5bb4d92fcf6d44b92a6e0792b6ae48b1881259d"},
      {.cipher = Cipher::kChaChaPoly, .rekeyed = "50835543a205b22c9323f2022bc4f67d838f90e61d5ccf33c4513e01f85b5042"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(noise::ProtocolName(c.cipher));
    std::array<std::uint8_t, noise::kKeySize> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    const Bytes expected = FromHex(c.rekeyed);
    std::array<std::uint8_t, noise::kKeySize> expectedKey{};
    std::copy(expected.begin(), expected.end(), expectedKey.begin());

    CipherState rekeyed, fresh, old;
    ASSERT_EQ(rekeyed.InitializeKey(c.cipher, key), 0);
    ASSERT_EQ(old.InitializeKey(c.cipher, key), 0);
    ASSERT_EQ(fresh.InitializeKey(c.cipher, expectedKey), 0);
    rekeyed.SetNonce(5);
    ASSERT_EQ(rekeyed.Rekey(), 0);
    EXPECT_EQ(rekeyed.nonce(), 5u);
    fresh.SetNonce(5);
    old.SetNonce(5);
    const Bytes plaintext = Pattern(40, 15);
    Bytes sealed(plaintext.size() + noise::kTagSize);
    std::size_t length = 0;
    ASSERT_EQ(rekeyed.EncryptWithAd({}, plaintext, sealed, &length), 0);
    Bytes opened(plaintext.size());
    EXPECT_EQ(old.DecryptWithAd({}, sealed, opened, &length), status::kNoiseOpenFailed);
    ASSERT_EQ(fresh.DecryptWithAd({}, sealed, opened, &length), 0);
    EXPECT_EQ(opened, plaintext);

    CipherState none;
    EXPECT_EQ(none.Rekey(), status::kNoiseOutOfTurn);
  }
}

TEST_F(NoiseTest, StepsOutOfTurnOrOfImpossibleLengthAreRefused) {
  Session s(Cipher::kAesGcm);
  Bytes message(noise::kMaxMessageSize + 1);
  Bytes payload(message.size());
  std::size_t length = 0;
  CipherState send, receive;
  // The responder neither writes first nor splits early; the initiator does not read first.
  EXPECT_EQ(s.responder.WriteMessage({}, message, &length), status::kNoiseOutOfTurn);
  EXPECT_EQ(s.initiator.ReadMessage(std::span(message).first(48), payload, &length), status::kNoiseOutOfTurn);
  EXPECT_EQ(s.initiator.Split(&send, &receive), status::kNoiseOutOfTurn);
  HandshakeState uninitialized;
  EXPECT_EQ(uninitialized.WriteMessage({}, message, &length), status::kNoiseOutOfTurn);
  // A payload too long for a Noise message, or a buffer too short, refuses that call only.
  EXPECT_EQ(s.initiator.WriteMessage(std::span(payload).first(noise::kMaxHandshakePayload + 1), message, &length),
            status::kNoiseMessageLength);
  EXPECT_EQ(s.initiator.WriteMessage(Pattern(5, 15), std::span(message).first(52), &length), status::kNoiseNoRoom);
  ASSERT_TRUE(s.initiator.WritesNext());
  // The longest payload makes a message of exactly the longest length.
  ASSERT_EQ(s.initiator.WriteMessage(std::span(payload).first(noise::kMaxHandshakePayload), message, &length), 0);
  EXPECT_EQ(length, noise::kMaxMessageSize);
  EXPECT_EQ(s.responder.ReadMessage(std::span(message).first(length), std::span(payload).first(10), &length),
            status::kNoiseNoRoom);
  ASSERT_EQ(Read(s.responder, Bytes(message.begin(), message.begin() + noise::kMaxMessageSize), &payload), 0);
  EXPECT_EQ(payload.size(), noise::kMaxHandshakePayload);
  // A message shorter than its key and tag, or longer than Noise allows, ends the handshake.
  for (const std::size_t bad : {std::size_t{0}, std::size_t{47}, noise::kMaxMessageSize + 1}) {
    SCOPED_TRACE("a message of " + std::to_string(bad) + " bytes");
    Session other(Cipher::kChaChaPoly);
    EXPECT_EQ(Read(other.responder, Bytes(bad, 0x11), &payload), status::kNoiseMessageLength);
    EXPECT_EQ(Read(other.responder, Write(other.initiator, {}), &payload), status::kNoiseOutOfTurn);
  }
  // Once split, the handshake splits no more; a cipher state without a key seals nothing under an
  // explicit nonce, where Noise's own EncryptWithAd passes the bytes through.
  ASSERT_EQ(Read(s.initiator, Write(s.responder, {}), &payload), 0);
  ASSERT_EQ(s.initiator.Split(&send, &receive), 0);
  CipherState again1, again2;
  EXPECT_EQ(s.initiator.Split(&again1, &again2), status::kNoiseOutOfTurn);
  CipherState empty;
  EXPECT_EQ(empty.EncryptWithNonce(0, {}, Pattern(4, 16), message, &length), status::kNoiseOutOfTurn);
  EXPECT_EQ(empty.DecryptWithNonce(0, {}, Pattern(20, 16), message, &length), status::kNoiseOutOfTurn);
  ASSERT_EQ(empty.EncryptWithAd({}, Pattern(4, 16), message, &length), 0);
  EXPECT_EQ(Bytes(message.begin(), message.begin() + 4), Pattern(4, 16));
}

// The fault seam at every toolkit call of a whole session in turn: each failure ends the session
// with a status at the step it hit.
TEST_F(NoiseTest, AToolkitFailureAtAnyStepEndsTheSession) {
  if (!faults::kCompiledIn) GTEST_SKIP() << "the fault points are not compiled in";
  for (const Cipher cipher : kCiphers) {
    SCOPED_TRACE(noise::ProtocolName(cipher));
    int failures = 0;
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 1000);
      SCOPED_TRACE("toolkit call " + std::to_string(nth) + " fails");
      faults::FailNth(faults::Point::kToolkit, nth);
      const NoiseSessionResult result = RunNoiseSession(cipher);
      faults::FailNth(faults::Point::kToolkit, 0);
      if (result.status == status::kOk) {
        // The session needs fewer toolkit calls: it met no failure and must have worked.
        EXPECT_TRUE(result.sound);
        break;
      }
      ++failures;
      EXPECT_FALSE(result.sound);
      EXPECT_NE(std::string(status::StatusText(result.status)), "unknown status");
    }
    // Every call of the toolkit is a fault point: the random source, X25519, hash, HMAC, cipher.
    EXPECT_GT(failures, 30);
  }
}

// Where the toolkit has no Noise, every way in says so.
TEST(NoiseUnavailableTest, EveryEntryAnswersUnavailable) {
  if (backend::kHasProfile2) GTEST_SKIP() << "this toolkit has Noise";
  KeyPair pair;
  const std::array<std::uint8_t, noise::kKeySize> key{};
  EXPECT_EQ(noise::GenerateKeyPair(&pair), status::kProfile2NotInThisBuild);
  EXPECT_EQ(noise::MakeKeyPair(key, &pair), status::kProfile2NotInThisBuild);
  HandshakeState handshake;
  EXPECT_EQ(handshake.Initialize(Cipher::kAesGcm, Role::kInitiator, pair, key, {}), status::kProfile2NotInThisBuild);
  EXPECT_FALSE(handshake.WritesNext());
  CipherState cipher;
  EXPECT_EQ(cipher.InitializeKey(Cipher::kChaChaPoly, key), status::kProfile2NotInThisBuild);
  EXPECT_FALSE(cipher.HasKey());
}

}  // namespace
}  // namespace karvelin::test
