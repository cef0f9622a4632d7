// The security exit when a channel starts: its keys are loaded, or the channel is refused.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/key_files.h"
#include "exit/channel_exit.h"
#include "exit/exit_buffer.h"
#include "exit/exit_state.h"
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
  const auto store = CurrentKeyStore();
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
  EXPECT_FALSE(CurrentKeyStore()->ownPrivate.usable());
}

TEST_F(SecurityInitTest, FailedReloadKeepsTheKeysAlreadyLoaded) {
  WriteKeys();
  ASSERT_EQ(Init("").ExitResponse, MQXCC_OK);
  const auto loaded = CurrentKeyStore();
  // The record now carries a partner the authority never signed.
  auto forged = ChannelRecord("TO.QM2", "QM2", CachedKey("rogue"), CachedKey("authority"));
  std::memcpy(forged.data() + 121 + 2, CachedKey("rogue").publicRecord.modulus.data(), 8);
  forged[121 + 2] ^= 1;
  WriteBytes(dir_.path() / "keys" / "QM1.PUB", Bytes(forged));
  const MQCXP parms = Init("");
  EXPECT_EQ(parms.ExitResponse, MQXCC_SUPPRESS_FUNCTION);
  EXPECT_EQ(Lines().back(), Line("ZOL9012E", "QM1", "Reading keys from file unsuccessful. Error code: 0x040B\n"));
  EXPECT_EQ(CurrentKeyStore(), loaded);
}

}  // namespace
}  // namespace karvelin::test
