// The security exit when a channel starts: its keys are loaded, or the channel is refused.
#include <gtest/gtest.h>

#include <cstring>

#include "exit/channel_exit.h"
#include "keys/key_files.h"
#include "mq/exit_buffer.h"
#include "keys/channel_keys.h"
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
  MQCXP Init(const std::string& securityUserData) {
    agent::ChannelSettings settings = SenderSettings();
    settings.securityUserData = securityUserData;
    MQCD definition = agent::MakeChannelDefinition(settings);
    MQCXP parms{};
    parms.ExitId = MQXT_CHANNEL_SEC_EXIT;
    parms.ExitReason = MQXR_INIT;
    parms.ExitResponse = 77;
    parms.ExitResponse2 = 88;
    parms.Feedback = 99;
    MQLONG dataLength = 0;
    MQLONG agentLength = 0;
    exitBufferLength_ = 1024;
    exitBuffer_ = AllocateExitBuffer(1024);
    ChannelExit(&parms, &definition, &dataLength, &agentLength, nullptr, &exitBufferLength_, &exitBuffer_);
    return parms;
  }
  std::vector<std::string> Lines() { return LogLines(QueueManagerLog("QM1")); }
  // The lines without the start-up banner.
  std::vector<std::string> CallLines() {
    std::vector<std::string> lines;
    for (const auto& line : Lines()) {
      if (line.find("*********** ChannelExit started") == std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  void TearDown() override { FreeExitBuffer(&exitBuffer_, &exitBufferLength_); }
  MQPTR exitBuffer_ = nullptr;
  MQLONG exitBufferLength_ = 0;
};

TEST_F(SecurityInitTest, LoadsKeysAndAccepts) {
  WriteKeys();
  const MQCXP parms = Init("DEBUG");
  EXPECT_EQ(parms.ExitResponse, MQXCC_OK);
  EXPECT_EQ(parms.ExitResponse2, 0);
  EXPECT_EQ(parms.Feedback, 0);
  EXPECT_EQ(exitBuffer_, nullptr);
  EXPECT_EQ(exitBufferLength_, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         Line("ZOL9400I", "QM1", "*********** ChannelExit started ***********\n"),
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
                         Line("ZOL9400I", "QM1", "*********** ChannelExit started ***********\n"),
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
  EXPECT_EQ(Lines().back(), Line("ZOL9012E", "QM1", "Reading keys from file unsuccessful. Error code: 0x040B\n"));
  EXPECT_EQ(KeysOfChannel("TO.QM2").Current(), loaded);
}

}  // namespace
}  // namespace karvelin::test

namespace karvelin::test {
namespace {

struct SecurityCase {
  const char* label;
  MQLONG reason;
  MQLONG channelType;
  bool loadKeysFirst;
  const char* data;  // the agent buffer's text, or null for none
  std::vector<std::pair<const char*, const char*>> lines;  // after ">>>>> Security exit started"
  MQLONG response;   // expected ExitResponse (kUntouched: as the agent passed it)
  MQLONG response2;
  bool buffer;       // a 1024-byte exit buffer is handed over
  MQLONG dataLength; // expected DataLength afterwards
};

constexpr MQLONG kUntouched = 4242;
void PrintTo(const SecurityCase& c, std::ostream* out) { *out << c.label; }

class SecurityExitTable : public SecurityInitTest, public ::testing::WithParamInterface<SecurityCase> {};

TEST_P(SecurityExitTable, LinesFieldsAndBuffer) {
  const SecurityCase& c = GetParam();
  WriteKeys();
  agent::ChannelSettings settings = SenderSettings();
  settings.securityUserData = "DEBUG";
  settings.channelType = c.channelType;
  MQCD definition = agent::MakeChannelDefinition(settings);
  MQCXP parms{};
  parms.ExitId = MQXT_CHANNEL_SEC_EXIT;
  MQLONG dataLength = 0;
  MQLONG agentLength = 0;
  if (c.loadKeysFirst) {
    parms.ExitReason = MQXR_INIT;
    ChannelExit(&parms, &definition, &dataLength, &agentLength, nullptr, &exitBufferLength_, &exitBuffer_);
    ASSERT_EQ(parms.ExitResponse, MQXCC_OK);
  }
  const std::size_t before = CallLines().size();

  // The previous call left a buffer, which this call releases first.
  exitBuffer_ = AllocateExitBuffer(50);
  exitBufferLength_ = 50;
  parms.ExitReason = c.reason;
  parms.ExitResponse = kUntouched;
  parms.ExitResponse2 = kUntouched;
  parms.Feedback = kUntouched;
  std::string data = c.data != nullptr ? c.data : "";
  dataLength = static_cast<MQLONG>(data.size());
  agentLength = dataLength;
  ChannelExit(&parms, &definition, &dataLength, &agentLength, c.data != nullptr ? data.data() : nullptr,
              &exitBufferLength_, &exitBuffer_);

  std::vector<std::string> expected = {Line("ZOL9400I", "QM1", ">>>>> Security exit started\n")};
  for (const auto& [identifier, text] : c.lines) expected.push_back(Line(identifier, "QM1", text));
  const auto lines = CallLines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), expected);
  EXPECT_EQ(parms.ExitResponse, c.response);
  EXPECT_EQ(parms.ExitResponse2, c.response2);
  EXPECT_EQ(parms.Feedback, kUntouched);
  EXPECT_EQ(dataLength, c.dataLength);
  if (c.buffer) {
    ASSERT_NE(exitBuffer_, nullptr);
    EXPECT_EQ(exitBufferLength_, 1024);
  } else {
    EXPECT_EQ(exitBuffer_, nullptr);
    EXPECT_EQ(exitBufferLength_, 0);
  }
  // The channel ends: the instance releases what it holds.
  parms.ExitReason = MQXR_TERM;
  ChannelExit(&parms, &definition, &dataLength, &agentLength, nullptr, &exitBufferLength_, &exitBuffer_);
}

const char* kNotAHam = "this is not a handshake message";
using Lines_ = std::vector<std::pair<const char*, const char*>>;
const Lines_ kSenderRefuses = {{"ZOL9035E", "Partner did not start the security exchange\n"},
                               {"ZOL9404I", "Channel will be closed by the sender due to security violation\n"},
                               {"ZOL9606D", "return(MQXCC_CLOSE_CHANNEL)\n"}};
const Lines_ kChallenge = {{"ZOL9700D", "Encrypting the Handshaking Authentication Message\n"},
                           {"ZOL9705D", "Building the buffer to send the HAM\n"},
                           {"ZOL9607D", "Sending 306 bytes. Encypted buffer length 24\n"},
                           {"ZOL9606D", "return(MQXCC_SEND_AND_REQUEST_SEC_MSG)\n"}};
const Lines_ kAnswerFails = {{"ZOL9720D", "Receiving the Handshaking Authentication Message\n"},
                             {"ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0x0064\n"},
                             {"ZOL9404I", "Channel will be closed by the sender due to security violation\n"},
                             {"ZOL9606D", "return(MQXCC_CLOSE_CHANNEL)\n"}};
const Lines_ kCheckFails = {{"ZOL9730D", "Receiving the answer to the Handshaking Authentication Message\n"},
                            {"ZOL9032E", "Sending channel exit failed to pass security check. Error code: 0x0064\n"},
                            {"ZOL9404I", "Channel will be closed by the receiver due to security violation\n"},
                            {"ZOL9606D", "return(MQXCC_CLOSE_CHANNEL)\n"}};

Lines_ Then(Lines_ first, const Lines_& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

const int kNotAHamLength = 31;

INSTANTIATE_TEST_SUITE_P(
    Table, SecurityExitTable,
    ::testing::Values(
        SecurityCase{"Term", MQXR_TERM, MQCHT_SENDER, false, nullptr,
                     {{"ZOL9610D", "ExitReason = MQXR_TERM\n"}, {"ZOL9605D", "return(MQXCC_OK)\n"}}, MQXCC_OK, kUntouched, false, 0},
        SecurityCase{"Msg", MQXR_MSG, MQCHT_SENDER, false, nullptr,
                     {{"ZOL9611D", "ExitReason = MQXR_MSG\n"}, {"ZOL9605D", "return(MQXCC_OK)\n"}}, kUntouched, kUntouched, false, 0},
        SecurityCase{"Xmit", MQXR_XMIT, MQCHT_SENDER, false, nullptr,
                     {{"ZOL9612D", "ExitReason = MQXR_XMIT\n"}, {"ZOL9605D", "return(MQXCC_OK)\n"}}, kUntouched, kUntouched, false, 0},
        SecurityCase{"Retry", MQXR_RETRY, MQCHT_SENDER, false, nullptr, {{"ZOL9631D", "ExitReason = MQXR_RETRY\n"}},
                     kUntouched, kUntouched, false, 0},
        SecurityCase{"UnknownReason", 18, MQCHT_SENDER, false, nullptr,
                     {{"ZOL9039E", "Unknown ExitReason in channel security exit call\n"}}, kUntouched, kUntouched, false, 0},
        SecurityCase{"InitSecSender", MQXR_INIT_SEC, MQCHT_SENDER, true, nullptr,
                     Then({{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}}, kSenderRefuses),
                     MQXCC_CLOSE_CHANNEL, 0, false, 0},
        SecurityCase{"InitSecServer", MQXR_INIT_SEC, MQCHT_SERVER, true, nullptr,
                     {{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9623D", "Channel type = MQCHT_SERVER\n"}}, kUntouched, kUntouched, false, 0},
        SecurityCase{"InitSecReceiver", MQXR_INIT_SEC, MQCHT_RECEIVER, true, nullptr,
                     Then({{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}}, kChallenge),
                     MQXCC_SEND_AND_REQUEST_SEC_MSG, MQXR2_USE_EXIT_BUFFER, true, 306},
        SecurityCase{"InitSecReceiverWithoutKeys", MQXR_INIT_SEC, MQCHT_RECEIVER, false, nullptr,
                     {{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"},
                      {"ZOL9700D", "Encrypting the Handshaking Authentication Message\n"},
                      {"ZOL9057E", "Error building the HAM. Error code: 0x0409\n"}},
                     MQXCC_SUPPRESS_FUNCTION, MQXR2_USE_EXIT_BUFFER, true, 0},
        SecurityCase{"InitSecRequester", MQXR_INIT_SEC, MQCHT_REQUESTER, true, nullptr,
                     {{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9624D", "Channel type = MQCHT_REQUESTER\n"}}, kUntouched, kUntouched, false, 0},
        SecurityCase{"InitSecClientConnection", MQXR_INIT_SEC, MQCHT_CLNTCONN, true, nullptr,
                     {{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9625D", "Channel type = MQCHT_CLNTCONN\n"}}, kUntouched, kUntouched, false, 0},
        SecurityCase{"InitSecServerConnection", MQXR_INIT_SEC, MQCHT_SVRCONN, true, nullptr,
                     Then({{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9626D", "Channel type = MQCHT_SVRCONN\n"},
                           {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}}, kChallenge),
                     MQXCC_SEND_AND_REQUEST_SEC_MSG, MQXR2_USE_EXIT_BUFFER, true, 306},
        SecurityCase{"InitSecTypeFive", MQXR_INIT_SEC, MQCHT_ALL, true, nullptr,
                     {{"ZOL9620D", "ExitReason = MQXR_INIT_SEC\n"}, {"ZOL9067E", "Channel type = (unknown type)\n"}}, kUntouched, kUntouched, false, 0},
        SecurityCase{"SecMsgSender", MQXR_SEC_MSG, MQCHT_SENDER, true, kNotAHam,
                     Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}}, kAnswerFails),
                     MQXCC_CLOSE_CHANNEL, 0, false, kNotAHamLength},
        SecurityCase{"SecMsgSenderWithoutData", MQXR_SEC_MSG, MQCHT_SENDER, true, nullptr,
                     {{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9621D", "Channel type = MQCHT_SENDER\n"},
                      {"ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0xFFFFFFFF\n"},
                      {"ZOL9404I", "Channel will be closed by the sender due to security violation\n"},
                      {"ZOL9606D", "return(MQXCC_CLOSE_CHANNEL)\n"}},
                     MQXCC_CLOSE_CHANNEL, 0, false, 0},
        SecurityCase{"SecMsgServer", MQXR_SEC_MSG, MQCHT_SERVER, true, kNotAHam,
                     Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9623D", "Channel type = MQCHT_SERVER\n"},
                           {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}}, kCheckFails),
                     MQXCC_CLOSE_CHANNEL, 0, false, kNotAHamLength},
        SecurityCase{"SecMsgReceiver", MQXR_SEC_MSG, MQCHT_RECEIVER, true, kNotAHam,
                     Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}}, kCheckFails),
                     MQXCC_CLOSE_CHANNEL, 0, false, kNotAHamLength},
        SecurityCase{"SecMsgRequester", MQXR_SEC_MSG, MQCHT_REQUESTER, true, kNotAHam,
                     {{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9624D", "Channel type = MQCHT_REQUESTER\n"}}, kUntouched, kUntouched, false, kNotAHamLength},
        SecurityCase{"SecMsgClientConnection", MQXR_SEC_MSG, MQCHT_CLNTCONN, true, kNotAHam,
                     Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9625D", "Channel type = MQCHT_CLNTCONN\n"},
                           {"ZOL9621D", "Channel type = MQCHT_SENDER\n"}}, kAnswerFails),
                     MQXCC_CLOSE_CHANNEL, 0, false, kNotAHamLength},
        SecurityCase{"SecMsgServerConnection", MQXR_SEC_MSG, MQCHT_SVRCONN, true, kNotAHam,
                     Then({{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9626D", "Channel type = MQCHT_SVRCONN\n"},
                           {"ZOL9622D", "Channel type = MQCHT_RECEIVER\n"}}, kCheckFails),
                     MQXCC_CLOSE_CHANNEL, 0, false, kNotAHamLength},
        SecurityCase{"SecMsgTypeNine", MQXR_SEC_MSG, 9, true, kNotAHam,
                     {{"ZOL9630D", "ExitReason = MQXR_SEC_MSG\n"}, {"ZOL9067E", "Channel type = (unknown type)\n"}}, kUntouched, kUntouched, false, kNotAHamLength}),
    [](const ::testing::TestParamInfo<SecurityCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace karvelin::test
