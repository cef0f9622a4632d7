// Sealed transmission segments and the send and receive exits. This process plays one end: the
// keys the exits use are installed directly, and the other end's segments are made with the
// segment code and the other end's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <functional>
#include <map>

#include "base/bytes.h"
#include "base/status.h"
#include "log/log.h"
#include "mq/channel_roles.h"
#include "mq/exit_buffer.h"
#include "segment/segment.h"
#include "support/exit_fixture.h"
#include "support/key_fixtures.h"

namespace karvelin::test {
namespace {

const KeyStore& Qm1Keys() {
  static const KeyStore keys = EndKeys(CachedKey("qm1"), CachedKey("qm2"));
  return keys;
}
const KeyStore& Qm2Keys() {
  static const KeyStore keys = EndKeys(CachedKey("qm2"), CachedKey("qm1"));
  return keys;
}

std::vector<std::uint8_t> PlainSegment(std::size_t length) {
  std::vector<std::uint8_t> segment(length);
  for (std::size_t i = 0; i < length; ++i) segment[i] = static_cast<std::uint8_t>('a' + (i * 7) % 26);
  return segment;
}

std::vector<std::uint8_t> Take(const SegmentResult& result) {
  std::vector<std::uint8_t> bytes(result.buffer, result.buffer + result.length);
  void* buffer = result.buffer;
  FreeExitBuffer(&buffer, nullptr);
  return bytes;
}

std::vector<std::uint8_t> Sealed(std::vector<std::uint8_t> plain, const KeyStore& keys = Qm1Keys()) {
  const SegmentResult result = SealSegment(plain.data(), static_cast<MQLONG>(plain.size()), keys);
  EXPECT_NE(result.buffer, nullptr) << result.status;
  return result.buffer != nullptr ? Take(result) : std::vector<std::uint8_t>{};
}

class SegmentLengths : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SegmentLengths, SealsToTheLayoutAndRestoresWhole) {
  const std::size_t length = GetParam();
  const auto original = PlainSegment(length);
  auto agentBuffer = original;
  const SegmentResult result = SealSegment(agentBuffer.data(), static_cast<MQLONG>(length), Qm1Keys());
  ASSERT_NE(result.buffer, nullptr) << result.status;
  const auto sealed = Take(result);
  const std::size_t n = ((length - 8) / 8 + 1) * 8;
  ASSERT_EQ(sealed.size(), 295 + n);
  EXPECT_LE(sealed.size(), length + 295);
  EXPECT_TRUE(std::equal(sealed.begin(), sealed.begin() + 8, original.begin()));
  EXPECT_EQ(sealed[8], 0);
  EXPECT_EQ(std::memcmp(sealed.data() + 9, "<MESSAGE>\0", 10), 0);
  ByteReader reader(std::span<const std::uint8_t>(sealed.data() + 19, 276));
  SealedBlock block;
  std::uint32_t declared = 0;
  ASSERT_TRUE(ReadSealedBlock(reader, &block));
  ASSERT_TRUE(reader.ReadU32LE(&declared));
  EXPECT_EQ(declared, n);
  EXPECT_EQ(block.signatureLength, 128u);
  // The agent's bytes after the first 8 were sealed and are now zero; the first 8 stand.
  EXPECT_TRUE(std::equal(agentBuffer.begin(), agentBuffer.begin() + 8, original.begin()));
  EXPECT_TRUE(std::all_of(agentBuffer.begin() + 8, agentBuffer.end(), [](std::uint8_t b) { return b == 0; }));

  const SegmentResult opened = OpenSegment(sealed.data(), static_cast<MQLONG>(sealed.size()), Qm2Keys());
  ASSERT_NE(opened.buffer, nullptr) << opened.status;
  EXPECT_EQ(Take(opened), original);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SegmentLengths,
                         ::testing::Values(300, 301, 303, 308, 2048 + 16, 32 * 1024 - 295, 1024 * 1024));

// The exits, called through the library's entry as the channel agent calls them.
class MessageExitTest : public ExitFixture {
 protected:
  struct Outcome {
    MQCXP parms;
    MQLONG dataLength;
    std::vector<std::uint8_t> agentBuffer;
    std::vector<std::uint8_t> exitBuffer;  // the bytes of a buffer handed over
    bool handedOver;
  };
  Outcome Call(MQLONG exitId, MQLONG reason, MQLONG channelType, std::vector<std::uint8_t> data,
               const std::string& securityUserData = "DEBUG", MQLONG version = MQCXP_VERSION_9) {
    DirectCall call(exitId, reason, ChannelDefinition(channelType, securityUserData, receiveUserData_));
    // Each exit is one instance across the test's calls, as the agent keeps it.
    std::memcpy(call.parms.ExitUserArea, userAreas_[exitId].data(), sizeof call.parms.ExitUserArea);
    call.parms.Version = version;
    call.MarkUntouched();
    call.SetData(std::move(data));
    // The buffer of this exit's previous call is released first.
    call.HoldExitBuffer(64);
    call.Run();
    std::memcpy(userAreas_[exitId].data(), call.parms.ExitUserArea, sizeof call.parms.ExitUserArea);
    Outcome outcome{call.parms, call.dataLength, call.agentBuffer, {}, call.exitBuffer != nullptr};
    if (outcome.handedOver) {
      EXPECT_EQ(call.exitBufferLength, outcome.dataLength);
      outcome.exitBuffer = call.ExitBufferBytes();
    } else {
      EXPECT_EQ(call.exitBufferLength, 0);
    }
    return outcome;
  }
  // The channel ends: every exit instance the test used gets MQXR_TERM.
  void TearDown() override {
    for (auto& [exitId, area] : userAreas_) {
      DirectCall call(exitId, MQXR_TERM, ChannelDefinition());
      std::memcpy(call.parms.ExitUserArea, area.data(), area.size());
      call.Run();
    }
  }
  std::map<MQLONG, std::array<MQBYTE, MQ_EXIT_USER_AREA_LENGTH>> userAreas_;
  std::string receiveUserData_;  // the definition's RCVDATA at every call
  std::vector<std::string> Lines() { return WithoutBanner(LogOf("QM1")); }
};

TEST_F(MessageExitTest, ThreeHundredByteSegmentCrossesWhole) {
  InstallKeys(Qm1Keys());
  const auto original = PlainSegment(300);
  const Outcome sent = Call(MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, MQCHT_SENDER, original);
  EXPECT_EQ(sent.parms.ExitResponse, MQXCC_OK);
  EXPECT_EQ(sent.parms.ExitResponse2, MQXR2_USE_EXIT_BUFFER);
  ASSERT_TRUE(sent.handedOver);
  EXPECT_EQ(sent.dataLength, 591);  // 295 + 296 bytes of ciphertext for the 292 bytes after the header
  EXPECT_TRUE(std::all_of(sent.agentBuffer.begin() + 8, sent.agentBuffer.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         Line("ZOL9410I", "QM1", ">>>>> Send message exit started\n"),
                         Line("ZOL9650D", "QM1", "ExitReason = MQXR_XMIT\n"),
                         Line("ZOL9621D", "QM1", "Channel type = MQCHT_SENDER\n"),
                         Line("ZOL9923D", "QM1", "Malloc size 603\n"),
                         Line("ZOL9632D", "QM1", "Sending buffer length: 591\n"),
                         Line("ZOL9666D", "QM1", "ExitResponse2 = MQXR2_USE_EXIT_BUFFER\n"),
                         Line("ZOL9606D", "QM1", "return(MQXCC_OK)\n"),
                     }));

  // The same process now plays the receiving end.
  InstallKeys(Qm2Keys());
  const std::size_t before = Lines().size();
  const Outcome received = Call(MQXT_CHANNEL_RCV_EXIT, MQXR_XMIT, MQCHT_RECEIVER, sent.exitBuffer);
  EXPECT_EQ(received.parms.ExitResponse, MQXCC_OK);
  EXPECT_EQ(received.parms.ExitResponse2, MQXR2_USE_EXIT_BUFFER);
  ASSERT_TRUE(received.handedOver);
  EXPECT_EQ(received.exitBuffer, original);
  EXPECT_EQ(LinesAfter(Lines(), before), (std::vector<std::string>{
                                             Line("ZOL9420I", "QM1", ">>>>> Receive message exit started\n"),
                                             Line("ZOL9663D", "QM1", "ExitReason = MQXR_XMIT\n"),
                                             Line("ZOL9622D", "QM1", "Channel type = MQCHT_RECEIVER\n"),
                                             Line("ZOL9632D", "QM1", "Receive buffer length: 591\n"),
                                             Line("ZOL9890D", "QM1", "Dumping 'unsigned int inlen' value\n"),
                                             FormatHexRow(sent.exitBuffer.data() + 291, 4, 0),
                                             Line("ZOL9632D", "QM1", "Sending buffer length: 300\n"),
                                             Line("ZOL9666D", "QM1", "ExitResponse2 = MQXR2_USE_EXIT_BUFFER\n"),
                                             Line("ZOL9606D", "QM1", "return(MQXCC_OK)\n"),
                                         }));
}

TEST_F(MessageExitTest, ShortSegmentsPassAsTheyAre) {
  InstallKeys(Qm1Keys());
  for (MQLONG exitId : {MQXT_CHANNEL_SEND_EXIT, MQXT_CHANNEL_RCV_EXIT}) {
    SCOPED_TRACE(exitId);
    const auto original = PlainSegment(299);
    const Outcome outcome =
        Call(exitId, MQXR_XMIT, exitId == MQXT_CHANNEL_SEND_EXIT ? MQCHT_SENDER : MQCHT_RECEIVER, original, "");
    EXPECT_EQ(outcome.parms.ExitResponse, MQXCC_OK);
    EXPECT_EQ(outcome.parms.ExitResponse2, MQXR2_USE_AGENT_BUFFER);
    EXPECT_FALSE(outcome.handedOver);
    EXPECT_EQ(outcome.dataLength, 299);
    EXPECT_EQ(outcome.agentBuffer, original);
  }
}

TEST_F(MessageExitTest, UnloadedKeysCloseTheChannelAtTheFirstProtectedSegment) {
  const Outcome outcome = Call(MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, MQCHT_SENDER, PlainSegment(300), "");
  EXPECT_EQ(outcome.parms.ExitResponse, MQXCC_CLOSE_CHANNEL);
  EXPECT_EQ(outcome.parms.ExitResponse2, MQXR2_USE_AGENT_BUFFER);
  EXPECT_FALSE(outcome.handedOver);
  EXPECT_EQ(outcome.dataLength, 300);
  EXPECT_EQ(outcome.agentBuffer, PlainSegment(300));  // nothing was sealed, so nothing was wiped
  EXPECT_EQ(LastLineOf("QM1"),
            Line("ZOL9068E", "QM1", "Sealing the transmission segment failed. Error code: 0x0409\n"));

  // A sealed segment that arrives at an end without keys is not delivered either.
  const Outcome received = Call(MQXT_CHANNEL_RCV_EXIT, MQXR_XMIT, MQCHT_RECEIVER, Sealed(PlainSegment(400)), "");
  EXPECT_EQ(received.parms.ExitResponse, MQXCC_CLOSE_CHANNEL);
  EXPECT_EQ(LastLineOf("QM1"),
            Line("ZOL9069E", "QM1", "Opening the transmission segment failed. Error code: 0x0409\n"));
}

// A DataLength whose sealed form would not fit an MQLONG is refused by its length alone, before a
// byte of the agent's buffer is read: the buffer here is far shorter than the length the agent
// claims, so any read of it would run past its end.
TEST_F(MessageExitTest, SegmentTooLongToSealClosesTheChannel) {
  InstallKeys(Qm1Keys());
  for (const MQLONG length : {kMaxSealableSegment + 1, kMaxSealableSegment + 8, MQLONG{0x7FFFFFFF}}) {
    SCOPED_TRACE(length);
    DirectCall call(MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, ChannelDefinition(MQCHT_SENDER));
    call.SetData(PlainSegment(400));
    call.dataLength = length;
    call.agentBufferLength = length;
    call.Run();
    EXPECT_EQ(call.parms.ExitResponse, MQXCC_CLOSE_CHANNEL);
    EXPECT_EQ(call.parms.ExitResponse2, MQXR2_USE_AGENT_BUFFER);
    EXPECT_EQ(call.exitBuffer, nullptr);
    EXPECT_EQ(call.dataLength, length);
    EXPECT_EQ(call.agentBuffer, PlainSegment(400));  // nothing sealed, nothing wiped
    EXPECT_EQ(LastLineOf("QM1"),
              Line("ZOL9068E", "QM1", "Sealing the transmission segment failed. Error code: 0x0A02\n"));

    std::vector<std::uint8_t> segment = PlainSegment(400);
    const SegmentResult sealed = SealSegment(segment.data(), length, Qm1Keys());
    EXPECT_EQ(sealed.buffer, nullptr);
    EXPECT_EQ(sealed.status, status::kSegmentTooLong);
  }
  // The longest that may be sealed still has a sealed length an MQLONG holds.
  const std::int64_t longest = kMaxSealableSegment;
  EXPECT_EQ(295 + ((longest - 8) / 8 + 1) * 8, std::int64_t{0x7FFFFFFF});
}

// What each exit carried is told at its channel's end, and the first long segment that arrives
// unsealed at an end that opens (here one whose definition lets such segments through) is told
// once, naming the channel.
TEST_F(MessageExitTest, ChannelEndTellsWhatEachExitCarriedAndUnsealedArrivalsAreTold) {
  InstallKeys(Qm1Keys());
  for (const std::size_t size : {500u, 100u, 700u})
    Call(MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, MQCHT_SENDER, PlainSegment(size), "");
  InstallKeys(Qm2Keys());
  receiveUserData_ = "ALLOWUNSEALED";
  const std::string unsealedLine =
      Line("ZOL9806E", "QM1",
           "Channel TO.QM2 of type MQCHT_RECEIVER with partner queue manager (not given): a segment of 400 bytes "
           "arrived unsealed and was passed on; check the partner's SENDEXIT\n");
  const std::vector<std::uint8_t> sealed = Sealed(PlainSegment(400));
  const std::vector<std::vector<std::uint8_t>> arriving = {sealed, PlainSegment(100), PlainSegment(400),
                                                           PlainSegment(450), Sealed(PlainSegment(300))};
  std::size_t bytes = 0;
  for (const auto& segment : arriving) {
    bytes += segment.size();
    EXPECT_EQ(Call(MQXT_CHANNEL_RCV_EXIT, MQXR_XMIT, MQCHT_RECEIVER, segment, "").parms.ExitResponse, MQXCC_OK);
  }
  const auto lines = Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), unsealedLine), 1);

  // The channel ends: each exit gets MQXR_TERM with its own definition.
  const std::size_t before = Lines().size();
  for (const auto& [exitId, area] : userAreas_) {
    DirectCall call(exitId, MQXR_TERM,
                    ChannelDefinition(exitId == MQXT_CHANNEL_SEND_EXIT ? MQCHT_SENDER : MQCHT_RECEIVER));
    std::memcpy(call.parms.ExitUserArea, area.data(), area.size());
    call.Run();
  }
  userAreas_.clear();
  const auto ends = LinesAfter(Lines(), before);
  EXPECT_TRUE(HasLine(ends, Line("ZOL9803I", "QM1",
                                 "Channel TO.QM2 of type MQCHT_SENDER with partner queue manager (not given): send "
                                 "exit ends after 2 segments sealed, 1 passed unsealed, 1300 bytes\n")))
      << ::testing::PrintToString(ends);
  EXPECT_TRUE(HasLine(ends, Line("ZOL9804I", "QM1",
                                 "Channel TO.QM2 of type MQCHT_RECEIVER with partner queue manager (not given): "
                                 "receive exit ends after 2 segments opened, 3 passed unsealed, " +
                                     std::to_string(bytes) + " bytes\n")))
      << ::testing::PrintToString(ends);
}

// A sealed segment from QM1, changed on the way to QM2.
struct Tamper {
  const char* label;
  std::function<void(std::vector<std::uint8_t>&)> apply;
  int status;  // of the 069 line the receiver closes with
};

void PrintTo(const Tamper& t, std::ostream* out) { *out << t.label; }

class TamperedSegment : public MessageExitTest, public ::testing::WithParamInterface<Tamper> {};

void SetU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  ByteWriter writer(std::span<std::uint8_t>(bytes).subspan(std::min(offset, bytes.size())));
  writer.WriteU32LE(value);
  ASSERT_TRUE(writer.ok()) << "offset " << offset;
}

TEST_P(TamperedSegment, IsNeverDelivered) {
  InstallKeys(Qm2Keys());
  auto segment = Sealed(PlainSegment(1000));
  GetParam().apply(segment);
  const auto arrived = segment;
  const Outcome outcome = Call(MQXT_CHANNEL_RCV_EXIT, MQXR_XMIT, MQCHT_RECEIVER, segment, "");
  EXPECT_FALSE(outcome.handedOver);
  EXPECT_EQ(outcome.dataLength, static_cast<MQLONG>(arrived.size()));
  EXPECT_EQ(outcome.agentBuffer, arrived);
  EXPECT_EQ(outcome.parms.ExitResponse2, MQXR2_USE_AGENT_BUFFER);
  EXPECT_EQ(outcome.parms.ExitResponse, MQXCC_CLOSE_CHANNEL);
  char text[128];
  std::snprintf(text, sizeof text, "Opening the transmission segment failed. Error code: 0x%04X\n",
                static_cast<unsigned>(GetParam().status));
  EXPECT_EQ(LastLineOf("QM1"), Line("ZOL9069E", "QM1", text));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, TamperedSegment,
    ::testing::Values(
        Tamper{.label = "Iv", .apply = [](auto& s) { s[19] ^= 1; }, .status = status::kDigestMismatch},
        Tamper{.label = "WrappedKey", .apply = [](auto& s) { s[19 + 8 + 50] ^= 1; },
               .status = status::kPrivateKeyFailed},
        Tamper{.label = "WrappedKeyLength", .apply = [](auto& s) { SetU32(s, 19 + 136, 129); },
               .status = status::kTooLong},
        Tamper{.label = "Signature", .apply = [](auto& s) { s[19 + 140 + 9] ^= 1; },
               .status = status::kPublicKeyFailed},
        Tamper{.label = "SignatureLength", .apply = [](auto& s) { SetU32(s, 19 + 268, 127); },
               .status = status::kPublicKeyFailed},
        Tamper{.label = "Ciphertext", .apply = [](auto& s) { s[295 + 100] ^= 1; }, .status = status::kDigestMismatch},
        Tamper{.label = "LengthTooLarge",
               .apply = [](auto& s) { SetU32(s, 291, static_cast<std::uint32_t>(s.size() - 295 + 8)); },
               .status = status::kHamLength},
        Tamper{.label = "LengthHuge", .apply = [](auto& s) { SetU32(s, 291, 0xFFFFFFF0u); },
               .status = status::kHamLength},
        Tamper{.label = "LengthOneBlockShort",
               .apply = [](auto& s) { SetU32(s, 291, static_cast<std::uint32_t>(s.size() - 295 - 8)); },
               .status = status::kBadPadding},
        Tamper{.label = "CutShort", .apply = [](auto& s) { s.resize(s.size() - 1); }, .status = status::kHamLength},
        Tamper{.label = "SealedForAnother",
               .apply = [](auto& s) { s = Sealed(PlainSegment(1000), EndKeys(CachedKey("qm1"), CachedKey("rogue"))); },
               .status = status::kPrivateKeyFailed},
        Tamper{.label = "ByteEightNotZero", .apply = [](auto& s) { s[8] = 1; }, .status = status::kUnsealedSegment},
        Tamper{.label = "MarkerWithoutZeroByte", .apply = [](auto& s) { s[18] = '!'; },
               .status = status::kUnsealedSegment},
        Tamper{.label = "ReplacedByPlain", .apply = [](auto& s) { s = PlainSegment(s.size()); },
               .status = status::kUnsealedSegment}),
    [](const ::testing::TestParamInfo<Tamper>& info) { return std::string(info.param.label); });
// clang-format on

// A segment of 300 bytes or more that arrives without a valid seal: refused where the end's type
// always checks its partner and its keys are loaded, unless its RCVDATA holds the keyword; passed
// and told once (806) everywhere else.
struct UnsealedArrival {
  const char* label;
  MQLONG channelType = MQCHT_RECEIVER;
  bool keysLoaded = true;
  std::string securityUserData{};
  std::string receiveUserData{};
  bool byteEightFlipped = false;  // a sealed segment with byte 8 changed, else a plain one
  bool refused = true;
};

void PrintTo(const UnsealedArrival& c, std::ostream* out) { *out << c.label; }

class UnsealedArrivals : public MessageExitTest, public ::testing::WithParamInterface<UnsealedArrival> {};

TEST_P(UnsealedArrivals, AreRefusedWhereThePartnerMustSeal) {
  const UnsealedArrival& c = GetParam();
  if (c.keysLoaded) InstallKeys(Qm2Keys());
  receiveUserData_ = c.receiveUserData;
  std::vector<std::uint8_t> segment = PlainSegment(400);
  if (c.byteEightFlipped) {
    segment = Sealed(PlainSegment(400));
    segment[8] ^= 1;
  }
  const Outcome outcome = Call(MQXT_CHANNEL_RCV_EXIT, MQXR_XMIT, c.channelType, segment, c.securityUserData);
  EXPECT_FALSE(outcome.handedOver);
  EXPECT_EQ(outcome.parms.ExitResponse2, MQXR2_USE_AGENT_BUFFER);
  EXPECT_EQ(outcome.agentBuffer, segment);
  EXPECT_EQ(outcome.dataLength, static_cast<MQLONG>(segment.size()));
  const auto lines = Lines();
  const std::string channel = "Channel TO.QM2 of type " + std::string(RoleOf(c.channelType).typeName) +
                              " with partner queue manager (not given): a segment of " +
                              std::to_string(segment.size()) + " bytes arrived ";
  if (c.refused) {
    EXPECT_EQ(outcome.parms.ExitResponse, MQXCC_CLOSE_CHANNEL);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{
                  Line("ZOL9820E", "QM1", channel + "without a valid seal and was refused; the channel is closed\n"),
                  Line("ZOL9069E", "QM1", "Opening the transmission segment failed. Error code: 0x0A01\n")}));
  } else {
    EXPECT_EQ(outcome.parms.ExitResponse, MQXCC_OK);
    EXPECT_TRUE(
        HasLine(lines, Line("ZOL9806E", "QM1", channel + "unsealed and was passed on; check the partner's SENDEXIT\n")))
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(
        HasLine(lines, Line("ZOL9069E", "QM1", "Opening the transmission segment failed. Error code: 0x0A01\n")));
  }
  // DEBUG stays the security exit data's switch alone.
  const bool traced = std::any_of(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.find("ZOL9663D") != std::string::npos; });
  EXPECT_EQ(traced, c.securityUserData.starts_with("DEBUG"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, UnsealedArrivals,
    ::testing::Values(
        UnsealedArrival{.label = "Receiver"},
        UnsealedArrival{.label = "ServerConnection", .channelType = MQCHT_SVRCONN},
        UnsealedArrival{.label = "ClusterReceiver", .channelType = MQCHT_CLUSRCVR},
        UnsealedArrival{.label = "ReceiverUnderDebug", .securityUserData = "DEBUG"},
        UnsealedArrival{.label = "ByteEightFlipped", .byteEightFlipped = true},
        UnsealedArrival{.label = "RequesterMayOnlyHaveAnswered", .channelType = MQCHT_REQUESTER, .refused = false},
        UnsealedArrival{.label = "KeysNotLoaded", .keysLoaded = false, .refused = false},
        UnsealedArrival{.label = "Allowed", .receiveUserData = "ALLOWUNSEALED", .refused = false},
        UnsealedArrival{.label = "AllowedUnderDebug", .securityUserData = "DEBUG", .receiveUserData = "ALLOWUNSEALED",
                        .refused = false},
        UnsealedArrival{.label = "AllowedThenOtherWords", .receiveUserData = "ALLOWUNSEALED NOW", .refused = false},
        UnsealedArrival{.label = "AllowedServerConnection", .channelType = MQCHT_SVRCONN,
                        .receiveUserData = "ALLOWUNSEALED", .refused = false},
        UnsealedArrival{.label = "AllowedYetMarkerPresent", .receiveUserData = "ALLOWUNSEALED",
                        .byteEightFlipped = true},
        UnsealedArrival{.label = "KeywordLowerCase", .receiveUserData = "allowunsealed"},
        UnsealedArrival{.label = "KeywordLonger", .receiveUserData = "ALLOWUNSEALEDX"},
        UnsealedArrival{.label = "KeywordAfterBlank", .receiveUserData = " ALLOWUNSEALED"},
        UnsealedArrival{.label = "KeywordAfterDebug", .receiveUserData = "DEBUG ALLOWUNSEALED"},
        UnsealedArrival{.label = "KeywordInSecurityData", .securityUserData = "ALLOWUNSEALED"},
        UnsealedArrival{.label = "KeywordAfterDebugInSecurityData", .securityUserData = "DEBUG ALLOWUNSEALED"}),
    [](const ::testing::TestParamInfo<UnsealedArrival>& info) { return std::string(info.param.label); });
// clang-format on

TEST_F(MessageExitTest, SegmentSealedToTheOldRuleRestoresItsContent) {
  InstallKeys(Qm2Keys());
  // A peer that sealed only the L - 16 bytes from offset 8: the receiver restores what it carries.
  const auto plain = PlainSegment(500);
  std::vector<std::uint8_t> content(plain.begin() + 8, plain.end() - 8);
  std::vector<std::uint8_t> segment(295 + CiphertextLength(content.size()));
  SealedBlock block;
  std::uint32_t n = 0;
  ASSERT_EQ(SealContent(segment.data() + 295, &n, content.data(), static_cast<std::uint32_t>(content.size()),
                        Qm1Keys().partnerPublic, Qm1Keys().ownPrivate, &block),
            0);
  ByteWriter writer(std::span<std::uint8_t>(segment.data(), 295));
  writer.WriteBytes(std::span<const std::uint8_t>(plain.data(), 8));
  writer.WriteZeros(1);
  writer.WriteBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("<MESSAGE>"), 10));
  WriteSealedBlock(writer, block);
  writer.WriteU32LE(n);
  const Outcome outcome = Call(MQXT_CHANNEL_RCV_EXIT, MQXR_XMIT, MQCHT_RECEIVER, segment, "");
  ASSERT_TRUE(outcome.handedOver);
  EXPECT_EQ(outcome.exitBuffer, std::vector<std::uint8_t>(plain.begin(), plain.end() - 8));
}

// Every reason and channel type of both exits: their lines and the fields they set. The expected
// fields default to the sentinels the agent passed, which the exit leaves alone.
struct ExitCase {
  const char* label;
  MQLONG exitId;
  MQLONG reason;
  MQLONG channelType;
  LogEntries lines;  // after the exit's ">>>>>" line
  MQLONG response = kUntouched;
  MQLONG response2 = kUntouched;
  MQLONG feedback = kUntouched;
  MQLONG exitSpace = kUntouched;
  MQLONG version = MQCXP_VERSION_9;  // of the MQCXP passed
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.label; }

class MessageExitTable : public MessageExitTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(MessageExitTable, LinesAndFields) {
  const ExitCase& c = GetParam();
  const Outcome outcome = Call(c.exitId, c.reason, c.channelType, PlainSegment(299), "DEBUG", c.version);
  std::vector<std::string> expected = {c.exitId == MQXT_CHANNEL_SEND_EXIT
                                           ? Line("ZOL9410I", "QM1", ">>>>> Send message exit started\n")
                                           : Line("ZOL9420I", "QM1", ">>>>> Receive message exit started\n")};
  for (const std::string& line : ExpectedLines("QM1", c.lines)) expected.push_back(line);
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(outcome.parms.ExitResponse, c.response);
  EXPECT_EQ(outcome.parms.ExitResponse2, c.response2);
  EXPECT_EQ(outcome.parms.Feedback, c.feedback);
  EXPECT_EQ(outcome.parms.ExitSpace, c.exitSpace);
  EXPECT_FALSE(outcome.handedOver);
  EXPECT_EQ(outcome.dataLength, 299);
}

const LogEntries kPassSend = {{"ZOL9666D", "ExitResponse2 = MQXR2_USE_AGENT_BUFFER\n"},
                              {"ZOL9606D", "return(MQXCC_OK)\n"}};
const LogEntries kPassReceive = {{"ZOL9632D", "Receive buffer length: 299\n"},
                                 {"ZOL9666D", "ExitResponse2 = MQXR2_USE_AGENT_BUFFER\n"},
                                 {"ZOL9606D", "return(MQXCC_OK)\n"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, MessageExitTable,
    ::testing::Values(
        ExitCase{.label = "SendInit", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_INIT, .channelType = MQCHT_SENDER,
                 .lines = {{"ZOL9630D", "ExitReason = MQXR_INIT\n"}}, .exitSpace = 295},
        ExitCase{.label = "SendInitClientConnection", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_INIT,
                 .channelType = MQCHT_CLNTCONN, .lines = {{"ZOL9630D", "ExitReason = MQXR_INIT\n"}}, .exitSpace = 295},
        ExitCase{.label = "SendInitServer", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_INIT,
                 .channelType = MQCHT_SERVER, .lines = {{"ZOL9630D", "ExitReason = MQXR_INIT\n"}}, .exitSpace = 295},
        ExitCase{.label = "SendInitClusterSender", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_INIT,
                 .channelType = MQCHT_CLUSSDR, .lines = {{"ZOL9630D", "ExitReason = MQXR_INIT\n"}}, .exitSpace = 295},
        ExitCase{.label = "SendInitReceiverLeavesExitSpace", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_INIT,
                 .channelType = MQCHT_RECEIVER, .lines = {{"ZOL9630D", "ExitReason = MQXR_INIT\n"}}},
        ExitCase{.label = "SendInitRequesterLeavesExitSpace", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_INIT,
                 .channelType = MQCHT_REQUESTER, .lines = {{"ZOL9630D", "ExitReason = MQXR_INIT\n"}}},
        ExitCase{.label = "SendInitClusterReceiverLeavesExitSpace", .exitId = MQXT_CHANNEL_SEND_EXIT,
                 .reason = MQXR_INIT, .channelType = MQCHT_CLUSRCVR, .lines = {{"ZOL9630D", "ExitReason = MQXR_INIT\n"}}},
        ExitCase{.label = "SendInitServerConnectionLeavesExitSpace", .exitId = MQXT_CHANNEL_SEND_EXIT,
                 .reason = MQXR_INIT, .channelType = MQCHT_SVRCONN, .lines = {{"ZOL9630D", "ExitReason = MQXR_INIT\n"}}},
        ExitCase{.label = "SendInitVersion4", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_INIT,
                 .channelType = MQCHT_SENDER,
                 .lines = {{"ZOL9630D", "ExitReason = MQXR_INIT\n"}}, .version = 4},
        ExitCase{.label = "SendTerm", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_TERM, .channelType = MQCHT_SENDER,
                 .lines = {{"ZOL9631D", "ExitReason = MQXR_TERM\n"},
                           {"ZOL9803I", "Channel TO.QM2 of type MQCHT_SENDER with partner queue manager (not given): send exit ends after 0 segments sealed, 0 passed unsealed, 0 bytes\n"},
                           {"ZOL9645D", "return(MQXCC_OK)\n"}}, .response = 0,
                 .response2 = 0, .feedback = 0},
        ExitCase{.label = "SendMsg", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_MSG, .channelType = MQCHT_SENDER,
                 .lines = {{"ZOL9640D", "ExitReason = MQXR_MSG\n"}}},
        ExitCase{.label = "SendSecMsg", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_SEC_MSG, .channelType = MQCHT_SENDER,
                 .lines = {{"ZOL9651D", "ExitReason = MQXR_SEC_MSG\n"}}},
        ExitCase{.label = "SendInitSec", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_INIT_SEC, .channelType = MQCHT_SENDER,
                 .lines = {{"ZOL9652D", "ExitReason = MQXR_INIT_SEC\n"}}},
        ExitCase{.label = "SendRetry", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_RETRY, .channelType = MQCHT_SENDER,
                 .lines = {{"ZOL9653D", "ExitReason = MQXR_RETRY\n"}}},
        ExitCase{.label = "SendUnknownReason", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = 18, .channelType = MQCHT_SENDER,
                 .lines = {{"ZOL9040E", "Unknown ExitReason in send message exit call\n"}}},
        ExitCase{.label = "SendXmitSender", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT, .channelType = MQCHT_SENDER,
                 .lines = Then({{"ZOL9650D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                               kPassSend),
                 .response = MQXCC_OK, .response2 = MQXR2_USE_AGENT_BUFFER},
        ExitCase{.label = "SendXmitClientConnection", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_CLNTCONN,
                 .lines = Then({{"ZOL9650D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9625D", "Channel type = MQCHT_CLNTCONN\n"},
                                {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                               kPassSend),
                 .response = MQXCC_OK, .response2 = MQXR2_USE_AGENT_BUFFER},
        ExitCase{.label = "SendXmitServer", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT, .channelType = MQCHT_SERVER,
                 .lines = Then({{"ZOL9650D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9623D", "Channel type = MQCHT_SERVER\n"},
                                {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                               kPassSend),
                 .response = MQXCC_OK, .response2 = MQXR2_USE_AGENT_BUFFER},
        ExitCase{.label = "SendXmitClusterSender", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_CLUSSDR,
                 .lines = Then({{"ZOL9650D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9628D", "Channel type = MQCHT_CLUSSDR\n"},
                                {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                               kPassSend),
                 .response = MQXCC_OK, .response2 = MQXR2_USE_AGENT_BUFFER},
        ExitCase{.label = "SendXmitClusterReceiver", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_CLUSRCVR,
                 .lines = {{"ZOL9650D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9627D", "Channel type = MQCHT_CLUSRCVR\n"}}},
        ExitCase{.label = "SendXmitReceiver", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_RECEIVER,
                 .lines = {{"ZOL9650D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}}},
        ExitCase{.label = "SendXmitRequester", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_REQUESTER,
                 .lines = {{"ZOL9650D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9624D", "Channel type = MQCHT_REQUESTER\n"}}},
        ExitCase{.label = "SendXmitServerConnection", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_SVRCONN,
                 .lines = {{"ZOL9650D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9626D", "Channel type = MQCHT_SVRCONN\n"}}},
        ExitCase{.label = "SendXmitTypeFive", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT, .channelType = MQCHT_ALL,
                 .lines = {{"ZOL9650D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9067E", "Channel type = (unknown type)\n"}}},
        ExitCase{.label = "ReceiveInit", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_INIT, .channelType = MQCHT_RECEIVER,
                 .lines = {{"ZOL9660D", "ExitReason = MQXR_INIT\n"}}},
        ExitCase{.label = "ReceiveTerm", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_TERM, .channelType = MQCHT_RECEIVER,
                 .lines = {{"ZOL9661D", "ExitReason = MQXR_TERM\n"},
                           {"ZOL9804I", "Channel TO.QM2 of type MQCHT_RECEIVER with partner queue manager (not given): receive exit ends after 0 segments opened, 0 passed unsealed, 0 bytes\n"},
                           {"ZOL9650D", "return(MQXCC_OK)\n"}}, .response = 0,
                 .response2 = 0, .feedback = 0},
        ExitCase{.label = "ReceiveMsg", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_MSG, .channelType = MQCHT_RECEIVER,
                 .lines = {{"ZOL9662D", "ExitReason = MQXR_MSG\n"}}},
        ExitCase{.label = "ReceiveSecMsg", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_SEC_MSG,
                 .channelType = MQCHT_RECEIVER,
                 .lines = {{"ZOL9664D", "ExitReason = MQXR_SEC_MSG\n"}}},
        ExitCase{.label = "ReceiveInitSec", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_INIT_SEC,
                 .channelType = MQCHT_RECEIVER,
                 .lines = {{"ZOL9665D", "ExitReason = MQXR_INIT_SEC\n"}}},
        ExitCase{.label = "ReceiveRetry", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_RETRY, .channelType = MQCHT_RECEIVER,
                 .lines = {{"ZOL9666D", "ExitReason = MQXR_RETRY\n"}}},
        ExitCase{.label = "ReceiveUnknownReason", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = 18, .channelType = MQCHT_RECEIVER,
                 .lines = {{"ZOL9041E", "Unknown ExitReason in receive message exit call\n"}}},
        ExitCase{.label = "ReceiveXmitReceiver", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_RECEIVER,
                 .lines = Then({{"ZOL9663D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                               kPassReceive),
                 .response = MQXCC_OK, .response2 = MQXR2_USE_AGENT_BUFFER},
        ExitCase{.label = "ReceiveXmitServerConnection", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_SVRCONN,
                 .lines = Then({{"ZOL9663D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9626D", "Channel type = MQCHT_SVRCONN\n"},
                                {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                               kPassReceive),
                 .response = MQXCC_OK, .response2 = MQXR2_USE_AGENT_BUFFER},
        ExitCase{.label = "ReceiveXmitSender", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_SENDER,
                 .lines = {{"ZOL9663D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}}},
        ExitCase{.label = "ReceiveXmitServer", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_SERVER,
                 .lines = {{"ZOL9663D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9623D", "Channel type = MQCHT_SERVER\n"}}},
        ExitCase{.label = "ReceiveXmitRequester", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_REQUESTER,
                 .lines = Then({{"ZOL9663D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9624D", "Channel type = MQCHT_REQUESTER\n"},
                                {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                               kPassReceive),
                 .response = MQXCC_OK, .response2 = MQXR2_USE_AGENT_BUFFER},
        ExitCase{.label = "ReceiveXmitClusterReceiver", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_CLUSRCVR,
                 .lines = Then({{"ZOL9663D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9627D", "Channel type = MQCHT_CLUSRCVR\n"},
                                {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                               kPassReceive),
                 .response = MQXCC_OK, .response2 = MQXR2_USE_AGENT_BUFFER},
        ExitCase{.label = "ReceiveXmitClusterSender", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_CLUSSDR,
                 .lines = {{"ZOL9663D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9628D", "Channel type = MQCHT_CLUSSDR\n"}}},
        ExitCase{.label = "ReceiveXmitClientConnection", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                 .channelType = MQCHT_CLNTCONN,
                 .lines = {{"ZOL9663D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9625D", "Channel type = MQCHT_CLNTCONN\n"}}},
        ExitCase{.label = "ReceiveXmitTypeFive", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT, .channelType = MQCHT_ALL,
                 .lines = {{"ZOL9663D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9067E", "Channel type = (unknown type )\n"}}}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.label); });
// clang-format on

}  // namespace
}  // namespace karvelin::test
