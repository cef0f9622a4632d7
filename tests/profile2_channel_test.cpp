// Whole channels in profile 2 through the test host: both ends configured for it, the Noise
// handshake in MQ's order, then messages one way and control flows back, every segment sealed.
#include <gtest/gtest.h>

#include <random>

#include "crypto/profile2_key.h"
#include "support/channel_fixture.h"

namespace karvelin::test {
namespace {

// Sends six messages from a sender at QM1 to a receiver at QM2 and checks that they arrive
// unchanged and in order. The fixture writes the keys and sets the user data before MakeEnd builds
// each end's definition and exits. The security dialog has to complete before the send and receive
// exits get MQXR_INIT, and CarryMessages then drives the exits of both ends.
std::vector<std::uint8_t> Message(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(length);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

struct End {
  MQCD definition{};
  std::unique_ptr<agent::ExitInstance> security, send, receive;
  agent::ChannelEnd Exits() const {
    return {.channelType = definition.ChannelType,
            .security = security.get(),
            .send = send.get(),
            .receive = receive.get()};
  }
};

class Profile2Channel : public TwoQueueManagers {
 protected:
  void SetUp() override {
    TwoQueueManagers::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that call, so it is looked for
    // here before keys are written.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!Profile2KeysAvailable()) GTEST_SKIP() << "no profile 2 in this build";
    WriteProfile2Keys();
    // At 14 characters this just fits: the session handle takes bytes 14 to 31 of
    // SecurityUserData.
    securityUserData_ = "DEBUG PROFILE2";
  }
  End MakeEnd(int queueManager, MQLONG type) {
    End end;
    end.definition = Definition(queueManager == 1 ? "QM1" : "QM2", type);
    end.security = Exit(queueManager, MQXT_CHANNEL_SEC_EXIT, &end.definition);
    end.send = Exit(queueManager, MQXT_CHANNEL_SEND_EXIT, &end.definition);
    end.receive = Exit(queueManager, MQXT_CHANNEL_RCV_EXIT, &end.definition);
    return end;
  }
};

TEST_F(Profile2Channel, SenderAndReceiverCarryMessagesSealedBothWays) {
  End qm1 = MakeEnd(1, MQCHT_SENDER);
  End qm2 = MakeEnd(2, MQCHT_RECEIVER);
  const agent::DialogResult dialog = agent::RunSecurityDialog(qm1.Exits(), qm2.Exits());
  ASSERT_TRUE(dialog.completed) << dialog.Describe();
  for (agent::ExitInstance* exit : {qm1.send.get(), qm1.receive.get(), qm2.send.get(), qm2.receive.get()}) {
    ASSERT_EQ(exit->Call(MQXR_INIT).exitResponse, MQXCC_OK);
  }
  std::vector<std::vector<std::uint8_t>> messages;
  unsigned seed = 1;
  // Seeds 1 to 6 go with the lengths, so the bytes repeat from run to run; length 0 covers a
  // message without data.
  for (const std::size_t length : {0u, 1u, 291u, 292u, 5000u, 70000u}) messages.push_back(Message(length, seed++));
  const agent::TransferResult transfer = agent::CarryMessages(qm1.Exits(), qm2.Exits(), messages);
  ASSERT_TRUE(transfer.ok) << transfer.error;
  EXPECT_EQ(transfer.delivered, messages);
}

}  // namespace
}  // namespace karvelin::test
