// A profile-2 channel instance runs one handshake: a handshake message that comes after its
// handshake passed closes the channel and ends the session, so that no exit goes on with keys
// the new message could not have made.
#include <gtest/gtest.h>

#include "support/profile2_fixture.h"

namespace karvelin::test {
namespace {

using Profile2Turns = Profile2Channel;

TEST_F(Profile2Turns, AMessageAfterThePassedHandshakeEndsTheSession) {
  for (const bool atResponder : {true, false}) {
    SCOPED_TRACE(atResponder ? "responder (QM1) gets message 1 again" : "initiator (QM2) gets message 2 again");
    MQCD qm1 = Definition("QM1", MQCHT_SENDER);
    MQCD qm2 = Definition("QM2", MQCHT_RECEIVER);
    auto qm1Security = Exit(1, MQXT_CHANNEL_SEC_EXIT, &qm1);
    auto qm2Security = Exit(2, MQXT_CHANNEL_SEC_EXIT, &qm2);
    std::vector<std::uint8_t> message[2];
    const agent::DialogResult dialog = agent::RunSecurityDialog(
        {.channelType = MQCHT_SENDER, .security = qm1Security.get()},
        {.channelType = MQCHT_RECEIVER, .security = qm2Security.get()},
        [&](MQLONG from, std::vector<std::uint8_t>& bytes) { message[from == MQCHT_RECEIVER ? 0 : 1] = bytes; });
    ASSERT_TRUE(dialog.completed) << dialog.Describe();
    auto qm1Send = Exit(1, MQXT_CHANNEL_SEND_EXIT, &qm1);
    auto qm2Receive = Exit(2, MQXT_CHANNEL_RCV_EXIT, &qm2);
    ASSERT_EQ(qm1Send->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    ASSERT_EQ(qm2Receive->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    const agent::CallResult first = qm1Send->Call(MQXR_XMIT, std::vector<std::uint8_t>(40, 7));
    ASSERT_EQ(first.exitResponse, MQXCC_OK);
    ASSERT_EQ(qm2Receive->Call(MQXR_XMIT, first.data).exitResponse, MQXCC_OK);

    agent::ExitInstance& again = atResponder ? *qm1Security : *qm2Security;
    const agent::CallResult late = again.Call(MQXR_SEC_MSG, message[atResponder ? 0 : 1]);
    EXPECT_EQ(late.exitResponse, MQXCC_CLOSE_CHANNEL);
    const std::string queueManager = atResponder ? "QM1" : "QM2";
    const std::string channel = atResponder ? "Channel TO.QM2 of type MQCHT_SENDER with partner queue manager QM2: "
                                            : "Channel TO.QM2 of type MQCHT_RECEIVER with partner queue manager QM1: ";
    EXPECT_TRUE(Logged(queueManager, "ZOL9875E",
                       channel + "profile 2 handshake message " + (atResponder ? "1" : "2") +
                           " was refused; the channel is closed. Error code: 0x0B13\n"));
    // The session is over at that end: its exits refuse the next segment, whichever way it goes.
    agent::ExitInstance& exit = atResponder ? *qm1Send : *qm2Receive;
    const agent::CallResult after = exit.Call(MQXR_XMIT, atResponder ? std::vector<std::uint8_t>(40, 8) : first.data);
    EXPECT_EQ(after.exitResponse, MQXCC_CLOSE_CHANNEL);
    EXPECT_TRUE(Logged(queueManager, "ZOL9879E",
                       channel + "the " + (atResponder ? "send" : "receive") +
                           " exit cannot be tied to its profile 2 session; the channel is closed. Error code: "
                           "0x0B0B\n"));
  }
}

// MQ's exit parameters are checked at every exchange call, not only at the start: an instance that
// MQ comes to share between conversations ends its session and closes.
TEST_F(Profile2Turns, ASharedInstanceAtTheExchangeCloses) {
  MQCD qm1 = Definition("QM1", MQCHT_SENDER);
  MQCD qm2 = Definition("QM2", MQCHT_RECEIVER);
  auto qm1Security = Exit(1, MQXT_CHANNEL_SEC_EXIT, &qm1);
  auto qm2Security = Exit(2, MQXT_CHANNEL_SEC_EXIT, &qm2);
  qm1Security->SetPartner("QM2");
  qm2Security->SetPartner("QM1");
  ASSERT_EQ(qm1Security->Call(MQXR_INIT).exitResponse, MQXCC_OK);
  ASSERT_EQ(qm2Security->Call(MQXR_INIT).exitResponse, MQXCC_OK);
  const agent::CallResult first = qm2Security->Call(MQXR_INIT_SEC);
  ASSERT_EQ(first.exitResponse, MQXCC_SEND_AND_REQUEST_SEC_MSG);
  qm1Security->parms().SharingConversations = MQ_TRUE;
  const agent::CallResult answer = qm1Security->Call(MQXR_SEC_MSG, first.data);
  EXPECT_EQ(answer.exitResponse, MQXCC_CLOSE_CHANNEL);
  EXPECT_FALSE(answer.usedExitBuffer);
  EXPECT_TRUE(Logged("QM1", "ZOL9879E",
                     "Channel TO.QM2 of type MQCHT_SENDER with partner queue manager QM2: the security exit cannot be "
                     "tied to its profile 2 session; the channel is closed. Error code: 0x0B03\n"));
}

}  // namespace
}  // namespace karvelin::test
