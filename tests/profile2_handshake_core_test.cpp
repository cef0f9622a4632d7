// Profile 2's handshake on the core (Profile2Handshake): a message that Read refuses, for whatever
// reason, ends the handshake at that end, as the class promises for any failure.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "crypto/curve25519.h"
#include "segment/profile2_segment.h"
#include "handshake/handshake.h"
#include "handshake/profile2_handshake.h"
#include "support/profile2_end.h"

namespace karvelin::test {
namespace {

// Feeds one handshake end a genuine, altered or replaced message and checks what it returns and
// whether it can still go on. Pairing fixes the names, types and private keys that both ends
// derive their state from, and Ends brings the two to the point where the end under test is due to
// read. Each case builds its own Ends, because a refusal leaves that handshake unusable. The other
// tests show that the unaltered message passes and that a failed Write is final too.
Profile2Pairing Pairing(bool initiator) {
  Profile2Pairing pairing{.channel = "TO.QM2", .libraryQueueManager = "QM2", .partnerQueueManager = "QM1"};
  pairing.libraryType = initiator ? MQCHT_RECEIVER : MQCHT_SENDER;
  pairing.partnerType = initiator ? MQCHT_SENDER : MQCHT_RECEIVER;
  pairing.libraryKey.fill(0x11);
  pairing.partnerKey.fill(0x22);
  return pairing;
}

// The end under test with the pairing's library keys, started; its genuine partner on the core.
struct Ends {
  explicit Ends(bool initiator) : pairing(Pairing(initiator)) {
    noise::KeyPair own;
    EXPECT_EQ(noise::MakeKeyPair(pairing.libraryKey, &own), status::kOk);
    Profile2Bytes partnerPublic{};
    EXPECT_EQ(X25519PublicFromPrivate(pairing.partnerKey, partnerPublic), status::kOk);
    // The names go by handshake role, not by queue manager: as initiator the library's QM2 comes
    // first, as responder the partner's QM1 does. Both ends need the same order, or message 1
    // would not open.
    const Profile2Names names{pairing.channel, initiator ? pairing.libraryQueueManager : pairing.partnerQueueManager,
                              initiator ? pairing.partnerQueueManager : pairing.libraryQueueManager};
    EXPECT_EQ(end.Start(initiator ? noise::Role::kInitiator : noise::Role::kResponder, own, partnerPublic, names,
                        pairing.libraryType),
              status::kOk);
    EXPECT_EQ(partner.Start(pairing, !initiator), status::kOk);
    std::uint32_t refusal = 0;
    // An initiator reads message 2, which the partner can write only after it has read message 1.
    // So `genuine` is message 2 for an initiator and message 1 for a responder.
    if (initiator) {
      std::array<std::uint8_t, kProfile2MessageSize> first{};
      EXPECT_EQ(end.Write(first), status::kOk);
      EXPECT_EQ(partner.handshake.Read(first.data(), first.size(), &refusal), status::kOk);
    }
    EXPECT_EQ(partner.handshake.Write(genuine), status::kOk);
  }
  Profile2Pairing pairing;
  Profile2Handshake end;
  Profile2CorePartner partner;
  std::array<std::uint8_t, kProfile2MessageSize> genuine{};
};

TEST(Profile2HandshakeCore, ARefusedMessageEndsTheHandshake) {
  if (!backend::kHasProfile2) GTEST_SKIP() << "no profile 2 in this build";
  struct Case {
    std::string name;
    bool initiator;
    int expected;
    // Makes the message from the genuine one.
    std::vector<std::uint8_t> (*make)(const std::vector<std::uint8_t>& genuine);
  };
  const Case cases[] = {
      {.name = "empty",
       .initiator = false,
       .expected = status::kProfile2NoMessage,
       .make = [](const std::vector<std::uint8_t>&) { return std::vector<std::uint8_t>{}; }},
      {.name = "profile 1",
       .initiator = true,
       .expected = status::kProfile2Profile1Message,
       .make =
           [](const std::vector<std::uint8_t>& g) {
             std::vector<std::uint8_t> m(kHamMarker, kHamMarker + sizeof kHamMarker);
             m.resize(g.size());
             return m;
           }},
      {.name = "no marker",
       .initiator = false,
       .expected = status::kProfile2NotAMessage,
       .make =
           [](const std::vector<std::uint8_t>& g) {
             std::vector<std::uint8_t> m = g;
             m[0] ^= 1;
             return m;
           }},
      {.name = "short",
       .initiator = true,
       .expected = status::kProfile2MessageLength,
       .make = [](const std::vector<std::uint8_t>& g) { return std::vector<std::uint8_t>(g.begin(), g.end() - 1); }},
      {.name = "long",
       .initiator = false,
       .expected = status::kProfile2MessageLength,
       .make =
           [](const std::vector<std::uint8_t>& g) {
             std::vector<std::uint8_t> m = g;
             m.push_back(0);
             return m;
           }},
      {.name = "other number",
       .initiator = true,
       .expected = status::kProfile2MessageNumber,
       .make =
           [](const std::vector<std::uint8_t>& g) {
             std::vector<std::uint8_t> m = g;
             m[8] = 1;
             return m;
           }},
      {.name = "refusal",
       .initiator = true,
       .expected = status::kProfile2PartnerRefused,
       .make =
           [](const std::vector<std::uint8_t>&) {
             std::vector<std::uint8_t> m(kProfile2RefusalSize);
             BuildProfile2Refusal(status::kProfile2PayloadRefused, m);
             return m;
           }},
      {.name = "changed tag",
       .initiator = false,
       .expected = status::kProfile2MessageOpenFailed,
       .make =
           [](const std::vector<std::uint8_t>& g) {
             std::vector<std::uint8_t> m = g;
             m.back() ^= 1;
             return m;
           }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ends ends(c.initiator);
    const std::vector<std::uint8_t> genuine(ends.genuine.begin(), ends.genuine.end());
    const std::vector<std::uint8_t> message = c.make(genuine);
    std::uint32_t refusal = 0;
    EXPECT_EQ(ends.end.Read(message.empty() ? nullptr : message.data(), message.size(), &refusal), c.expected);
    // The genuine message no longer passes, and no keys come out.
    EXPECT_NE(ends.end.Read(genuine.data(), genuine.size(), &refusal), status::kOk);
    std::array<std::uint8_t, kProfile2MessageSize> out{};
    EXPECT_NE(ends.end.Write(out), status::kOk);
    Profile2Stream send;
    Profile2Stream receive;
    EXPECT_NE(ends.end.Finish(&send, &receive), status::kOk);
  }
}

TEST(Profile2HandshakeCore, TheGenuineMessagePassesAtEitherEnd) {
  if (!backend::kHasProfile2) GTEST_SKIP() << "no profile 2 in this build";
  for (const bool initiator : {false, true}) {
    SCOPED_TRACE(initiator ? "initiator" : "responder");
    Ends ends(initiator);
    std::uint32_t refusal = 0;
    EXPECT_EQ(ends.end.Read(ends.genuine.data(), ends.genuine.size(), &refusal), status::kOk);
  }
}

// Writing into too little room ends the handshake as well: no message comes of it afterwards.
TEST(Profile2HandshakeCore, AMessageWithoutRoomEndsTheHandshake) {
  if (!backend::kHasProfile2) GTEST_SKIP() << "no profile 2 in this build";
  Ends ends(false);
  std::uint32_t refusal = 0;
  ASSERT_EQ(ends.end.Read(ends.genuine.data(), ends.genuine.size(), &refusal), status::kOk);
  std::array<std::uint8_t, kProfile2MessageSize> answer{};
  EXPECT_EQ(ends.end.Write(std::span(answer).first(kProfile2MessageSize - 1)), status::kNoiseNoRoom);
  EXPECT_NE(ends.end.Write(answer), status::kOk);
}

}  // namespace
}  // namespace karvelin::test
