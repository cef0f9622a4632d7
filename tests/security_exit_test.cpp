// The security exit when a channel starts: its keys are loaded, or the channel is refused.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <string>
#include <functional>
#include <filesystem>

#include "base/exit_state.h"
#include "crypto/curve25519.h"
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

// A channel that asks for profile 2 never runs with less: with only profile-1 keys it does not
// start (877 where the build speaks profile 2, 878 where it does not); the word counts only in
// capitals, and DEBUG keeps its place before it.
TEST_F(SecurityInitTest, ChannelAskingForProfile2NeverStartsOnProfile1Keys) {
  WriteKeys();
  struct Row {
    const char* securityUserData;
    bool refused;
  };
  const std::string refusal =
      backend::kHasProfile2
          ? Line("ZOL9877E", "QM1",
                 "Channel TO.QM2 of type MQCHT_SENDER: profile 2 cannot run: the profile 2 key file cannot be "
                 "opened; the channel is not started. Error code: 0x0B50\n")
          : Line("ZOL9878E", "QM1",
                 "Channel TO.QM2: profile 2 is not available in this build of the library; the channel is not "
                 "started. Error code: 0x0B01\n");
  for (const Row& row :
       {Row{"PROFILE2", true}, Row{"DEBUG PROFILE2", true}, Row{"profile2", false}, Row{"PROFILE2X", false}}) {
    SCOPED_TRACE(row.securityUserData);
    std::filesystem::remove(QueueManagerLog("QM1"));
    const MQCXP parms = Init(row.securityUserData);
    const auto lines = Lines();
    const bool logged = std::find(lines.begin(), lines.end(), refusal) != lines.end();
    EXPECT_EQ(logged, row.refused);
    EXPECT_EQ(parms.ExitResponse, row.refused ? MQXCC_SUPPRESS_FUNCTION : MQXCC_OK);
  }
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
                         Line("ZOL9802E", "QM1",
                              "Key file " + (dir_.path() / "keys" / "QM1.PRV").string() +
                                  " of channel TO.QM2: " + std::strerror(ENOENT) + "\n"),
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
  const auto lines = LogOf("QM1");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            Line("ZOL9012E", "QM1", "Reading keys from file unsuccessful. Error code: 0x040B\n"));
  EXPECT_EQ(lines.back(), Line("ZOL9802E", "QM1",
                               "Key file " + (dir_.path() / "keys" / "QM1.PUB").string() +
                                   " of channel TO.QM2: the signature does not match the data\n"));
  EXPECT_EQ(KeysOfChannel("TO.QM2").Current(), loaded);
}

// After 012 E, one line names the key file the load failed on and why, in the system's words where
// the file did not open.
TEST_F(SecurityInitTest, KeyFileFailureNamesTheFileAndWhy) {
  const std::filesystem::path keys = dir_.path() / "keys";
  const std::string longFolder = (dir_.path() / std::string(250 - dir_.path().string().size(), 'k')).string() + "/";
  struct Row {
    const char* label;
    std::function<void()> prepare;
    std::string file;
    std::string reason;
  };
  std::vector<Row> rows = {
      {"PublicFileMissing",
       [&] {
         WriteKeys();
         std::filesystem::remove(keys / "QM1.PUB");
       },
       (keys / "QM1.PUB").string(), std::strerror(ENOENT)},
      {"RecordOfAnotherChannelOnly",
       [&] { WriteKeyFiles(keys, "QM1", CachedKey("qm1"), "TO.QM9", "QM9", CachedKey("qm2"), CachedKey("authority")); },
       (keys / "QM1.PUB").string(), "the public key file has no record for the channel"},
      {"FolderTooLong", [&] { std::strcpy(GetExitState().keyDirectory, longFolder.c_str()); }, longFolder + "QM1.PRV",
       "the path is longer than 255 characters"},
  };
#if !defined(_WIN32)
  if (geteuid() != 0) {
    rows.push_back({"PrivateFileUnreadable",
                    [&] {
                      WriteKeys();
                      std::filesystem::permissions(keys / "QM1.PRV", std::filesystem::perms::none);
                    },
                    (keys / "QM1.PRV").string(), std::strerror(EACCES)});
  }
#endif
  ASSERT_EQ(Init("").ExitResponse, MQXCC_SUPPRESS_FUNCTION);  // the process's first call sets it up
  const std::string folder = GetExitState().keyDirectory;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::strcpy(GetExitState().keyDirectory, folder.c_str());
    row.prepare();
    ASSERT_EQ(Init("").ExitResponse, MQXCC_SUPPRESS_FUNCTION);
    EXPECT_EQ(LastLineOf("QM1"),
              Line("ZOL9802E", "QM1", "Key file " + row.file + " of channel TO.QM2: " + row.reason + "\n"));
    std::filesystem::permissions(keys / "QM1.PRV", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
  }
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
  // The instance's first exchange call tells the channel's start, after the reason's line.
  if ((c.reason == MQXR_INIT_SEC || c.reason == MQXR_SEC_MSG) && !c.challengeFirst && expected.size() > 1) {
    expected.insert(expected.begin() + 2, Line("ZOL9800I", "QM1",
                                               "Channel TO.QM2 of type " + ChannelTypeName(c.channelType) +
                                                   " starts with partner queue manager (not given)\n"));
  }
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
                     .lines = {{"ZOL9610D", "ExitReason = MQXR_TERM\n"},
                               {"ZOL9801I", "Channel TO.QM2 of type MQCHT_SENDER with partner queue manager (not given) ends; security exchange not run\n"},
                               {"ZOL9605D", "return(MQXCC_OK)\n"}},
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
