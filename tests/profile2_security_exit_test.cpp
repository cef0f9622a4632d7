// Profile 2's security exits through the test host: both ends' security, send and receive exits
// (tampered, replayed and cut handshake messages, wrong keys and names), every mismatch with a
// partner configured otherwise, the checks that refuse a profile-2 channel at its start, and the
// calls the host cannot make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "crypto/noise.h"
#include "crypto/curve25519.h"
#include "handshake/profile2_handshake.h"
#include "segment/profile2_segment.h"
#include "support/channel_fixture.h"
#include "support/channel_pairs.h"
#include "support/direct_call.h"
#include "support/exit_fixture.h"
#include "support/key_fixtures.h"

namespace karvelin::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------------------------------------
// Through the exits of both ends in the test host.

std::string Code(int status) {
  char code[8];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(status));
  return code;
}

std::string NoProfile2MessageText(int status) {
  return "this end is configured for profile 2 and the partner sent no profile 2 handshake message; the channel is "
         "closed. Error code: " +
         Code(status) + "\n";
}

std::string MessageRefusedText(int number, int status) {
  return "profile 2 handshake message " + std::to_string(number) +
         " was refused; the channel is closed. Error code: " + Code(status) + "\n";
}

std::string PartnerRefusedText(int status) {
  return "the partner refused the profile 2 handshake with status " + Code(status) + "; the channel is closed\n";
}

// The line of the end that refuses handshake message `number` with `status`: 874 E for data that
// is not a profile-2 message, 875 E for one that is but does not pass.
std::pair<std::string, std::string> RefusedMessageLine(int number, int status) {
  if (status == status::kProfile2NotAMessage || status == status::kProfile2NoMessage) {
    return {"ZOL9874E", NoProfile2MessageText(status)};
  }
  return {"ZOL9875E", MessageRefusedText(number, status)};
}

// The status of a handshake message with the byte at `offset` inverted: the marker, the number,
// or the Noise message that no longer opens.
int StatusOfChangedByte(std::size_t offset) {
  return offset < 8    ? status::kProfile2NotAMessage
         : offset == 8 ? status::kProfile2MessageNumber
                       : status::kProfile2MessageOpenFailed;
}

constexpr char kUnfinishedText[] =
    "the profile 2 handshake did not finish; the partner may run profile 1 or no security exit\n";

// The line of today an end writes when its partner's handshake message passed, by its side.
std::pair<std::string, std::string> PartnerPassedLine(MQLONG type) {
  return SendsMessages(type) ? std::pair{"ZOL9421I", "Receiving channel exit passed security check successfully\n"}
                             : std::pair{"ZOL9420I", "Sending channel exit passed security check successfully\n"};
}

// What RunSecurityDialog did, and every security message as it arrived at the other end.
struct Exchange {
  agent::DialogResult dialog;
  std::vector<std::pair<MQLONG, Bytes>> messages;  // the writer's channel type and the message
};

// A change to the `index`th security message of the exchange, written by the end of type `from`.
using Change = std::function<void(std::size_t index, MQLONG from, Bytes& message)>;

Bytes Refusal(std::uint32_t status) {
  Bytes refusal(kProfile2RefusalSize);
  BuildProfile2Refusal(status, refusal);
  return refusal;
}

// Two ends of a channel made by the two-end fixture, with what the cases below look for in an
// exchange and in each end's lines since it was made.
class Profile2Ends : public TwoQueueManagers {
 protected:
  static Exchange Run(const QueueManagerEnd& one, const QueueManagerEnd& other, const Change& change = {}) {
    Exchange exchange;
    exchange.dialog = agent::RunSecurityDialog(one.Exits(), other.Exits(), [&](MQLONG from, Bytes& message) {
      if (change) change(exchange.messages.size(), from, message);
      exchange.messages.emplace_back(from, message);
    });
    return exchange;
  }
  void ExpectLine(const QueueManagerEnd& end, const std::string& identifier, const std::string& text) const {
    EXPECT_TRUE(HasLine(Since(end), Line(identifier, end.queueManager, text)))
        << identifier << " " << text << Dump(end);
  }
  void ExpectNoLine(const QueueManagerEnd& end, const std::string& identifier) const {
    for (const std::string& line : Since(end)) EXPECT_EQ(line.find(identifier), std::string::npos) << line;
  }
  void ExpectCannotRun(const QueueManagerEnd& end, const std::string& reason, int status) const {
    const std::string code = Code(status);
    ExpectLine(end, "ZOL9877E",
               "Channel " + end.ChannelName() + " of type " + ChannelTypeName(end.definition.ChannelType) +
                   ": profile 2 cannot run: " + reason + "; the channel is not started. Error code: " + code + "\n");
  }
  // The end's session did not pass: its send exit lets no segment out and its receive exit none
  // in, each closing the channel with 879 E 0x0B0A; nothing is handed on.
  void ExpectNoSegmentPasses(const QueueManagerEnd& end) const {
    ASSERT_EQ(end.send->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    ASSERT_EQ(end.receive->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    const Bytes plain = agent::ControlFlow(BytesOf("a control flow"));
    Bytes sealedLooking = plain;
    sealedLooking.push_back(0xC2);
    sealedLooking.resize(plain.size() + kProfile2SealSize, 0);
    const std::pair<agent::ExitInstance*, const Bytes*> calls[] = {{end.send.get(), &plain},
                                                                   {end.receive.get(), &sealedLooking}};
    for (const auto& [exit, segment] : calls) {
      const agent::CallResult result = exit->Call(MQXR_XMIT, *segment);
      EXPECT_EQ(result.exitResponse, MQXCC_CLOSE_CHANNEL);
      EXPECT_FALSE(result.usedExitBuffer);
    }
    for (const char* exit : {"send", "receive"}) {
      ExpectLine(end, "ZOL9879E",
                 end.Named() + "the " + exit +
                     " exit cannot be tied to its profile 2 session; the channel is closed. Error code: 0x0B0A\n");
    }
  }
  // The exchange step of the end of type `type` that answered with a message, and its response.
  static std::optional<agent::DialogStep> LastStepOf(const Exchange& exchange, MQLONG type) {
    std::optional<agent::DialogStep> last;
    for (const agent::DialogStep& step : exchange.dialog.steps) {
      if (step.end == type) last = step;
    }
    return last;
  }
};

// Both ends configured for profile 2, each with its profile-2 keys; skipped where the build has no
// profile 2.
class Profile2Exits : public Profile2Ends {
 protected:
  void SetUp() override {
    if (!backend::kHasProfile2) GTEST_SKIP() << "this build has no profile 2";
    Profile2Ends::SetUp();
    if (HasFatalFailure()) return;
    WriteProfile2Keys();
    securityUserData_ = "PROFILE2";
  }
};

// The two pairs every handshake case runs on: QM2 at the end asked to start (the initiator), QM1
// at the other.
struct PairCase {
  const char* label;
  MQLONG initiator;
  MQLONG responder;
};
PairCase CaseOf(const ExpectedPair& pair) {
  return {.label = pair.label, .initiator = pair.askedToStart, .responder = AskedSecond(pair)};
}
const std::array<PairCase, 2> kPairs = {CaseOf(ExpectedPairNamed("SenderReceiver")),
                                        CaseOf(ExpectedPairNamed("ClientServerConnection"))};

// Every pair MQ forms, the end asked to start (QM2) the initiator: both ends write the lines of a
// passed handshake, and messages and control flows cross sealed, each end's 872 I at the first.
TEST_F(Profile2Exits, AHandshakeThatPassesLinksBothEndsExits) {
  for (const ExpectedPair& row : ExpectedChannelPairs()) {
    const PairCase pair = CaseOf(row);
    SCOPED_TRACE(pair.label);
    const auto initiator = MakeEnd(2, pair.initiator);
    const auto responder = MakeEnd(1, pair.responder);
    const Exchange exchange = Run(*initiator, *responder);
    ASSERT_TRUE(exchange.dialog.completed) << exchange.dialog.Describe();
    ASSERT_EQ(exchange.messages.size(), 2u);
    for (const auto& [from, message] : exchange.messages) EXPECT_EQ(message.size(), kProfile2MessageSize);
    ExpectLine(
        *initiator, "ZOL9870I",
        initiator->Named() + "profile 2 handshake passed as initiator; segments are sealed in both directions\n");
    ExpectLine(*responder, "ZOL9871I",
               responder->Named() +
                   "profile 2 handshake answered as responder; the partner is proved by its first sealed segment\n");
    for (agent::ExitInstance* exit :
         {initiator->send.get(), initiator->receive.get(), responder->send.get(), responder->receive.get()}) {
      ASSERT_EQ(exit->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    }
    const agent::TransferResult transfer =
        agent::CarryMessages(initiator->Exits(), responder->Exits(), {BytesOf("one")});
    EXPECT_TRUE(transfer.ok) << transfer.error;
    for (const QueueManagerEnd* end : {initiator.get(), responder.get()}) {
      ExpectLine(*end, "ZOL9872I", end->Named() + "profile 2: the partner's first sealed segment opened\n");
    }
    for (const QueueManagerEnd* end : {initiator.get(), responder.get()}) {
      const auto [identifier, text] = PartnerPassedLine(end->definition.ChannelType);
      ExpectLine(*end, identifier, text);
    }
  }
}

// Every byte of message 1 changed on its way: the responder refuses it (874 E for the marker,
// 875 E else) and sends the refusal; the initiator writes 876 E with the responder's status and
// closes; neither end's exits pass a segment afterwards.
TEST_F(Profile2Exits, EveryByteOfMessage1ChangedInTransitIsRefusedAtBothEnds) {
  for (const PairCase& pair : kPairs) {
    for (std::size_t offset = 0; offset < kProfile2MessageSize; ++offset) {
      SCOPED_TRACE(std::string(pair.label) + ", byte " + std::to_string(offset));
      const auto initiator = MakeEnd(2, pair.initiator);
      const auto responder = MakeEnd(1, pair.responder);
      const Exchange exchange = Run(*initiator, *responder, [&](std::size_t index, MQLONG, Bytes& message) {
        if (index == 0) message[offset] ^= 0xFF;
      });
      const int status = StatusOfChangedByte(offset);
      const auto [identifier, text] = RefusedMessageLine(1, status);
      ExpectLine(*responder, identifier, responder->Named() + text);
      ASSERT_EQ(exchange.messages.size(), 2u) << exchange.dialog.Describe();
      EXPECT_EQ(exchange.messages[1], (std::pair{pair.responder, Refusal(static_cast<std::uint32_t>(status))}));
      EXPECT_EQ(LastStepOf(exchange, pair.responder)->response, MQXCC_SEND_SEC_MSG);
      ExpectLine(*initiator, "ZOL9876E", initiator->Named() + PartnerRefusedText(status));
      EXPECT_TRUE(exchange.dialog.closed);
      EXPECT_EQ(exchange.dialog.closedBy, pair.initiator);
      EXPECT_EQ(LastStepOf(exchange, pair.initiator)->response, MQXCC_CLOSE_CHANNEL);
      ExpectNoSegmentPasses(*initiator);
      ExpectNoSegmentPasses(*responder);
    }
  }
}

// Every byte of message 2 changed on its way: the initiator refuses it, sends nothing and closes
// (874 E for the marker, 875 E else); its exits pass no segment, so none of the responder's reaches
// anyone.
TEST_F(Profile2Exits, EveryByteOfMessage2ChangedInTransitClosesTheInitiator) {
  for (const PairCase& pair : kPairs) {
    for (std::size_t offset = 0; offset < kProfile2MessageSize; ++offset) {
      SCOPED_TRACE(std::string(pair.label) + ", byte " + std::to_string(offset));
      const auto initiator = MakeEnd(2, pair.initiator);
      const auto responder = MakeEnd(1, pair.responder);
      const Exchange exchange = Run(*initiator, *responder, [&](std::size_t index, MQLONG, Bytes& message) {
        if (index == 1) message[offset] ^= 0xFF;
      });
      const int status = StatusOfChangedByte(offset);
      const auto [identifier, text] = RefusedMessageLine(2, status);
      ExpectLine(*initiator, identifier, initiator->Named() + text);
      EXPECT_EQ(exchange.messages.size(), 2u) << "the initiator sends nothing after message 2";
      EXPECT_TRUE(exchange.dialog.closed);
      EXPECT_EQ(exchange.dialog.closedBy, pair.initiator);
      const auto last = LastStepOf(exchange, pair.initiator);
      EXPECT_EQ(last->response, MQXCC_CLOSE_CHANNEL);
      EXPECT_EQ(last->bytesOut, 0u);
      ExpectNoLine(*initiator, "ZOL9870I");
      ExpectNoSegmentPasses(*initiator);
    }
  }
}

// A handshake message cut, lengthened, emptied or replaced on its way. A refused message 1 is
// answered with the refusal, and the initiator writes 876 E with its status, unless nothing came
// (the responder then has nobody to tell: it closes, and the initiator's handshake never finishes);
// a refused message 2 closes the initiator.
TEST_F(Profile2Exits, MessagesCutLengthenedOrReplacedInTransitAreRefused) {
  struct Case {
    const char* label;
    std::size_t message;  // 0: message 1, 1: message 2
    std::function<void(Bytes&)> change;
    const char* identifier;  // the refusing end's line
    std::string text;
    std::optional<std::uint32_t> refusal = std::nullopt;  // the status a refusal carries back
  };
  const auto resize = [](std::size_t size) { return [size](Bytes& message) { message.resize(size, 0); }; };
  const auto ham = [](Bytes& message) { std::memcpy(message.data(), "<HAM>\0", 6); };
  const auto zeroKey = [](Bytes& message) { std::fill_n(message.begin() + kProfile2MessageHead, noise::kKeySize, 0); };
  const Case cases[] = {
      {.label = "message 1 one byte short",
       .message = 0,
       .change = resize(62),
       .identifier = "ZOL9875E",
       .text = MessageRefusedText(1, status::kProfile2MessageLength),
       .refusal = status::kProfile2MessageLength},
      {.label = "message 1 one byte long",
       .message = 0,
       .change = resize(64),
       .identifier = "ZOL9875E",
       .text = MessageRefusedText(1, status::kProfile2MessageLength),
       .refusal = status::kProfile2MessageLength},
      {.label = "message 1 cut to a refusal's length",
       .message = 0,
       .change = resize(13),
       .identifier = "ZOL9875E",
       .text = MessageRefusedText(1, status::kProfile2MessageLength),
       .refusal = status::kProfile2MessageLength},
      {.label = "message 1 cut to its head",
       .message = 0,
       .change = resize(9),
       .identifier = "ZOL9875E",
       .text = MessageRefusedText(1, status::kProfile2MessageLength),
       .refusal = status::kProfile2MessageLength},
      {.label = "message 1 cut inside its marker",
       .message = 0,
       .change = resize(4),
       .identifier = "ZOL9874E",
       .text = NoProfile2MessageText(status::kProfile2NotAMessage),
       .refusal = status::kProfile2NotAMessage},
      {.label = "message 1 emptied",
       .message = 0,
       .change = resize(0),
       .identifier = "ZOL9874E",
       .text = NoProfile2MessageText(status::kProfile2NoMessage)},
      {.label = "message 1 behind a HAM's marker",
       .message = 0,
       .change = ham,
       .identifier = "ZOL9873E",
       .text =
           "this end is configured for profile 2 and the partner sent a profile 1 handshake message; the channel is "
           "closed\n",
       .refusal = status::kProfile2Profile1Message},
      {.label = "message 1 with an ephemeral key of small order",
       .message = 0,
       .change = zeroKey,
       .identifier = "ZOL9875E",
       .text = MessageRefusedText(1, status::kProfile2KeyAgreementFailed),
       .refusal = status::kProfile2KeyAgreementFailed},
      {.label = "message 2 with an ephemeral key of small order",
       .message = 1,
       .change = zeroKey,
       .identifier = "ZOL9875E",
       .text = MessageRefusedText(2, status::kProfile2KeyAgreementFailed)},
      {.label = "message 2 one byte short",
       .message = 1,
       .change = resize(62),
       .identifier = "ZOL9875E",
       .text = MessageRefusedText(2, status::kProfile2MessageLength)},
      {.label = "message 2 one byte long",
       .message = 1,
       .change = resize(64),
       .identifier = "ZOL9875E",
       .text = MessageRefusedText(2, status::kProfile2MessageLength)},
      {.label = "message 2 cut to a refusal's length",
       .message = 1,
       .change = resize(13),
       .identifier = "ZOL9875E",
       .text = MessageRefusedText(2, status::kProfile2MessageLength)},
      {.label = "message 2 emptied",
       .message = 1,
       .change = resize(0),
       .identifier = "ZOL9874E",
       .text = NoProfile2MessageText(status::kProfile2NoMessage)},
      {.label = "message 2 behind a HAM's marker",
       .message = 1,
       .change = ham,
       .identifier = "ZOL9873E",
       .text =
           "this end is configured for profile 2 and the partner sent a profile 1 handshake message; the channel is "
           "closed\n"},
      {.label = "a refusal forged in message 2's place",
       .message = 1,
       .change = [](Bytes& message) { message = Refusal(0x1234); },
       .identifier = "ZOL9876E",
       .text = PartnerRefusedText(0x1234)},
  };
  for (const PairCase& pair : kPairs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pair.label) + ", " + c.label);
      const auto initiator = MakeEnd(2, pair.initiator);
      const auto responder = MakeEnd(1, pair.responder);
      const Exchange exchange = Run(*initiator, *responder, [&](std::size_t index, MQLONG, Bytes& message) {
        if (index == c.message) c.change(message);
      });
      const QueueManagerEnd& refuser = c.message == 0 ? *responder : *initiator;
      ExpectLine(refuser, c.identifier, refuser.Named() + c.text);
      EXPECT_TRUE(exchange.dialog.closed);
      if (c.message == 0 && c.refusal) {
        ASSERT_EQ(exchange.messages.size(), 2u) << exchange.dialog.Describe();
        EXPECT_EQ(exchange.messages[1].second, Refusal(*c.refusal));
        ExpectLine(*initiator, "ZOL9876E", initiator->Named() + PartnerRefusedText(static_cast<int>(*c.refusal)));
      } else {
        EXPECT_EQ(exchange.messages.size(), c.message + 1) << "the refusing end sends nothing";
        EXPECT_EQ(exchange.dialog.closedBy, refuser.definition.ChannelType);
      }
      ExpectNoSegmentPasses(refuser);
      if (c.message == 0) ExpectNoSegmentPasses(*initiator);
      agent::EndChannel({initiator->security.get(), responder->security.get()});
      if (c.message == 0 && !c.refusal) {
        ExpectLine(*initiator, "ZOL9884E", initiator->Named() + kUnfinishedText);
      } else {
        ExpectNoLine(*initiator, "ZOL9884E");
      }
    }
  }
}

// A message 1 recorded and played again to a fresh responder of the channel process: refused with
// 885 E 0x0B16 and the refusal, though it opens; the initiator of the second channel writes 876 E.
TEST_F(Profile2Exits, AReplayedMessage1IsRefused) {
  for (const PairCase& pair : kPairs) {
    SCOPED_TRACE(pair.label);
    Bytes recorded;
    {
      const auto initiator = MakeEnd(2, pair.initiator);
      const auto responder = MakeEnd(1, pair.responder);
      const Exchange first = Run(*initiator, *responder);
      ASSERT_TRUE(first.dialog.completed) << first.dialog.Describe();
      recorded = first.messages[0].second;
    }
    const auto initiator = MakeEnd(2, pair.initiator);
    const auto responder = MakeEnd(1, pair.responder);
    const Exchange replayed = Run(*initiator, *responder, [&](std::size_t index, MQLONG, Bytes& message) {
      if (index == 0) message = recorded;
    });
    ExpectLine(*responder, "ZOL9885E",
               responder->Named() +
                   "a profile 2 handshake message answered before arrived again; the channel is closed. Error code: "
                   "0x0B16\n");
    ExpectNoLine(*responder, "ZOL9871I");
    ASSERT_EQ(replayed.messages.size(), 2u) << replayed.dialog.Describe();
    EXPECT_EQ(replayed.messages[1].second, Refusal(status::kProfile2MessageSeenBefore));
    ExpectLine(*initiator, "ZOL9876E", initiator->Named() + PartnerRefusedText(status::kProfile2MessageSeenBefore));
    EXPECT_TRUE(replayed.dialog.closed);
    ExpectNoSegmentPasses(*initiator);
    ExpectNoSegmentPasses(*responder);
  }
}

// A message 1 that did not open is not remembered: played again whole to another responder, it
// is answered (871 I, no 885 E), and only the initiator of that channel, whose handshake it is not,
// refuses the answer.
TEST_F(Profile2Exits, AMessage1ThatDidNotOpenIsNotRemembered) {
  for (const PairCase& pair : kPairs) {
    SCOPED_TRACE(pair.label);
    Bytes genuine;
    {
      const auto initiator = MakeEnd(2, pair.initiator);
      const auto responder = MakeEnd(1, pair.responder);
      Run(*initiator, *responder, [&](std::size_t index, MQLONG, Bytes& message) {
        if (index != 0) return;
        genuine = message;
        message.back() ^= 0x01;
      });
      ExpectLine(*responder, "ZOL9875E",
                 responder->Named() + MessageRefusedText(1, status::kProfile2MessageOpenFailed));
    }
    const auto initiator = MakeEnd(2, pair.initiator);
    const auto responder = MakeEnd(1, pair.responder);
    Run(*initiator, *responder, [&](std::size_t index, MQLONG, Bytes& message) {
      if (index == 0) message = genuine;
    });
    ExpectNoLine(*responder, "ZOL9885E");
    ExpectLine(*responder, "ZOL9871I",
               responder->Named() +
                   "profile 2 handshake answered as responder; the partner is proved by its first sealed segment\n");
    ExpectLine(*initiator, "ZOL9875E", initiator->Named() + MessageRefusedText(2, status::kProfile2MessageOpenFailed));
    ExpectNoSegmentPasses(*initiator);
  }
}

// Keys or names that differ between the ends: message 1 does not open at the responder (875 E
// 0x0B14), which refuses it; the initiator writes 876 E.
TEST_F(Profile2Exits, OtherKeysOrNamesInThePrologueRefuseMessage1) {
  const Profile2TestKey strangerKey = Profile2PublicKey(Profile2Key(3));
  struct Case {
    const char* label;
    std::function<void(const std::filesystem::path& keys)> write;
    std::string responderChannel = "TO.QM2";
  };
  const Case cases[] = {
      {.label = "QM1's record holds another key for QM2",
       .write =
           [&](const std::filesystem::path& keys) {
             WriteProfile2KeyFiles(keys, "QM1", 1, {{"TO.QM2", "QM2", strangerKey}});
           }},
      {.label = "QM2's record holds another key for QM1",
       .write =
           [&](const std::filesystem::path& keys) {
             WriteProfile2KeyFiles(keys, "QM2", 2, {{"TO.QM2", "QM1", strangerKey}});
           }},
      {.label = "QM1's record names another queue manager",
       .write =
           [](const std::filesystem::path& keys) {
             WriteProfile2KeyFiles(keys, "QM1", 1, {{"TO.QM2", "QMX", Profile2PublicKey(Profile2Key(2))}});
           }},
      {.label = "QM2's record names another queue manager",
       .write =
           [](const std::filesystem::path& keys) {
             WriteProfile2KeyFiles(keys, "QM2", 2, {{"TO.QM2", "QM1X", Profile2PublicKey(Profile2Key(1))}});
           }},
      {.label = "QM1's end is another channel",
       .write =
           [](const std::filesystem::path& keys) {
             WriteProfile2KeyFiles(keys, "QM1", 1, {{"TO.QM3", "QM2", Profile2PublicKey(Profile2Key(2))}});
           },
       .responderChannel = "TO.QM3"},
  };
  for (const PairCase& pair : kPairs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pair.label) + ", " + c.label);
      WriteProfile2Keys();
      c.write(keys_);
      const auto initiator = MakeEnd(2, pair.initiator);
      const auto responder = MakeEnd(1, pair.responder, {.channel = c.responderChannel});
      const Exchange exchange = Run(*initiator, *responder);
      ExpectLine(*responder, "ZOL9875E",
                 responder->Named() + MessageRefusedText(1, status::kProfile2MessageOpenFailed));
      ASSERT_EQ(exchange.messages.size(), 2u) << exchange.dialog.Describe();
      EXPECT_EQ(exchange.messages[1].second, Refusal(status::kProfile2MessageOpenFailed));
      ExpectLine(*initiator, "ZOL9876E", initiator->Named() + PartnerRefusedText(status::kProfile2MessageOpenFailed));
      ExpectNoSegmentPasses(*initiator);
      ExpectNoSegmentPasses(*responder);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Never a silent fallback: every mismatch with a partner configured otherwise closes the channel,
// and both ends say so in their own logs.

constexpr char kProfile1[] = "";  // SCYDATA of an end not configured for profile 2

// A profile-1 end's lines of today for a partner's message that is not a HAM: its failure line by
// its side (0x0064), then 404 I.
std::vector<std::pair<std::string, std::string>> Profile1RefusalLines(MQLONG type) {
  const bool sending = SendsMessages(type);
  return {{sending ? "ZOL9033E" : "ZOL9032E", std::string(sending ? "Receiving" : "Sending") +
                                                  " channel exit failed to pass security check. Error code: 0x0064\n"},
          {"ZOL9404I", std::string("Channel will be closed by the ") + (sending ? "sender" : "receiver") +
                           " due to security violation\n"}};
}

// The profile-2 end starts; the profile-1 partner refuses message 1 as no HAM (0x0064) and closes.
// The profile-2 end's handshake never finishes: its exits pass no segment, and at its end it writes
// 884 E and 801 I "not finished".
TEST_F(Profile2Exits, AProfile2InitiatorFacingProfile1) {
  for (const PairCase& pair : kPairs) {
    SCOPED_TRACE(pair.label);
    const auto profile2 = MakeEnd(2, pair.initiator);
    const auto profile1 = MakeEnd(1, pair.responder, {.securityUserData = kProfile1});
    const Exchange exchange = Run(*profile2, *profile1);
    EXPECT_TRUE(exchange.dialog.closed);
    EXPECT_EQ(exchange.dialog.closedBy, pair.responder);
    for (const auto& [identifier, text] : Profile1RefusalLines(pair.responder)) ExpectLine(*profile1, identifier, text);
    ExpectNoSegmentPasses(*profile2);
    agent::EndChannel({profile2->security.get(), profile1->security.get()});
    ExpectLine(*profile2, "ZOL9884E", profile2->Named() + kUnfinishedText);
    ExpectLine(*profile2, "ZOL9801I",
               "Channel TO.QM2 of type " + (ChannelTypeName(pair.initiator)) +
                   " with partner queue manager QM1 ends; security exchange not finished\n");
    for (const char* identifier : {"ZOL9870I", "ZOL9871I", "ZOL9884E"}) ExpectNoLine(*profile1, identifier);
  }
}

// The profile-1 end starts with its HAM; the profile-2 end refuses it (873 E) with the refusal
// message, which the profile-1 end reads as no HAM (0x0064) and closes. The profile-2 end's exits
// pass no segment.
TEST_F(Profile2Exits, AProfile2ResponderFacingProfile1) {
  for (const PairCase& pair : kPairs) {
    SCOPED_TRACE(pair.label);
    const auto profile1 = MakeEnd(2, pair.initiator, {.securityUserData = kProfile1});
    const auto profile2 = MakeEnd(1, pair.responder);
    const Exchange exchange = Run(*profile1, *profile2);
    ExpectLine(*profile2, "ZOL9873E",
               profile2->Named() +
                   "this end is configured for profile 2 and the partner sent a profile 1 handshake message; the "
                   "channel is closed\n");
    ASSERT_EQ(exchange.messages.size(), 2u) << exchange.dialog.Describe();
    EXPECT_EQ(exchange.messages[1].second, Refusal(status::kProfile2Profile1Message));
    EXPECT_TRUE(exchange.dialog.closed);
    EXPECT_EQ(exchange.dialog.closedBy, pair.initiator);
    for (const auto& [identifier, text] : Profile1RefusalLines(pair.initiator)) ExpectLine(*profile1, identifier, text);
    ExpectNoSegmentPasses(*profile2);
  }
}

// A profile-2 end facing a partner without a security exit, whichever end MQ asks to start: the
// channel closes at the profile-2 end with its line, and the partner writes nothing.
TEST_F(Profile2Exits, AProfile2EndFacingNoSecurityExit) {
  struct Case {
    const char* label;
    MQLONG profile2;  // QM2's type
    MQLONG partner;   // QM1's, without a security exit
    const char* identifier;
    std::string text;  // after the channel's name, or whole for a line that names none
    bool named = true;
    // The exchange ends OK without a message; the exits close at the first segment.
    bool completed = false;
    bool closedByPartner = false;  // the partner's agent closes; the handshake is left unfinished
  };
  const Case cases[] = {
      {.label = "a receiver starts, its sender has no exit: MQ calls it again with no data",
       .profile2 = MQCHT_RECEIVER,
       .partner = MQCHT_SENDER,
       .identifier = "ZOL9874E",
       .text = NoProfile2MessageText(status::kProfile2NoMessage)},
      {.label = "a sender asked to start after its receiver without an exit declined",
       .profile2 = MQCHT_SENDER,
       .partner = MQCHT_RECEIVER,
       .identifier = "ZOL9874E",
       .text = NoProfile2MessageText(status::kProfile2NoMessage)},
      {.label = "a server connection starts, its client connection has no exit and the agent closes",
       .profile2 = MQCHT_SVRCONN,
       .partner = MQCHT_CLNTCONN,
       .identifier = "ZOL9884E",
       .text = kUnfinishedText,
       .closedByPartner = true},
      {.label = "a client connection asked to start by a server connection without an exit",
       .profile2 = MQCHT_CLNTCONN,
       .partner = MQCHT_SVRCONN,
       .identifier = "ZOL9035E",
       .text = "Partner did not start the security exchange\n",
       .named = false},
      {.label = "a requester whose sender has no exit is never asked to start",
       .profile2 = MQCHT_REQUESTER,
       .partner = MQCHT_SENDER,
       .identifier = "ZOL9879E",
       .text = "the receive exit cannot be tied to its profile 2 session; the channel is closed. Error code: 0x0B0A\n",
       .completed = true},
      {.label = "a requester whose server has no exit is never asked to start",
       .profile2 = MQCHT_REQUESTER,
       .partner = MQCHT_SERVER,
       .identifier = "ZOL9879E",
       .text = "the receive exit cannot be tied to its profile 2 session; the channel is closed. Error code: 0x0B0A\n",
       .completed = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto profile2 = MakeEnd(2, c.profile2);
    const auto partner = MakeEnd(1, c.partner, {.securityExit = false});
    const Exchange exchange = Run(*profile2, *partner);
    EXPECT_LE(exchange.messages.size(), 1u);
    if (c.completed) {
      EXPECT_TRUE(exchange.dialog.completed) << exchange.dialog.Describe();
    } else {
      EXPECT_TRUE(exchange.dialog.closed) << exchange.dialog.Describe();
      EXPECT_EQ(exchange.dialog.closedBy, c.closedByPartner ? c.partner : c.profile2);
      EXPECT_EQ(LastStepOf(exchange, c.profile2)->response,
                c.closedByPartner ? MQXCC_SEND_AND_REQUEST_SEC_MSG : MQXCC_CLOSE_CHANNEL);
    }
    if (!c.named) ExpectLine(*profile2, "ZOL9404I", "Channel will be closed by the sender due to security violation\n");
    ExpectNoSegmentPasses(*profile2);
    agent::EndChannel({profile2->security.get()});
    ExpectLine(*profile2, c.identifier, c.named ? profile2->Named() + c.text : c.text);
    EXPECT_TRUE(Since(*partner).empty()) << Dump(*partner);
  }
}

// The partner's profile-2 keys are refused at its start (877 E): its channel does not start, and
// the end that did start, whichever its role, writes 884 E when its channel ends. Each end's
// MQXR_INIT comes at its own start.
TEST_F(Profile2Exits, AProfile2EndWhosePartnerWasRefusedAtItsStart) {
  struct Case {
    const char* label;
    MQLONG survivor, refused;
  };
  const Case cases[] = {
      {.label = "the receiver starts, the sender is refused", .survivor = MQCHT_RECEIVER, .refused = MQCHT_SENDER},
      {.label = "the sender starts, the receiver is refused", .survivor = MQCHT_SENDER, .refused = MQCHT_RECEIVER},
      {.label = "the server connection starts, the client is refused",
       .survivor = MQCHT_SVRCONN,
       .refused = MQCHT_CLNTCONN},
      {.label = "the client connection starts, the server connection is refused",
       .survivor = MQCHT_CLNTCONN,
       .refused = MQCHT_SVRCONN},
  };
  std::filesystem::remove(keys_ / "QM1.P2K");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto survivor = MakeEnd(2, c.survivor);
    const auto refused = MakeEnd(1, c.refused);
    EXPECT_EQ(refused->security->Call(MQXR_INIT).exitResponse, MQXCC_SUPPRESS_FUNCTION);
    ExpectCannotRun(*refused, "the profile 2 key file cannot be opened", status::kProfile2KeyFileUnreadable);
    EXPECT_EQ(survivor->security->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    agent::EndChannel({survivor->security.get(), refused->security.get()});
    ExpectLine(*survivor, "ZOL9884E", survivor->Named() + kUnfinishedText);
    ExpectNoLine(*refused, "ZOL9884E");
  }
  // In the host, a channel whose second end to start is refused closes before any message.
  const auto survivor = MakeEnd(2, MQCHT_RECEIVER);
  const auto refused = MakeEnd(1, MQCHT_SENDER);
  const Exchange exchange = Run(*survivor, *refused);
  EXPECT_TRUE(exchange.dialog.closed);
  EXPECT_EQ(exchange.dialog.closedBy, MQCHT_SENDER);
  EXPECT_TRUE(exchange.messages.empty());
  agent::EndChannel({survivor->security.get(), refused->security.get()});
  ExpectLine(*survivor, "ZOL9884E", survivor->Named() + kUnfinishedText);
}

// ---------------------------------------------------------------------------------------------
// MQXR_INIT of a profile-2 channel: what profile 2 needs is checked before anything starts.

std::string DataOf(const MQCHAR (&field)[MQ_EXIT_DATA_LENGTH]) { return std::string(field, MQ_EXIT_DATA_LENGTH); }

void SetField(MQCHAR (&field)[MQ_EXIT_NAME_LENGTH], std::string_view text) {
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

// Each refusal: 877 E with the status's text, MQXCC_SUPPRESS_FUNCTION, and SecurityUserData as it
// was, bytes 14 to 31 never written.
TEST_F(Profile2Exits, ChannelsProfile2CannotRunAreNotStarted) {
  constexpr char kLibrary[] = "/x/libkarvelin.so(ChannelExit)";
  const auto names = [](const char* security, const char* send, const char* receive) {
    return [=](QueueManagerEnd& end) {
      SetField(end.definition.SecurityExit, security);
      SetField(end.definition.SendExit, send);
      SetField(end.definition.ReceiveExit, receive);
    };
  };
  const auto securityUserData = [](std::string data) {
    return [data](QueueManagerEnd& end) { std::memcpy(end.definition.SecurityUserData, data.data(), data.size()); };
  };
  struct Case {
    const char* label;
    std::function<void(QueueManagerEnd&)> prepare = [](QueueManagerEnd&) {};
    std::function<void(const std::filesystem::path& keys)> files = [](const std::filesystem::path&) {};
    std::string receiveUserData = "";
    int status;
    const char* reason;
    std::optional<std::string> keyFile = std::nullopt;  // the file an 802 E line names
    int segmentStatus = status::kProfile2NoHandle;      // the send exit's, at the first segment
  };
  const Case cases[] = {
      {.label = "an MQCXP of version 6",
       .prepare = [](QueueManagerEnd& end) { end.security->parms().Version = 6; },
       .status = status::kProfile2ParmsTooOld,
       .reason = "MQ passes an MQCXP older than version 7"},
      {.label = "SharingConversations TRUE",
       .prepare = [](QueueManagerEnd& end) { end.security->parms().SharingConversations = MQ_TRUE; },
       .status = status::kProfile2SharedInstance,
       .reason = "MQ shares the channel instance between conversations"},
      {.label = "SharingConversations neither FALSE nor TRUE",
       .prepare = [](QueueManagerEnd& end) { end.security->parms().SharingConversations = 2; },
       .status = status::kProfile2SharedInstance,
       .reason = "MQ shares the channel instance between conversations"},
      {.label = "SCYDATA of 17 characters",
       .prepare = securityUserData("PROFILE2 DEBUG XY"),
       .status = status::kProfile2NoRoomForHandle,
       .reason = "SCYDATA leaves no room for the session handle"},
      {.label = "SCYDATA of 15 characters",
       .prepare = securityUserData("PROFILE2 DEBUGX"),
       .status = status::kProfile2NoRoomForHandle,
       .reason = "SCYDATA leaves no room for the session handle"},
      {.label = "a byte at 31 past a zero byte",
       .prepare = securityUserData(std::string("PROFILE2\0", 9) + std::string(22, '\0') + "x"),
       .status = status::kProfile2NoRoomForHandle,
       .reason = "SCYDATA leaves no room for the session handle"},
      {.label = "a handle left from before",
       .prepare = securityUserData("PROFILE2       @0123456789abcdef"),
       .status = status::kProfile2NoRoomForHandle,
       .reason = "SCYDATA leaves no room for the session handle",
       .segmentStatus = status::kProfile2UnknownHandle},
      {.label = "RCVDATA('ALLOWUNSEALED')",
       .receiveUserData = "ALLOWUNSEALED",
       .status = status::kProfile2UnsealedAllowed,
       .reason = "RCVDATA('ALLOWUNSEALED') is set on a profile 2 channel"},
      {.label = "SENDEXIT names another library",
       .prepare = names(kLibrary, "/y/other.so(ChannelExit)", kLibrary),
       .status = status::kProfile2ExitsNotThisLibrary,
       .reason = "SENDEXIT or RCVEXIT does not name the library SCYEXIT names"},
      {.label = "RCVEXIT names another library",
       .prepare = names(kLibrary, kLibrary, "/y/other.so(ChannelExit)"),
       .status = status::kProfile2ExitsNotThisLibrary,
       .reason = "SENDEXIT or RCVEXIT does not name the library SCYEXIT names"},
      {.label = "RCVEXIT names the library in another folder",
       .prepare = names(kLibrary, kLibrary, "/y/libkarvelin.so(ChannelExit)"),
       .status = status::kProfile2ExitsNotThisLibrary,
       .reason = "SENDEXIT or RCVEXIT does not name the library SCYEXIT names"},
      {.label = "no SENDEXIT",
       .prepare = names(kLibrary, "", kLibrary),
       .status = status::kProfile2ExitsNotThisLibrary,
       .reason = "SENDEXIT or RCVEXIT does not name the library SCYEXIT names"},
      {.label = "no P2K file",
       .files = [](const std::filesystem::path& keys) { std::filesystem::remove(keys / "QM1.P2K"); },
       .status = status::kProfile2KeyFileUnreadable,
       .reason = "the profile 2 key file cannot be opened",
       .keyFile = "QM1.P2K"},
      {.label = "no P2P file",
       .files = [](const std::filesystem::path& keys) { std::filesystem::remove(keys / "QM1.P2P"); },
       .status = status::kProfile2PartnerFileUnreadable,
       .reason = "the profile 2 partner file cannot be opened",
       .keyFile = "QM1.P2P"},
      {.label = "a corrupt P2K file",
       .files = [](const std::filesystem::path& keys) { WriteBytes(keys / "QM1.P2K", BytesOf("not a key file")); },
       .status = status::kProfile2KeyFileMarker,
       .reason = "the profile 2 key file does not begin with its marker"},
      {.label = "a P2K file cut short",
       .files =
           [](const std::filesystem::path& keys) {
             const std::string whole = ReadText(keys / "QM1.P2K");
             WriteBytes(keys / "QM1.P2K", BytesOf(whole.substr(0, whole.size() - 1)));
           },
       .status = status::kProfile2KeyFileShort,
       .reason = "the profile 2 key file ends inside a field"},
      {.label = "a partner file without the channel",
       .files =
           [](const std::filesystem::path& keys) {
             WriteProfile2KeyFiles(keys, "QM1", 1, {{"TO.QM9", "QM2", Profile2PublicKey(Profile2Key(2))}});
           },
       .status = status::kProfile2NoChannelRecord,
       .reason = "the profile 2 partner file has no record for the channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteProfile2Keys();
    c.files(keys_);
    receiveUserData_ = c.receiveUserData;
    const auto end = MakeEnd(1, MQCHT_SENDER);
    c.prepare(*end);
    const std::string before = DataOf(end->definition.SecurityUserData);
    const agent::CallResult result = end->security->Call(MQXR_INIT);
    EXPECT_EQ(result.exitResponse, MQXCC_SUPPRESS_FUNCTION);
    ExpectCannotRun(*end, c.reason, c.status);
    EXPECT_EQ(DataOf(end->definition.SecurityUserData), before);
    // MQ need not call an exit that refused MQXR_INIT again, not even with MQXR_TERM: the instance
    // keeps nothing, as one of profile 1 refused at its start.
    const MQBYTE zero[sizeof(MQCXP::ExitUserArea)] = {};
    EXPECT_EQ(std::memcmp(end->security->parms().ExitUserArea, zero, sizeof zero), 0);
    if (c.keyFile) {
      ExpectLine(*end, "ZOL9802E",
                 "Key file " + (keys_ / *c.keyFile).string() + " of channel TO.QM2: " + std::strerror(ENOENT) + "\n");
    } else {
      ExpectNoLine(*end, "ZOL9802E");
    }
    ExpectNoLine(*end, "ZOL9012E");  // the profile-1 key files are never read
    // Were MQ to go on, nothing would fall back to profile 1: the exchange and the first segment
    // close the channel, as no session was made.
    EXPECT_EQ(end->security->Call(MQXR_INIT_SEC).exitResponse, MQXCC_CLOSE_CHANNEL);
    ASSERT_EQ(end->send->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    EXPECT_EQ(end->send->Call(MQXR_XMIT, agent::ControlFlow(BytesOf("a flow"))).exitResponse, MQXCC_CLOSE_CHANNEL);
    for (const auto& [exit, status] :
         {std::pair{"security", int{status::kProfile2NoHandle}}, std::pair{"send", c.segmentStatus}}) {
      ExpectLine(*end, "ZOL9879E",
                 end->Named() + "the " + exit +
                     " exit cannot be tied to its profile 2 session; the channel is closed. " +
                     "Error code: " + Code(status) + "\n");
    }
    ExpectNoLine(*end, "ZOL9032E");
    ExpectNoLine(*end, "ZOL9033E");
  }
}

// MQ's parameters that profile 2 needs are checked at every call of the security exit, not only at
// MQXR_INIT: an instance shared between conversations, or an MQCXP older than version 7, at the
// exchange closes the channel with 879 E and the session fails, at either end.
TEST_F(Profile2Exits, TheExchangeClosesWhenMqsParametersNoLongerLetProfile2Run) {
  struct Case {
    const char* label;
    std::function<void(MQCXP&)> change;
    int status;
  };
  const Case cases[] = {
      {.label = "SharingConversations TRUE",
       .change = [](MQCXP& parms) { parms.SharingConversations = MQ_TRUE; },
       .status = status::kProfile2SharedInstance},
      {.label = "an MQCXP of version 6",
       .change = [](MQCXP& parms) { parms.Version = 6; },
       .status = status::kProfile2ParmsTooOld},
  };
  for (const PairCase& pair : kPairs) {
    for (const Case& c : cases) {
      for (const bool atInitiator : {true, false}) {
        SCOPED_TRACE(std::string(pair.label) + ", " + c.label +
                     (atInitiator ? ", at the initiator" : ", at the responder"));
        const auto initiator = MakeEnd(2, pair.initiator);
        const auto responder = MakeEnd(1, pair.responder);
        ASSERT_EQ(initiator->security->Call(MQXR_INIT).exitResponse, MQXCC_OK);
        ASSERT_EQ(responder->security->Call(MQXR_INIT).exitResponse, MQXCC_OK);
        const QueueManagerEnd& changed = atInitiator ? *initiator : *responder;
        c.change(changed.security->parms());
        const agent::CallResult first = initiator->security->Call(MQXR_INIT_SEC);
        if (!atInitiator) {
          ASSERT_EQ(first.exitResponse, MQXCC_SEND_AND_REQUEST_SEC_MSG);
          EXPECT_EQ(responder->security->Call(MQXR_SEC_MSG, first.data).exitResponse, MQXCC_CLOSE_CHANNEL);
        } else {
          EXPECT_EQ(first.exitResponse, MQXCC_CLOSE_CHANNEL);
        }
        ExpectLine(changed, "ZOL9879E",
                   changed.Named() +
                       "the security exit cannot be tied to its profile 2 session; the channel is "
                       "closed. Error code: " +
                       Code(c.status) + "\n");
        ExpectNoLine(changed, "ZOL9871I");
        ExpectNoSegmentPasses(changed);
      }
    }
  }
}

// A channel that passes: the session's handle is a blank, '@' and 16 lowercase hexadecimal digits
// in bytes 14 to 31 of SecurityUserData, the administrator's data before it unchanged; MQXR_TERM
// blanks them again. The boundaries of what passes: 14 characters, another entry point of the same
// library.
TEST_F(Profile2Exits, TheSessionHandleLivesInSecurityUserDataWhileTheChannelRuns) {
  struct Case {
    const char* label;
    std::string securityUserData;
    const char* securityExit = "";
    const char* otherExits = "";
  };
  const Case cases[] = {
      {.label = "PROFILE2", .securityUserData = "PROFILE2"},
      {.label = "DEBUG PROFILE2, 14 characters", .securityUserData = "DEBUG PROFILE2"},
      {.label = "the three exits in one library",
       .securityUserData = "PROFILE2",
       .securityExit = "/x/libkarvelin.so(ChannelExit)",
       .otherExits = "/x/libkarvelin.so(ChannelExit)  "},
      {.label = "another entry point of the same library",
       .securityUserData = "PROFILE2",
       .securityExit = "/x/libkarvelin.so(ChannelExit)",
       .otherExits = "/x/libkarvelin.so(OtherEntry)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto end = MakeEnd(1, MQCHT_SENDER, {.securityUserData = c.securityUserData});
    SetField(end->definition.SecurityExit, c.securityExit);
    SetField(end->definition.SendExit, c.otherExits);
    SetField(end->definition.ReceiveExit, c.otherExits);
    const std::string administrator = DataOf(end->definition.SecurityUserData).substr(0, 14);
    ASSERT_EQ(end->security->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    const std::string data = DataOf(end->definition.SecurityUserData);
    EXPECT_EQ(data.substr(0, 14), administrator);
    EXPECT_EQ(data.substr(14, 2), " @");
    EXPECT_TRUE(std::all_of(data.begin() + 16, data.end(), [](char digit) {
      return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f');
    })) << data;
    ExpectNoLine(*end, "ZOL9877E");
    end->security->Call(MQXR_TERM);
    EXPECT_EQ(DataOf(end->definition.SecurityUserData), administrator + std::string(18, ' '));
  }
}

// The DLL has no profile 2: a channel that asks for it does not start at either end (878 E at
// MQXR_INIT), and the send and receive exits, finding no session, close it at the first segment.
TEST_F(Profile2Ends, WithoutProfile2NeitherEndStarts) {
  if (backend::kHasProfile2) GTEST_SKIP() << "this build has profile 2";
  securityUserData_ = "PROFILE2";
  for (const PairCase& pair : kPairs) {
    SCOPED_TRACE(pair.label);
    const auto qm2 = MakeEnd(2, pair.initiator);
    const auto qm1 = MakeEnd(1, pair.responder);
    for (const QueueManagerEnd* end : {qm2.get(), qm1.get()}) {
      const std::string before = DataOf(end->definition.SecurityUserData);
      EXPECT_EQ(end->security->Call(MQXR_INIT).exitResponse, MQXCC_SUPPRESS_FUNCTION);
      EXPECT_EQ(DataOf(end->definition.SecurityUserData), before);
      ExpectLine(*end, "ZOL9878E",
                 "Channel TO.QM2: profile 2 is not available in this build of the library; the channel is not "
                 "started. Error code: 0x0B01\n");
      ASSERT_EQ(end->send->Call(MQXR_INIT).exitResponse, MQXCC_OK);
      EXPECT_EQ(end->send->Call(MQXR_XMIT, agent::ControlFlow(BytesOf("a flow"))).exitResponse, MQXCC_CLOSE_CHANNEL);
      ExpectLine(
          *end, "ZOL9879E",
          end->Named() +
              "the send exit cannot be tied to its profile 2 session; the channel is closed. Error code: 0x0B07\n");
    }
    const Exchange exchange = Run(*qm2, *qm1);
    EXPECT_TRUE(exchange.dialog.closed);
    EXPECT_TRUE(exchange.messages.empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Calls the host cannot make: MQ's own parameters out of order.

class Profile2DirectTest : public ExitFixture {
 protected:
  void SetUp() override {
    if (!backend::kHasProfile2) GTEST_SKIP() << "this build has no profile 2";
    ExitFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteProfile2KeyFiles(dir_.path() / "keys", "QM1", 1, {{"TO.QM2", "QM2", Profile2PublicKey(Profile2Key(2))}});
  }
};

// A DataLength past the agent's buffer is no message at all (874 E 0x0B17): nothing of the buffer
// is read, no refusal goes back, and the channel closes, at either end.
TEST_F(Profile2DirectTest, ADataLengthPastTheAgentsBufferIsNoMessage) {
  struct Case {
    const char* label;
    MQLONG type;
    bool initiator;
  };
  const Case cases[] = {
      {.label = "message 1 at the responder", .type = MQCHT_SENDER, .initiator = false},
      {.label = "message 2 at the initiator", .type = MQCHT_RECEIVER, .initiator = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DirectCall call(MQXT_CHANNEL_SEC_EXIT, MQXR_INIT, ChannelDefinition(c.type, "PROFILE2"));
    call.Run();
    ASSERT_EQ(call.parms.ExitResponse, MQXCC_OK);
    std::memset(call.parms.PartnerName, ' ', sizeof call.parms.PartnerName);
    std::memcpy(call.parms.PartnerName, "QM2", 3);
    if (c.initiator) {
      call.parms.ExitReason = MQXR_INIT_SEC;
      call.Run();
      ASSERT_EQ(call.parms.ExitResponse, MQXCC_SEND_AND_REQUEST_SEC_MSG);
    }
    call.SetData(Bytes(kProfile2MessageSize, 'A'));
    call.agentBufferLength = 10;
    call.parms.ExitReason = MQXR_SEC_MSG;
    call.Run();
    EXPECT_EQ(call.parms.ExitResponse, MQXCC_CLOSE_CHANNEL);
    EXPECT_EQ(call.parms.ExitResponse2 & MQXR2_USE_EXIT_BUFFER, 0);
    EXPECT_TRUE(Logged("QM1", "ZOL9874E",
                       "Channel TO.QM2 of type " + (ChannelTypeName(c.type)) +
                           " with partner queue manager QM2: " + NoProfile2MessageText(status::kProfile2NoMessage)));
    call.parms.ExitReason = MQXR_TERM;
    call.Run();
  }
}

}  // namespace
}  // namespace karvelin::test
