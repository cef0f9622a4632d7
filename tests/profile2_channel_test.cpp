// Whole channels in profile 2 through the test host, for every pair of channel types MQ runs and
// with the two ends given to the host in either order: the Noise handshake in MQ's order, then
// messages one way and control flows back, every segment sealed on the wire and opened byte for
// byte at the other end.
#include <gtest/gtest.h>

#include <tuple>

#include "support/channel_pairs.h"
#include "support/profile2_fixture.h"

namespace karvelin::test {
namespace {

class Profile2Pairs : public Profile2Channel, public ::testing::WithParamInterface<ExpectedPair> {};

TEST_P(Profile2Pairs, HandshakeThenEverySegmentSealedBothWays) {
  const ExpectedPair& row = GetParam();
  const MQLONG initiator = row.askedToStart;
  const MQLONG responder = AskedSecond(row);
  const bool client = row.clientConnection;

  for (const bool sendingFirst : {true, false}) {
    SCOPED_TRACE(sendingFirst ? "sending end given first" : "receiving end given first");
    const std::unique_ptr<Profile2End> qm1 = MakeEnd(1, row.sending);
    const std::unique_ptr<Profile2End> qm2 = MakeEnd(2, row.receiving);
    const Profile2End& first = sendingFirst ? *qm1 : *qm2;
    const Profile2End& second = sendingFirst ? *qm2 : *qm1;
    const Profile2End& initiating = initiator == row.sending ? *qm1 : *qm2;
    const Profile2End& responding = initiator == row.sending ? *qm2 : *qm1;

    // Message 1 goes from the end asked first with a reply asked for, message 2 comes back in the
    // exit buffer, both 63 bytes; the initiator accepts it; client connections then get
    // MQXR_SEC_PARMS, the CLNTCONN's first.
    const agent::DialogResult dialog = agent::RunSecurityDialog(first.Exits(), second.Exits());
    ASSERT_TRUE(dialog.completed) << dialog.Describe();
    std::vector<agent::DialogStep> expected = {
        {initiator, MQXR_INIT, 0, MQXCC_OK, 0, 0},
        {responder, MQXR_INIT, 0, MQXCC_OK, 0, 0},
        {initiator, MQXR_INIT_SEC, 0, MQXCC_SEND_AND_REQUEST_SEC_MSG, MQXR2_USE_EXIT_BUFFER, 63},
        {responder, MQXR_SEC_MSG, 63, MQXCC_SEND_SEC_MSG, MQXR2_USE_EXIT_BUFFER, 63},
        {initiator, MQXR_SEC_MSG, 63, MQXCC_OK, 0, 0},
    };
    if (client) {
      expected.push_back({MQCHT_CLNTCONN, MQXR_SEC_PARMS, 0, MQXCC_OK, 0, 0});
      expected.push_back({MQCHT_SVRCONN, MQXR_SEC_PARMS, 0, MQXCC_OK, 0, 0});
    }
    ASSERT_EQ(dialog.steps.size(), expected.size()) << dialog.Describe();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const agent::DialogStep& step = dialog.steps[i];
      EXPECT_EQ(step.end, expected[i].end) << dialog.Describe();
      EXPECT_EQ(step.reason, expected[i].reason);
      EXPECT_EQ(step.bytesIn, expected[i].bytesIn);
      EXPECT_EQ(step.response, expected[i].response);
      if (step.response != MQXCC_OK) {
        EXPECT_EQ(step.response2, expected[i].response2);
      }
      EXPECT_EQ(step.bytesOut, expected[i].bytesOut);
    }
    // Each end's line of today for the partner's message, then 870 at the initiator, 871 at the
    // responder.
    EXPECT_TRUE(Logged("QM2", "ZOL9420I", "Sending channel exit passed security check successfully\n"));
    EXPECT_TRUE(Logged("QM1", "ZOL9421I", "Receiving channel exit passed security check successfully\n"));
    EXPECT_TRUE(LoggedAt(initiating, "ZOL9870I",
                         "profile 2 handshake passed as initiator; segments are sealed in both directions\n"));
    EXPECT_TRUE(LoggedAt(responding, "ZOL9871I",
                         "profile 2 handshake answered as responder; the partner is proved by its first sealed "
                         "segment\n"));
    EXPECT_FALSE(LoggedAt(initiating, "ZOL9871I",
                          "profile 2 handshake answered as responder; the partner is proved by its first sealed "
                          "segment\n"));
    EXPECT_FALSE(LoggedAt(responding, "ZOL9870I",
                          "profile 2 handshake passed as initiator; segments are sealed in both directions\n"));

    for (agent::ExitInstance* exit : {qm1->send.get(), qm1->receive.get(), qm2->send.get(), qm2->receive.get()}) {
      ASSERT_EQ(exit->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    }
    // Both send exits leave room for the seal, whichever way their end's messages go.
    EXPECT_EQ(qm1->send->parms().ExitSpace, MQLONG{25});
    EXPECT_EQ(qm2->send->parms().ExitSpace, MQLONG{25});
    // Messages of every size from the sending end, each confirmed back; every segment on the wire
    // is sealed, numbered from 0 in its direction, and arrives as it left.
    std::vector<std::vector<std::uint8_t>> messages;
    unsigned seed = 1;
    for (const std::size_t length : {0u, 1u, 7u, 8u, 291u, 292u, 5000u, 70000u}) {
      messages.push_back(RandomBytes(length, seed++));
    }
    std::vector<std::vector<std::uint8_t>> wire;
    const agent::TransferResult transfer =
        agent::CarryMessages(first.Exits(), second.Exits(), messages,
                             [&](std::size_t, std::vector<std::uint8_t>& segment) { wire.push_back(segment); });
    ASSERT_TRUE(transfer.ok) << transfer.error;
    EXPECT_EQ(transfer.delivered, messages);
    EXPECT_EQ(transfer.controlFlows, messages.size());
    EXPECT_EQ(transfer.controlAltered, messages.size()) << "every control flow leaves sealed";
    std::vector<std::vector<std::uint8_t>> plain;
    for (const auto& message : messages) {
      for (auto& segment : agent::SplitIntoSegments(message, agent::PayloadPerSegment(*qm1->send))) {
        plain.push_back(std::move(segment));
      }
    }
    ASSERT_EQ(wire.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
      SCOPED_TRACE("segment " + std::to_string(i) + " of " + std::to_string(plain[i].size()) + " bytes");
      ExpectSealedForm(plain[i], wire[i], i);
    }
    EXPECT_EQ(transfer.largestSegment, std::size_t{32 * 1024});

    // Control flows of any length go back sealed too, numbered on from the confirmations, and
    // open byte for byte; so do further message segments.
    for (const std::size_t length : {0u, 1000u}) {
      SCOPED_TRACE("control flow of " + std::to_string(length) + " bytes");
      const std::vector<std::uint8_t> flow = agent::ControlFlow(RandomBytes(length, 99));
      const agent::SentSegment back = agent::SendSegment(*qm2->send, flow);
      ASSERT_EQ(back.fault, agent::SegmentFault::kNone);
      ExpectSealedForm(flow, back.wire, messages.size() + (length == 0 ? 0 : 1));
      const agent::ArrivedSegment returned = agent::ReceiveSegment(*qm1->receive, back.wire);
      ASSERT_EQ(returned.fault, agent::SegmentFault::kNone);
      EXPECT_EQ(returned.segment, flow);
    }

    // The partner's first sealed segment opened at both receive exits.
    EXPECT_TRUE(LoggedAt(*qm1, "ZOL9872I", "profile 2: the partner's first sealed segment opened\n"));
    EXPECT_TRUE(LoggedAt(*qm2, "ZOL9872I", "profile 2: the partner's first sealed segment opened\n"));

    for (const Profile2End* end : {qm1.get(), qm2.get()}) {
      for (agent::ExitInstance* exit : {end->security.get(), end->send.get(), end->receive.get()}) {
        exit->Call(MQXR_TERM);
        EXPECT_EQ(exit->exitBuffer(), nullptr);
        EXPECT_EQ(exit->exitBufferLength(), 0);
      }
    }
  }
  // 872 once per receive exit instance: once per channel at each end. A channel that runs as it
  // should writes no error line at either end.
  for (const char* queueManager : {"QM1", "QM2"}) {
    const auto lines = LogOf(queueManager);
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("ZOL9872I"); }),
        2)
        << queueManager;
    for (const std::string& line : lines) EXPECT_NE(line.substr(7, 1), "E") << queueManager << ": " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Profile2Pairs, EveryChannelPair(), PairLabel);

}  // namespace
}  // namespace karvelin::test
