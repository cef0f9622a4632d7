// Messages between two queue managers through the test host: the security exchange first, then
// every message as transmission segments through QM1's send exit and QM2's receive exit.
#include <gtest/gtest.h>

#include <random>

#include "support/channel_fixture.h"

namespace karvelin::test {
namespace {

class Transfer : public TwoQueueManagers {
 protected:
  void StartChannel(bool authenticate = true) {
    sender_ = Definition("QM1", MQCHT_SENDER);
    receiver_ = Definition("QM2", MQCHT_RECEIVER);
    senderSecurity_ = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender_);
    receiverSecurity_ = Exit(2, MQXT_CHANNEL_SEC_EXIT, &receiver_);
    send_ = Exit(1, MQXT_CHANNEL_SEND_EXIT, &sender_);
    receive_ = Exit(2, MQXT_CHANNEL_RCV_EXIT, &receiver_);
    if (authenticate) {
      const auto dialog = agent::RunSecurityDialog(receiverSecurity_.get(), senderSecurity_.get());
      ASSERT_TRUE(dialog.completed) << dialog.Describe();
    }
    ASSERT_EQ(send_->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    ASSERT_EQ(receive_->Call(MQXR_INIT).exitResponse, MQXCC_OK);
  }
  void EndChannel() {
    for (agent::ExitInstance* exit : {senderSecurity_.get(), receiverSecurity_.get(), send_.get(), receive_.get()}) {
      exit->Call(MQXR_TERM);
      EXPECT_EQ(exit->exitBuffer(), nullptr);
    }
  }
  static std::vector<std::uint8_t> Message(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
  }
  MQCD sender_{};
  MQCD receiver_{};
  std::unique_ptr<agent::ExitInstance> senderSecurity_, receiverSecurity_, send_, receive_;
};

TEST_F(Transfer, MessagesOfEverySizeArriveWhole) {
  securityUserData_ = "";  // a long transfer writes no trace lines
  StartChannel();
  EXPECT_EQ(send_->parms().ExitSpace, 295);
  std::vector<std::vector<std::uint8_t>> messages;
  unsigned seed = 1;
  for (std::size_t length : {0u, 1u, 291u, 292u, 1000u, 32 * 1024u - 303u, 32 * 1024u - 302u, 32 * 1024u, 100 * 1000u,
                             1024 * 1024u, 4 * 1024 * 1024u}) {
    messages.push_back(Message(length, seed++));
  }
  const agent::TransferResult result = agent::CarryMessages(*send_, *receive_, messages);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.delivered, messages);
  EXPECT_LE(result.largestSegment, 32u * 1024u);
  // Segments of 300 bytes or more (8 bytes of header and 292 of data) travel sealed, all others plain.
  std::size_t protectedSegments = 0;
  for (const auto& message : messages) {
    const std::size_t perSegment = 32 * 1024 - 295 - 8;
    const std::size_t segments = message.empty() ? 1 : (message.size() + perSegment - 1) / perSegment;
    const std::size_t lastLength = message.size() - (segments - 1) * perSegment;
    protectedSegments += (segments - 1) + (lastLength + 8 >= 300 ? 1 : 0);
  }
  EXPECT_EQ(result.segmentsSealed, protectedSegments);
  EXPECT_EQ(result.segmentsOpened, protectedSegments);
  EndChannel();
}

TEST_F(Transfer, UnauthenticatedChannelClosesAtTheFirstProtectedSegment) {
  // The security exits never ran, so no keys were loaded.
  StartChannel(false);
  const agent::TransferResult result =
      agent::CarryMessages(*send_, *receive_, {Message(100, 1), Message(291, 2), Message(292, 3)});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.delivered.size(), 2u);
  EXPECT_EQ(result.error, "the send exit closed the channel at segment 2");
  EXPECT_TRUE(Logged("QM1", "ZOL9068E", "Sealing the transmission segment failed. Error code: 0x0409\n"));
  EndChannel();
}

TEST_F(Transfer, ForgedSegmentClosesTheChannelAtTheReceiver) {
  StartChannel();
  const agent::TransferResult result = agent::CarryMessages(*send_, *receive_, {Message(5000, 1), Message(5000, 2)},
                                                            [](std::size_t index, std::vector<std::uint8_t>& segment) {
                                                              if (index == 1) segment[400] ^= 0x20;
                                                            });
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.delivered.size(), 1u);
  EXPECT_EQ(result.error, "the receive exit closed the channel at segment 1");
  EXPECT_TRUE(Logged("QM2", "ZOL9069E", "Opening the transmission segment failed. Error code: 0x040B\n"));
  EndChannel();
}

TEST_F(Transfer, SendExitThatIgnoresExitSpaceEndsTheChannel) {
  StartChannel();
  // An agent that does not honour ExitSpace hands over full-size segments, which grow past the limit.
  send_->parms().ExitSpace = 0;
  const agent::TransferResult result = agent::CarryMessages(*send_, *receive_, {Message(64 * 1024, 1)});
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("over MaxSegmentLength"), std::string::npos) << result.error;
  EndChannel();
}

}  // namespace
}  // namespace karvelin::test
