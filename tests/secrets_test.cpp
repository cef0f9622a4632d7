// What the logs never show, even with every trace line on: key bytes and message content.
#include <gtest/gtest.h>

#include "support/channel_fixture.h"

namespace karvelin::test {
namespace {

TEST_F(TwoQueueManagers, DebugLogsShowNoKeysAndNoContent) {
  securityUserData_ = "DEBUG";
  const auto qm1 = MakeEnd(1, MQCHT_SENDER);
  const auto qm2 = MakeEnd(2, MQCHT_RECEIVER);
  const agent::ChannelEnd sending = qm1->Exits();
  const agent::ChannelEnd receiving = qm2->Exits();
  ASSERT_TRUE(agent::RunSecurityDialog(receiving, sending).completed);
  for (agent::ExitInstance* exit : {qm1->send.get(), qm1->receive.get(), qm2->send.get(), qm2->receive.get()}) {
    exit->Call(MQXR_INIT);
  }
  const std::string secret = "CONFIDENTIAL-PAYLOAD-0123456789";
  std::vector<std::uint8_t> message;
  for (int i = 0; i < 40; ++i) message.insert(message.end(), secret.begin(), secret.end());
  const auto result = agent::CarryMessages(sending, receiving, {message, std::vector<std::uint8_t>(100, 'q')});
  ASSERT_TRUE(result.ok) << result.error;

  const std::string logs = ReadText(logs_ / "QM1.KARVELIN.LOG") + ReadText(logs_ / "QM2.KARVELIN.LOG");
  ASSERT_NE(logs.find("ZOL9890D"), std::string::npos);  // the trace lines and the dump were written
  // Message content, as text and as the hex a dump would show.
  EXPECT_EQ(logs.find("CONFIDENTIAL"), std::string::npos);
  EXPECT_EQ(logs.find(Hex(reinterpret_cast<const std::uint8_t*>(secret.data()), 4)), std::string::npos);
  // The private numbers of both keys, in any 4-byte stretch of their first bytes.
  for (const TestKey* key : {&CachedKey("qm1"), &CachedKey("qm2")}) {
    const RsaPrivateKeyRecord& record = key->privateRecord;
    for (const std::uint8_t* number : {record.prime1.data(), record.prime2.data(), record.exponent1.data(),
                                       record.coefficient.data(), record.privateExponent.data() + 64}) {
      EXPECT_EQ(logs.find(Hex(number + 8, 4)), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace karvelin::test
