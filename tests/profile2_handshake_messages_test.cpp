// Profile 2's handshake as Profile2Handshake writes and reads it: the prologue both ends bind
// into it, then its two messages between the two ends of TO.QM2.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "crypto/noise.h"
#include "crypto/curve25519.h"
#include "handshake/profile2_handshake.h"
#include "segment/profile2_segment.h"
#include "support/key_fixtures.h"

namespace karvelin::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// TO.QM2 as the exits start it: QM2, the receiver, is asked to start and initiates; QM1, the
// sender, responds.
constexpr Profile2Names kToQm2{.channel = "TO.QM2", .initiator = "QM2", .responder = "QM1"};

TEST(Profile2Prologue, IsTheExampleOfTheDocsByteForByte) {
  std::array<std::uint8_t, kProfile2PrologueMaxSize> out{};
  std::size_t length = 0;
  ASSERT_EQ(BuildProfile2Prologue(kToQm2, out, &length), status::kOk);
  const Bytes expected = Concat({{0x15, 0x00},
                                 BytesOf("karvelin/profile-2/v1"),
                                 {0x06, 0x00},
                                 BytesOf("TO.QM2"),
                                 {0x03, 0x00},
                                 BytesOf("QM2"),
                                 {0x03, 0x00},
                                 BytesOf("QM1")});
  ASSERT_EQ(expected.size(), 41u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length)), expected);
}

TEST(Profile2Prologue, RefusesNamesThatAreEmptyOrLongerThanTheirFields) {
  const std::string channel20(20, 'C'), channel21(21, 'C'), manager48(48, 'Q'), manager49(49, 'Q');
  struct Case {
    const char* label;
    Profile2Names names;
    int status;
  };
  const Case cases[] = {
      {.label = "every name at its longest",
       .names = {.channel = channel20, .initiator = manager48, .responder = manager48},
       .status = status::kOk},
      {.label = "an empty channel name",
       .names = {.channel = "", .initiator = "QM2", .responder = "QM1"},
       .status = status::kNameDoesNotFit},
      {.label = "a channel name of 21 bytes",
       .names = {.channel = channel21, .initiator = "QM2", .responder = "QM1"},
       .status = status::kNameDoesNotFit},
      {.label = "an empty initiator",
       .names = {.channel = "TO.QM2", .initiator = "", .responder = "QM1"},
       .status = status::kNameDoesNotFit},
      {.label = "an initiator of 49 bytes",
       .names = {.channel = "TO.QM2", .initiator = manager49, .responder = "QM1"},
       .status = status::kNameDoesNotFit},
      {.label = "an empty responder",
       .names = {.channel = "TO.QM2", .initiator = "QM2", .responder = ""},
       .status = status::kNameDoesNotFit},
      {.label = "a responder of 49 bytes",
       .names = {.channel = "TO.QM2", .initiator = "QM2", .responder = manager49},
       .status = status::kNameDoesNotFit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::array<std::uint8_t, kProfile2PrologueMaxSize> out{};
    std::size_t length = 0;
    EXPECT_EQ(BuildProfile2Prologue(c.names, out, &length), c.status);
    if (c.status == status::kOk) {
      EXPECT_EQ(length, kProfile2PrologueMaxSize);
    }
  }
}

// Both ends of TO.QM2 with their test keys: QM2's handshake as the initiator, QM1's as the
// responder.
class Profile2HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!backend::kHasProfile2) GTEST_SKIP() << "this build has no profile 2";
    ASSERT_EQ(noise::MakeKeyPair(Profile2Key(2), &qm2_), status::kOk);
    ASSERT_EQ(noise::MakeKeyPair(Profile2Key(1), &qm1_), status::kOk);
  }
  int StartInitiator(Profile2Handshake& handshake, MQLONG type = MQCHT_RECEIVER) {
    return handshake.Start(noise::Role::kInitiator, qm2_, qm1_.publicKey, kToQm2, type);
  }
  int StartResponder(Profile2Handshake& handshake, MQLONG type = MQCHT_SENDER) {
    return handshake.Start(noise::Role::kResponder, qm1_, qm2_.publicKey, kToQm2, type);
  }
  static Bytes Write(Profile2Handshake& handshake) {
    Bytes message(kProfile2MessageSize);
    EXPECT_EQ(handshake.Write(message), status::kOk);
    return message;
  }
  static int Read(Profile2Handshake& handshake, const Bytes& message, std::uint32_t* refusal = nullptr) {
    std::uint32_t ignored = 0;
    return handshake.Read(message.empty() ? nullptr : message.data(), message.size(),
                          refusal != nullptr ? refusal : &ignored);
  }
  // A message written straight with the Noise core under TO.QM2's prologue, with `payload`: what a
  // writer of other versions, roles or types would send.
  Bytes CoreMessage(noise::Role role, std::uint8_t number, const Bytes& payload) {
    std::array<std::uint8_t, kProfile2PrologueMaxSize> prologue{};
    std::size_t prologueLength = 0;
    EXPECT_EQ(BuildProfile2Prologue(kToQm2, prologue, &prologueLength), status::kOk);
    noise::HandshakeState state;
    const bool initiator = role == noise::Role::kInitiator;
    EXPECT_EQ(state.Initialize(noise::Cipher::kAesGcm, role, initiator ? qm2_ : qm1_,
                               initiator ? qm1_.publicKey : qm2_.publicKey,
                               std::span<const std::uint8_t>(prologue.data(), prologueLength)),
              status::kOk);
    Bytes message = Concat({BytesOf(std::string_view("<NOISE>\0", 8)), {number}});
    message.resize(kProfile2MessageHead + noise::HandshakeMessageSize(payload.size()));
    std::size_t written = 0;
    EXPECT_EQ(state.WriteMessage(payload, std::span<std::uint8_t>(message).subspan(kProfile2MessageHead), &written),
              status::kOk);
    return message;
  }

  noise::KeyPair qm1_, qm2_;
};

TEST_F(Profile2HandshakeTest, BothMessagesPassAndBothEndsSplitTheSameKeys) {
  Profile2Handshake initiator, responder;
  ASSERT_EQ(StartInitiator(initiator), status::kOk);
  ASSERT_EQ(StartResponder(responder), status::kOk);
  const Bytes first = Write(initiator);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 9), Concat({BytesOf(std::string_view("<NOISE>\0", 8)), {1}}));
  ASSERT_EQ(Read(responder, first), status::kOk);
  EXPECT_TRUE(std::equal(responder.PartnerEphemeral().begin(), responder.PartnerEphemeral().end(), first.begin() + 9));
  const Bytes second = Write(responder);
  EXPECT_EQ(second[8], 2);
  ASSERT_EQ(Read(initiator, second), status::kOk);
  Profile2Stream initiatorSend, initiatorReceive, responderSend, responderReceive;
  ASSERT_EQ(initiator.Finish(&initiatorSend, &initiatorReceive), status::kOk);
  ASSERT_EQ(responder.Finish(&responderSend, &responderReceive), status::kOk);
  // What one end seals the other opens, in each direction.
  for (auto [send, receive] :
       {std::pair{&initiatorSend, &responderReceive}, std::pair{&responderSend, &initiatorReceive}}) {
    const Bytes plain = BytesOf("KV\x01\x00\x0d\x00\x00\x00hello");
    Bytes sealed(plain.size() + kProfile2SealSize), opened(sealed.size());
    Profile2SegmentResult result;
    ASSERT_EQ(SealProfile2Segment(send, plain, sealed, &result), status::kOk);
    ASSERT_EQ(OpenProfile2Segment(receive, sealed, opened, &result), status::kOk);
    EXPECT_EQ(Bytes(opened.begin(), opened.begin() + static_cast<std::ptrdiff_t>(result.length)), plain);
  }
}

// The responder reads message 1, and the initiator message 2, checking in the documented order:
// each case breaks one check, and those before it pass. After any refusal the handshake is over:
// the genuine message no longer passes.
TEST_F(Profile2HandshakeTest, ReadChecksInOrder) {
  const Bytes marker = BytesOf(std::string_view("<NOISE>\0", 8));
  const Bytes ham = BytesOf(std::string_view("<HAM>\0", 6));
  const auto replaced = [](Bytes message, std::size_t at, const Bytes& with) {
    std::copy(with.begin(), with.end(), message.begin() + static_cast<std::ptrdiff_t>(at));
    return message;
  };
  const auto flipped = [](Bytes message, std::size_t at) {
    message[at] ^= 0xFF;
    return message;
  };
  const auto resized = [](Bytes message, std::size_t size) {
    message.resize(size, 0);
    return message;
  };
  // Two points of small order (0 and 1) and one of order 8: the key agreement gives all zeros.
  const Bytes orderEight = {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3,
                            0xfa, 0xf1, 0x9f, 0xc4, 0x6a, 0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32,
                            0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00};
  Bytes pointOne(32, 0);
  pointOne[0] = 1;
  const Bytes refusal = Concat({marker, {0xFF, 0x14, 0x0B, 0x00, 0x00}});
  const auto payload = [](std::uint8_t version, std::uint8_t role, MQLONG type) {
    const auto t = static_cast<std::uint32_t>(type);
    return Bytes{version,
                 role,
                 static_cast<std::uint8_t>(t),
                 static_cast<std::uint8_t>(t >> 8),
                 static_cast<std::uint8_t>(t >> 16),
                 static_cast<std::uint8_t>(t >> 24)};
  };
  using Make = std::function<Bytes(const Bytes& genuine)>;
  struct Case {
    const char* label;
    bool atInitiator = false;  // the initiator reads message 2; else the responder message 1
    Make make;
    int status;
    std::uint32_t refusal = 0;
  };
  const Case cases[] = {
      {.label = "no data", .make = [](const Bytes&) { return Bytes{}; }, .status = status::kProfile2NoMessage},
      {.label = "no data at the initiator",
       .atInitiator = true,
       .make = [](const Bytes&) { return Bytes{}; },
       .status = status::kProfile2NoMessage},
      {.label = "a profile-1 HAM's marker",
       .make = [&](const Bytes& genuine) { return replaced(genuine, 0, ham); },
       .status = status::kProfile2Profile1Message},
      {.label = "a HAM's marker alone",
       .make = [&](const Bytes&) { return ham; },
       .status = status::kProfile2Profile1Message},
      {.label = "a HAM's marker to the initiator",
       .atInitiator = true,
       .make = [&](const Bytes& genuine) { return replaced(genuine, 0, ham); },
       .status = status::kProfile2Profile1Message},
      {.label = "the marker's first byte",
       .make = [&](const Bytes& g) { return flipped(g, 0); },
       .status = status::kProfile2NotAMessage},
      {.label = "the marker's zero byte",
       .make = [&](const Bytes& g) { return flipped(g, 7); },
       .status = status::kProfile2NotAMessage},
      {.label = "shorter than the marker",
       .make = [&](const Bytes& g) { return resized(g, 5); },
       .status = status::kProfile2NotAMessage},
      {.label = "the marker alone",
       .make = [&](const Bytes&) { return marker; },
       .status = status::kProfile2MessageLength},
      {.label = "a refusal at the initiator",
       .atInitiator = true,
       .make = [&](const Bytes&) { return refusal; },
       .status = status::kProfile2PartnerRefused,
       .refusal = 0x0B14},
      {.label = "a refusal one byte short",
       .atInitiator = true,
       .make = [&](const Bytes&) { return resized(refusal, 12); },
       .status = status::kProfile2MessageLength},
      {.label = "a refusal one byte long",
       .atInitiator = true,
       .make = [&](const Bytes&) { return resized(refusal, 14); },
       .status = status::kProfile2MessageLength},
      {.label = "a refusal at the responder, which never gets one",
       .make = [&](const Bytes&) { return refusal; },
       .status = status::kProfile2MessageLength},
      {.label = "one byte short",
       .make = [&](const Bytes& g) { return resized(g, 62); },
       .status = status::kProfile2MessageLength},
      {.label = "one byte long",
       .make = [&](const Bytes& g) { return resized(g, 64); },
       .status = status::kProfile2MessageLength},
      {.label = "the length before the number",
       .make = [&](const Bytes& g) { return resized(replaced(g, 8, {2}), 64); },
       .status = status::kProfile2MessageLength},
      {.label = "message 2 where 1 is due",
       .make = [&](const Bytes& g) { return replaced(g, 8, {2}); },
       .status = status::kProfile2MessageNumber},
      {.label = "message 1 where 2 is due",
       .atInitiator = true,
       .make = [&](const Bytes& g) { return replaced(g, 8, {1}); },
       .status = status::kProfile2MessageNumber},
      {.label = "the ephemeral key altered",
       .make = [&](const Bytes& g) { return flipped(g, 20); },
       .status = status::kProfile2MessageOpenFailed},
      {.label = "the sealed payload altered",
       .make = [&](const Bytes& g) { return flipped(g, 41); },
       .status = status::kProfile2MessageOpenFailed},
      {.label = "the tag altered",
       .make = [&](const Bytes& g) { return flipped(g, 62); },
       .status = status::kProfile2MessageOpenFailed},
      {.label = "message 2 altered",
       .atInitiator = true,
       .make = [&](const Bytes& g) { return flipped(g, 50); },
       .status = status::kProfile2MessageOpenFailed},
      {.label = "an ephemeral key of all zeros",
       .make = [&](const Bytes& g) { return replaced(g, 9, Bytes(32, 0)); },
       .status = status::kProfile2KeyAgreementFailed},
      {.label = "the ephemeral key 1",
       .make = [&](const Bytes& g) { return replaced(g, 9, pointOne); },
       .status = status::kProfile2KeyAgreementFailed},
      {.label = "an ephemeral key of order 8",
       .make = [&](const Bytes& g) { return replaced(g, 9, orderEight); },
       .status = status::kProfile2KeyAgreementFailed},
      {.label = "an ephemeral key of order 8 to the initiator",
       .atInitiator = true,
       .make = [&](const Bytes& g) { return replaced(g, 9, orderEight); },
       .status = status::kProfile2KeyAgreementFailed},
      {.label = "payload version 2",
       .make = [&](const Bytes&) { return CoreMessage(noise::Role::kInitiator, 1, payload(2, 1, MQCHT_RECEIVER)); },
       .status = status::kProfile2PayloadRefused},
      {.label = "payload version 0",
       .make = [&](const Bytes&) { return CoreMessage(noise::Role::kInitiator, 1, payload(0, 1, MQCHT_RECEIVER)); },
       .status = status::kProfile2PayloadRefused},
      {.label = "the responder's role in message 1",
       .make = [&](const Bytes&) { return CoreMessage(noise::Role::kInitiator, 1, payload(1, 2, MQCHT_RECEIVER)); },
       .status = status::kProfile2PayloadRefused},
      {.label = "an unknown role",
       .make = [&](const Bytes&) { return CoreMessage(noise::Role::kInitiator, 1, payload(1, 3, MQCHT_RECEIVER)); },
       .status = status::kProfile2PayloadRefused},
      {.label = "a sender's payload to a sender",
       .make = [&](const Bytes&) { return CoreMessage(noise::Role::kInitiator, 1, payload(1, 1, MQCHT_SENDER)); },
       .status = status::kProfile2PayloadRefused},
      {.label = "a server connection's payload to a sender",
       .make = [&](const Bytes&) { return CoreMessage(noise::Role::kInitiator, 1, payload(1, 1, MQCHT_SVRCONN)); },
       .status = status::kProfile2PayloadRefused},
      {.label = "a requester's payload to a sender: a pair",
       .make = [&](const Bytes&) { return CoreMessage(noise::Role::kInitiator, 1, payload(1, 1, MQCHT_REQUESTER)); },
       .status = status::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Profile2Handshake initiator, responder;
    ASSERT_EQ(StartInitiator(initiator), status::kOk);
    ASSERT_EQ(StartResponder(responder), status::kOk);
    Bytes genuine = Write(initiator);
    Profile2Handshake* reader = &responder;
    if (c.atInitiator) {
      ASSERT_EQ(Read(responder, genuine), status::kOk);
      genuine = Write(responder);
      reader = &initiator;
    }
    std::uint32_t refused = 0;
    EXPECT_EQ(Read(*reader, c.make(genuine), &refused), c.status);
    if (c.status == status::kProfile2PartnerRefused) {
      EXPECT_EQ(refused, c.refusal);
    }
    if (c.status != status::kOk) {
      EXPECT_NE(Read(*reader, genuine), status::kOk) << "the handshake goes on after a refusal";
    }
  }
}

}  // namespace
}  // namespace karvelin::test
