// The security exit when a channel starts: its keys are loaded, or the channel is refused.
#include <gtest/gtest.h>

#include <cstring>

#include "keys/channel_keys.h"
#include "keys/key_files.h"
#include "support/exit_fixture.h"
#include "support/key_fixtures.h"

namespace karvelin::test {
namespace {

class SecurityInitTest : public ExitFixture {
 protected:
  void WriteKeys() {
    WriteKeyFiles(dir_.path() / "keys", "QM1", CachedKey("qm1"), "TO.QM2", "QM2", CachedKey("qm2"),
                  CachedKey("authority"));
  }
  // MQXR_INIT with sentinels in the answer fields and a buffer of an earlier call in the slot.
  MQCXP Init(const std::string& securityUserData) {
    call_ = DirectCall(MQXT_CHANNEL_SEC_EXIT, MQXR_INIT, ChannelDefinition(MQCHT_SENDER, securityUserData));
    call_.parms.ExitResponse = 77;
    call_.parms.ExitResponse2 = 88;
    call_.parms.Feedback = 99;
    call_.HoldExitBuffer(1024);
    call_.Run();
    return call_.parms;
  }
  std::vector<std::string> Lines() { return LogOf("QM1"); }
  DirectCall call_;
};

TEST_F(SecurityInitTest, LoadsKeysAndAccepts) {
  WriteKeys();
  const MQCXP parms = Init("DEBUG");
  EXPECT_EQ(parms.ExitResponse, MQXCC_OK);
  EXPECT_EQ(parms.ExitResponse2, 0);
  EXPECT_EQ(parms.Feedback, 0);
  EXPECT_EQ(call_.exitBuffer, nullptr);
  EXPECT_EQ(call_.exitBufferLength, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         BannerLine("QM1"),
                         VersionLine("QM1"),
                         Line("ZOL9400I", "QM1", ">>>>> Security exit started\n"),
                         Line("ZOL9600D", "QM1", "ExitReason = MQXR_INIT\n"),
                         Line("ZOL9690D", "QM1", "Opening private key file\n"),
                         Line("ZOL9700D", "QM1", "Reading private keys was successful\n"),
                         Line("ZOL9691D", "QM1", "Opening public key file\n"),
                         Line("ZOL9701D", "QM1", "Reading public keys was successful\n"),
                         Line("ZOL9605D", "QM1", "return(MQXCC_OK)\n"),
                     }));
  const auto store = KeysOfChannel("TO.QM2").Current();
  EXPECT_TRUE(store->ownPrivate.usable());
  EXPECT_EQ(store->partnerPublicKey, CachedKey("qm2").publicRecord);
}

TEST_F(SecurityInitTest, RefusesTheChannelWithoutKeys) {
  const MQCXP parms = Init("");
  EXPECT_EQ(parms.ExitResponse, MQXCC_SUPPRESS_FUNCTION);
  EXPECT_EQ(parms.ExitResponse2, 0);
  EXPECT_EQ(parms.Feedback, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         BannerLine("QM1"),
                         VersionLine("QM1"),
                         Line("ZOL9400I", "QM1", ">>>>> Security exit started\n"),
                         Line("ZOL9012E", "QM1", "Reading keys from file unsuccessful. Error code: 0x0002\n"),
                     }));
  EXPECT_FALSE(KeysOfChannel("TO.QM2").Current()->ownPrivate.usable());
}

TEST_F(SecurityInitTest, FailedReloadKeepsTheKeysAlreadyLoaded) {
  WriteKeys();
  ASSERT_EQ(Init("").ExitResponse, MQXCC_OK);
  const auto loaded = KeysOfChannel("TO.QM2").Current();
  // The record now carries a partner the authority never signed.
  auto forged = ChannelRecord("TO.QM2", "QM2", CachedKey("rogue"), CachedKey("authority"));
  std::memcpy(forged.data() + 121 + 2, CachedKey("rogue").publicRecord.modulus.data(), 8);
  forged[121 + 2] ^= 1;
  WriteBytes(dir_.path() / "keys" / "QM1.PUB", Bytes(forged));
  const MQCXP parms = Init("");
  EXPECT_EQ(parms.ExitResponse, MQXCC_SUPPRESS_FUNCTION);
  EXPECT_EQ(LastLineOf("QM1"), Line("ZOL9012E", "QM1", "Reading keys from file unsuccessful. Error code: 0x040B\n"));
  EXPECT_EQ(KeysOfChannel("TO.QM2").Current(), loaded);
}

// Fields with a default hold what most rows expect; `response` and `response2` default to the
// sentinels the agent passed, which the exit leaves alone.
struct SecurityCase {
  const char* label;
  MQLONG reason;
  MQLONG channelType;
  bool loadKeysFirst = true;     // an MQXR_INIT call loads the channel's keys before the call
  bool challengeFirst = false;   // and an MQXR_INIT_SEC call has this end send its challenge
  const char* data = nullptr;    // the agent buffer's text, or null for none
  LogEntries lines;              // after ">>>>> Security exit started"
  MQLONG response = kUntouched;  // expected ExitResponse
  MQLONG response2 = kUntouched;
  bool buffer = false;    // a 1024-byte exit buffer is handed over
  MQLONG dataLength = 0;  // expected DataLength afterwards
};

void PrintTo(const SecurityCase& c, std::ostream* out) { *out << c.label; }

class SecurityExitTable : public SecurityInitTest, public ::testing::WithParamInterface<SecurityCase> {};

TEST_P(SecurityExitTable, LinesFieldsAndBuffer) {
  const SecurityCase& c = GetParam();
  WriteKeys();
  call_ = DirectCall(MQXT_CHANNEL_SEC_EXIT, MQXR_INIT, ChannelDefinition(c.channelType, "DEBUG"));
  if (c.loadKeysFirst) {
    call_.Run();
    ASSERT_EQ(call_.parms.ExitResponse, MQXCC_OK);
  }
  if (c.challengeFirst) {
    call_.parms.ExitReason = MQXR_INIT_SEC;
    call_.Run();
    ASSERT_EQ(call_.parms.ExitResponse, MQXCC_SEND_AND_REQUEST_SEC_MSG);
    call_.FreeExitBuffer();
  }
  const std::size_t before = WithoutBanner(Lines()).size();

  // The previous call left a buffer, which this call releases first.
  call_.HoldExitBuffer(50);
  call_.parms.ExitReason = c.reason;
  call_.MarkUntouched();
  const std::string data = c.data != nullptr ? c.data : "";
  call_.SetData(std::vector<std::uint8_t>(data.begin(), data.end()));
  call_.Run();

  std::vector<std::string> expected = {Line("ZOL9400I", "QM1", ">>>>> Security exit started\n")};
  for (const std::string& line : ExpectedLines("QM1", c.lines)) expected.push_back(line);
  EXPECT_EQ(LinesAfter(WithoutBanner(Lines()), before), expected);
  EXPECT_EQ(call_.parms.ExitResponse, c.response);
  EXPECT_EQ(call_.parms.ExitResponse2, c.response2);
  EXPECT_EQ(call_.parms.Feedback, kUntouched);
  EXPECT_EQ(call_.dataLength, c.dataLength);
  if (c.buffer) {
    ASSERT_NE(call_.exitBuffer, nullptr);
    EXPECT_EQ(call_.exitBufferLength, 1024);
  } else {
    EXPECT_EQ(call_.exitBuffer, nullptr);
    EXPECT_EQ(call_.exitBufferLength, 0);
  }
  // The channel ends: the instance releases what it holds.
  call_.parms.ExitReason = MQXR_TERM;
  call_.SetData({});
  call_.Run();
}

const char* kNotAHam = "this is not a handshake message";
const int kNotAHamLength = 31;
const LogEntries kClientRefuses = {{"ZOL9035E", "Partner did not start the security exchange\n"},
                                   {"ZOL9404I", "Channel will be closed by the sender due to security violation\n"},
                                   {"ZOL9606D", "return(MQXCC_CLOSE_CHANNEL)\n"}};
const LogEntries kChallenge = {{"ZOL9700D", "Encrypting the Handshaking Authentication Message\n"},
                               {"ZOL9705D", "Building the buffer to send the HAM\n"},
                               {"ZOL9607D", "Sending 306 bytes. Encypted buffer length 24\n"},
                               {"ZOL9606D", "return(MQXCC_SEND_AND_REQUEST_SEC_MSG)\n"}};
const LogEntries kAnswerFails = {
    {"ZOL9720D", "Receiving the Handshaking Authentication Message\n"},
    {"ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0x0064\n"},
    {"ZOL9404I", "Channel will be closed by the sender due to security violation\n"},
    {"ZOL9606D", "return(MQXCC_CLOSE_CHANNEL)\n"}};
const LogEntries kCheckFails = {
    {"ZOL9730D", "Receiving the answer to the Handshaking Authentication Message\n"},
    {"ZOL9032E", "Sending channel exit failed to pass security check. Error code: 0x0064\n"},
    {"ZOL9404I", "Channel will be closed by the receiver due to security violation\n"},
    {"ZOL9606D", "return(MQXCC_CLOSE_CHANNEL)\n"}};
// An end that checks from the sending side, or answers from the receiving side, names its partner's side.
const LogEntries kSendingEndCheckFails = {
    {"ZOL9730D", "Receiving the answer to the Handshaking Authentication Message\n"},
    {"ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0x0064\n"},
    {"ZOL9404I", "Channel will be closed by the sender due to security violation\n"},
    {"ZOL9606D", "return(MQXCC_CLOSE_CHANNEL)\n"}};
const LogEntries kReceivingEndAnswerFails = {
    {"ZOL9720D", "Receiving the Handshaking Authentication Message\n"},
    {"ZOL9032E", "Sending channel exit failed to pass security check. Error code: 0x0064\n"},
    {"ZOL9404I", "Channel will be closed by the receiver due to security violation\n"},
    {"ZOL9606D", "return(MQXCC_CLOSE_CHANNEL)\n"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, SecurityExitTable,
    ::testing::Values(
        SecurityCase{.label = "Term", .reason = MQXR_TERM, .channelType = MQCHT_SENDER, .loadKeysFirst = false,
                     .lines = {{"ZOL9610D", "ExitReason = MQXR_TERM\n"}, {"ZOL9605D", "return(MQXCC_OK)\n"}},
                     .response = MQXCC_OK},
        SecurityCase{.label = "Msg", .reason = MQXR_MSG, .channelType = MQCHT_SENDER, .loadKeysFirst = false,
                     .lines = {{"ZOL9611D", "ExitReason = MQXR_MSG\n"}, {"ZOL9605D", "return(MQXCC_OK)\n"}}},
        SecurityCase{.label = "Xmit", .reason = MQXR_XMIT, .channelType = MQCHT_SENDER, .loadKeysFirst = false,
                     .lines = {{"ZOL9612D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9605D", "return(MQXCC_OK)\n"}}},
        SecurityCase{.label = "Retry", .reason = MQXR_RETRY, .channelType = MQCHT_SENDER, .loadKeysFirst = false,
                     .lines = {{"ZOL9631D", "ExitReason = MQXR_RETRY\n"}}},
        SecurityCase{.label = "SecParmsClientConnection", .reason = MQXR_SEC_PARMS, .channelType = MQCHT_CLNTCONN,
                     .lines = {{"ZOL9613D", "ExitReason = MQXR_SEC_PARMS\n"}, {"ZOL9605D", "return(MQXCC_OK)\n"}},
                     .response = MQXCC_OK, .response2 = 0},
        SecurityCase{.label = "SecParmsServerConnection", .reason = MQXR_SEC_PARMS, .channelType = MQCHT_SVRCONN,
                     .lines = {{"ZOL9613D", "ExitReason = MQXR_SEC_PARMS\n"}, {"ZOL9605D", "return(MQXCC_OK)\n"}},
                     .response = MQXCC_OK, .response2 = 0},
        SecurityCase{.label = "UnknownReason", .reason = 18, .channelType = MQCHT_SENDER, .loadKeysFirst = false,
                     .lines = {{"ZOL9039E", "Unknown ExitReason in channel security exit call\n"}}},
        SecurityCase{.label = "InitSecSender", .reason = MQXR_INIT_SEC, .channelType = MQCHT_SENDER,
                     .lines = Then({{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                                   kChallenge),
                     .response = MQXCC_SEND_AND_REQUEST_SEC_MSG, .response2 = MQXR2_USE_EXIT_BUFFER, .buffer = true,
                     .dataLength = 306},
        SecurityCase{.label = "InitSecServer", .reason = MQXR_INIT_SEC, .channelType = MQCHT_SERVER,
                     .lines = Then({{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9623D", "Channel type = MQCHT_SERVER\n"},
                                    {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                                   kChallenge),
                     .response = MQXCC_SEND_AND_REQUEST_SEC_MSG, .response2 = MQXR2_USE_EXIT_BUFFER, .buffer = true,
                     .dataLength = 306},
        SecurityCase{.label = "InitSecReceiver", .reason = MQXR_INIT_SEC, .channelType = MQCHT_RECEIVER,
                     .lines = Then({{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                                   kChallenge),
                     .response = MQXCC_SEND_AND_REQUEST_SEC_MSG, .response2 = MQXR2_USE_EXIT_BUFFER, .buffer = true,
                     .dataLength = 306},
        SecurityCase{.label = "InitSecReceiverWithoutKeys", .reason = MQXR_INIT_SEC, .channelType = MQCHT_RECEIVER,
                     .loadKeysFirst = false,
                     .lines = {{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"},
                               {"ZOL9700D", "Encrypting the Handshaking Authentication Message\n"},
                               {"ZOL9057E", "Error building the HAM. Error code: 0x0409\n"}},
                     .response = MQXCC_SUPPRESS_FUNCTION, .response2 = MQXR2_USE_EXIT_BUFFER, .buffer = true},
        SecurityCase{.label = "InitSecRequester", .reason = MQXR_INIT_SEC, .channelType = MQCHT_REQUESTER,
                     .lines = Then({{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9624D", "Channel type = MQCHT_REQUESTER\n"},
                                    {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                                   kChallenge),
                     .response = MQXCC_SEND_AND_REQUEST_SEC_MSG, .response2 = MQXR2_USE_EXIT_BUFFER, .buffer = true,
                     .dataLength = 306},
        SecurityCase{.label = "InitSecClientConnection", .reason = MQXR_INIT_SEC, .channelType = MQCHT_CLNTCONN,
                     .lines = Then({{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9625D", "Channel type = MQCHT_CLNTCONN\n"},
                                    {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                                   kClientRefuses),
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0},
        SecurityCase{.label = "InitSecServerConnection", .reason = MQXR_INIT_SEC, .channelType = MQCHT_SVRCONN,
                     .lines = Then({{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9626D", "Channel type = MQCHT_SVRCONN\n"},
                                    {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                                   kChallenge),
                     .response = MQXCC_SEND_AND_REQUEST_SEC_MSG, .response2 = MQXR2_USE_EXIT_BUFFER, .buffer = true,
                     .dataLength = 306},
        SecurityCase{.label = "InitSecTypeFive", .reason = MQXR_INIT_SEC, .channelType = MQCHT_ALL,
                     .lines = {{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9067E", "Channel type = (unknown type)\n"}}},
        SecurityCase{.label = "SecMsgSender", .reason = MQXR_SEC_MSG, .channelType = MQCHT_SENDER, .data = kNotAHam,
                     .lines = Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                                   kAnswerFails),
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0, .dataLength = kNotAHamLength},
        SecurityCase{.label = "SecMsgSenderWithoutData", .reason = MQXR_SEC_MSG, .channelType = MQCHT_SENDER,
                     .lines = {{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9621D", "Channel type = MQCHT_SENDER\n"},
                               {"ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0xFFFFFFFF\n"},
                               {"ZOL9404I", "Channel will be closed by the sender due to security violation\n"},
                               {"ZOL9606D", "return(MQXCC_CLOSE_CHANNEL)\n"}},
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0},
        SecurityCase{.label = "SecMsgServer", .reason = MQXR_SEC_MSG, .channelType = MQCHT_SERVER, .data = kNotAHam,
                     .lines = Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9623D", "Channel type = MQCHT_SERVER\n"},
                                    {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                                   kAnswerFails),
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0, .dataLength = kNotAHamLength},
        SecurityCase{.label = "SecMsgServerAfterItsChallenge", .reason = MQXR_SEC_MSG, .channelType = MQCHT_SERVER,
                     .challengeFirst = true, .data = kNotAHam,
                     .lines = Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9623D", "Channel type = MQCHT_SERVER\n"},
                                    {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                                   kSendingEndCheckFails),
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0, .dataLength = kNotAHamLength},
        SecurityCase{.label = "SecMsgSenderAfterItsChallenge", .reason = MQXR_SEC_MSG, .channelType = MQCHT_SENDER,
                     .challengeFirst = true, .data = kNotAHam,
                     .lines = Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                                   kSendingEndCheckFails),
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0, .dataLength = kNotAHamLength},
        SecurityCase{.label = "SecMsgReceiver", .reason = MQXR_SEC_MSG, .channelType = MQCHT_RECEIVER, .data = kNotAHam,
                     .lines = Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                                   kCheckFails),
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0, .dataLength = kNotAHamLength},
        SecurityCase{.label = "SecMsgRequester", .reason = MQXR_SEC_MSG, .channelType = MQCHT_REQUESTER, .data = kNotAHam,
                     .lines = Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9624D", "Channel type = MQCHT_REQUESTER\n"},
                                    {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                                   kReceivingEndAnswerFails),
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0, .dataLength = kNotAHamLength},
        SecurityCase{.label = "SecMsgRequesterAfterItsChallenge", .reason = MQXR_SEC_MSG, .channelType = MQCHT_REQUESTER,
                     .challengeFirst = true, .data = kNotAHam,
                     .lines = Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9624D", "Channel type = MQCHT_REQUESTER\n"},
                                    {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                                   kCheckFails),
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0, .dataLength = kNotAHamLength},
        SecurityCase{.label = "SecMsgClientConnection", .reason = MQXR_SEC_MSG, .channelType = MQCHT_CLNTCONN, .data = kNotAHam,
                     .lines = Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9625D", "Channel type = MQCHT_CLNTCONN\n"},
                                    {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                                   kAnswerFails),
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0, .dataLength = kNotAHamLength},
        SecurityCase{.label = "SecMsgServerConnection", .reason = MQXR_SEC_MSG, .channelType = MQCHT_SVRCONN, .data = kNotAHam,
                     .lines = Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9626D", "Channel type = MQCHT_SVRCONN\n"},
                                    {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                                   kCheckFails),
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0, .dataLength = kNotAHamLength},
        SecurityCase{.label = "InitSecClusterReceiver", .reason = MQXR_INIT_SEC, .channelType = MQCHT_CLUSRCVR,
                     .lines = Then({{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9627D", "Channel type = MQCHT_CLUSRCVR\n"},
                                    {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                                   kChallenge),
                     .response = MQXCC_SEND_AND_REQUEST_SEC_MSG, .response2 = MQXR2_USE_EXIT_BUFFER, .buffer = true,
                     .dataLength = 306},
        SecurityCase{.label = "SecMsgClusterReceiver", .reason = MQXR_SEC_MSG, .channelType = MQCHT_CLUSRCVR, .data = kNotAHam,
                     .lines = Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9627D", "Channel type = MQCHT_CLUSRCVR\n"},
                                    {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}},
                                   kCheckFails),
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0, .dataLength = kNotAHamLength},
        SecurityCase{.label = "InitSecClusterSender", .reason = MQXR_INIT_SEC, .channelType = MQCHT_CLUSSDR,
                     .lines = Then({{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9628D", "Channel type = MQCHT_CLUSSDR\n"},
                                    {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                                   kChallenge),
                     .response = MQXCC_SEND_AND_REQUEST_SEC_MSG, .response2 = MQXR2_USE_EXIT_BUFFER, .buffer = true,
                     .dataLength = 306},
        SecurityCase{.label = "SecMsgClusterSender", .reason = MQXR_SEC_MSG, .channelType = MQCHT_CLUSSDR, .data = kNotAHam,
                     .lines = Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9628D", "Channel type = MQCHT_CLUSSDR\n"},
                                    {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}},
                                   kAnswerFails),
                     .response = MQXCC_CLOSE_CHANNEL, .response2 = 0, .dataLength = kNotAHamLength},
        SecurityCase{.label = "SecMsgTypeTen", .reason = MQXR_SEC_MSG, .channelType = 10, .data = kNotAHam,
                     .lines = {{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9067E", "Channel type = (unknown type)\n"}},
                     .dataLength = kNotAHamLength}),
    [](const ::testing::TestParamInfo<SecurityCase>& info) { return std::string(info.param.label); });
// clang-format on

}  // namespace
}  // namespace karvelin::test
