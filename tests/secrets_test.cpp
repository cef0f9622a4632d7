// What the logs never show, even with every trace line on: key bytes and message content.
#include <gtest/gtest.h>

#include "support/channel_fixture.h"

namespace karvelin::test {
namespace {

TEST_F(TwoQueueManagers, DebugLogsShowNoKeysAndNoContent) {
  securityUserData_ = "DEBUG";
  MQCD sender = Definition("QM1", MQCHT_SENDER);
  MQCD receiver = Definition("QM2", MQCHT_RECEIVER);
  auto senderSecurity = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender);
  auto receiverSecurity = Exit(2, MQXT_CHANNEL_SEC_EXIT, &receiver);
  auto send = Exit(1, MQXT_CHANNEL_SEND_EXIT, &sender);
  auto senderReceive = Exit(1, MQXT_CHANNEL_RCV_EXIT, &sender);
  auto receiverSend = Exit(2, MQXT_CHANNEL_SEND_EXIT, &receiver);
  auto receive = Exit(2, MQXT_CHANNEL_RCV_EXIT, &receiver);
  const agent::ChannelEnd sending{.channelType = MQCHT_SENDER,
                                  .security = senderSecurity.get(),
                                  .send = send.get(),
                                  .receive = senderReceive.get()};
  const agent::ChannelEnd receiving{.channelType = MQCHT_RECEIVER,
                                    .security = receiverSecurity.get(),
                                    .send = receiverSend.get(),
                                    .receive = receive.get()};
  ASSERT_TRUE(agent::RunSecurityDialog(receiving, sending).completed);
  for (agent::ExitInstance* exit : {send.get(), senderReceive.get(), receiverSend.get(), receive.get()}) {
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
