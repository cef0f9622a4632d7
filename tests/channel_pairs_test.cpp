// Every pair of channel types MQ runs, between two queue managers through the test host as MQ's
// channel agents would drive them: the security exchange in MQ's order, then messages from the
// sending end with control flows back. QM1 holds the sending end, QM2 the receiving end; the host
// is given the two ends in either order, as their channel types alone decide their parts. The
// pairs are those of support/channel_pairs.h, which the library's own pair table is held to last.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "handshake/profile2_handshake.h"
#include "segment/segment.h"
#include "support/channel_fixture.h"
#include "support/channel_pairs.h"

namespace karvelin::test {
namespace {

// The type line each end's exits log, as MQ names the type.
std::string TypeLine(MQLONG type) { return "Channel type = " + ChannelTypeName(type) + "\n"; }

// Whether a line of the log says `text`, whatever its identifier.
bool LogsText(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(" " + text); });
}

std::vector<std::uint8_t> Message(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(length);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

class ChannelPairs : public TwoQueueManagers, public ::testing::WithParamInterface<ExpectedPair> {};

TEST_P(ChannelPairs, AuthenticateAndCarryMessagesBothWays) {
  const ExpectedPair& row = GetParam();
  const MQLONG challenger = row.askedToStart;
  const MQLONG answerer = AskedSecond(row);
  const bool client = row.clientConnection;

  for (const bool sendingFirst : {true, false}) {
    SCOPED_TRACE(sendingFirst ? "sending end given first" : "receiving end given first");
    const auto qm1 = MakeEnd(1, row.sending);
    const auto qm2 = MakeEnd(2, row.receiving);
    const agent::ChannelEnd first = sendingFirst ? qm1->Exits() : qm2->Exits();
    const agent::ChannelEnd second = sendingFirst ? qm2->Exits() : qm1->Exits();

    // Both exits get MQXR_INIT; the end asked first challenges (306 bytes, a reply asked for), the
    // other end answers, the challenger checks and accepts; a client connection's exits then get
    // MQXR_SEC_PARMS, the CLNTCONN's first.
    const agent::DialogResult dialog = agent::RunSecurityDialog(first, second);
    ASSERT_TRUE(dialog.completed) << dialog.Describe();
    std::vector<agent::DialogStep> expected = {
        {challenger, MQXR_INIT, 0, MQXCC_OK, 0, 0},
        {answerer, MQXR_INIT, 0, MQXCC_OK, 0, 0},
        {challenger, MQXR_INIT_SEC, 0, MQXCC_SEND_AND_REQUEST_SEC_MSG, MQXR2_USE_EXIT_BUFFER, 306},
        {answerer, MQXR_SEC_MSG, 306, MQXCC_SEND_SEC_MSG, MQXR2_USE_EXIT_BUFFER, 306},
        {challenger, MQXR_SEC_MSG, 306, MQXCC_OK, 0, 0},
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
    // Each end's lines name its partner by the partner's side, whichever end challenged.
    EXPECT_TRUE(Logged("QM2", "ZOL9420I", "Sending channel exit passed security check successfully\n"));
    EXPECT_TRUE(Logged("QM1", "ZOL9421I", "Receiving channel exit passed security check successfully\n"));

    for (agent::ExitInstance* exit : {qm1->send.get(), qm1->receive.get(), qm2->send.get(), qm2->receive.get()}) {
      ASSERT_EQ(exit->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    }
    // Segments of 300 bytes or more leave the sending end sealed and arrive restored; shorter
    // ones, and the receiving end's control flows back, pass as they are.
    std::vector<std::vector<std::uint8_t>> messages;
    unsigned seed = 1;
    for (const std::size_t length : {0u, 1u, 291u, 292u, 5000u, 70000u}) messages.push_back(Message(length, seed++));
    std::vector<std::vector<std::uint8_t>> wire;
    const agent::TransferResult transfer = agent::CarryMessages(
        first, second, messages, [&](std::size_t, std::vector<std::uint8_t>& segment) { wire.push_back(segment); });
    ASSERT_TRUE(transfer.ok) << transfer.error;
    EXPECT_EQ(transfer.delivered, messages);
    EXPECT_EQ(transfer.controlFlows, messages.size());
    EXPECT_EQ(transfer.controlAltered, 0u);
    std::vector<std::vector<std::uint8_t>> plain;
    for (const auto& message : messages) {
      for (auto& segment : agent::SplitIntoSegments(message, agent::PayloadPerSegment(*qm1->send))) {
        plain.push_back(std::move(segment));
      }
    }
    ASSERT_EQ(wire.size(), plain.size());
    std::size_t sealed = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      SCOPED_TRACE("segment " + std::to_string(i) + " of " + std::to_string(plain[i].size()) + " bytes");
      if (plain[i].size() >= kMinProtectedSegment) {
        ++sealed;
        EXPECT_TRUE(IsSealedSegment(wire[i].data(), static_cast<MQLONG>(wire[i].size())));
        EXPECT_NE(std::vector<std::uint8_t>(wire[i].begin() + 8, wire[i].end()),
                  std::vector<std::uint8_t>(plain[i].begin() + 8, plain[i].end()));
      } else {
        EXPECT_EQ(wire[i], plain[i]);
      }
    }
    EXPECT_EQ(transfer.segmentsSealed, sealed);
    EXPECT_EQ(transfer.segmentsOpened, sealed);

    // A long control flow passes both ways' other exits unchanged too.
    const std::vector<std::uint8_t> reply = agent::ControlFlow(Message(1000, 99));
    const agent::SentSegment back = agent::SendSegment(*qm2->send, reply);
    EXPECT_EQ(back.fault, agent::SegmentFault::kNone);
    EXPECT_FALSE(back.sealed);
    EXPECT_EQ(back.wire, reply);
    const agent::ArrivedSegment returned = agent::ReceiveSegment(*qm1->receive, back.wire);
    EXPECT_EQ(returned.fault, agent::SegmentFault::kNone);
    EXPECT_FALSE(returned.opened);
    EXPECT_EQ(returned.segment, reply);

    // At the end of the channel every exit releases what it holds.
    for (const QueueManagerEnd* end : {qm1.get(), qm2.get()}) {
      for (agent::ExitInstance* exit : {end->security.get(), end->send.get(), end->receive.get()}) {
        exit->Call(MQXR_TERM);
        EXPECT_EQ(exit->exitBuffer(), nullptr);
        EXPECT_EQ(exit->exitBufferLength(), 0);
      }
    }
  }
  // Each end's exits know its type, and each end's log tells the channel's start and end with the
  // partner MQ gives, the exchange's outcome and what the message exits carried.
  for (const auto& [queueManager, type, partner] :
       {std::tuple{"QM1", row.sending, "QM2"}, std::tuple{"QM2", row.receiving, "QM1"}}) {
    const auto lines = LogOf(queueManager);
    EXPECT_TRUE(LogsText(lines, TypeLine(type))) << queueManager << ::testing::PrintToString(lines);
    const std::string typeLine = TypeLine(type);
    const std::string channel = "Channel TO.QM2 of type " + typeLine.substr(sizeof "Channel type = " - 1,
                                                                            typeLine.size() - sizeof "Channel type = ");
    EXPECT_TRUE(LogsText(lines, channel + " starts with partner queue manager " + partner + "\n")) << queueManager;
    EXPECT_TRUE(
        LogsText(lines, channel + " with partner queue manager " + partner + " ends; security exchange passed\n"))
        << queueManager;
    EXPECT_FALSE(LogsText(lines, "Channel type = (unknown type)\n")) << queueManager;
    EXPECT_FALSE(LogsText(lines, "Channel type = (unknown type )\n")) << queueManager;
    // A channel that runs as it should writes no error line at either end, from start to end.
    for (const std::string& line : lines) EXPECT_NE(line.substr(7, 1), "E") << queueManager << ": " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ChannelPairs, EveryChannelPair(), PairLabel);

// The library's own table of which types make a channel, against MQ's pairs: every two types the
// table knows, in either order, and a type MQ does not have.
TEST(Profile2ChannelTypes, PairOnlyAsMqFormsChannels) {
  for (const ExpectedType& one : ExpectedChannelTypes()) {
    for (const ExpectedType& other : ExpectedChannelTypes()) {
      SCOPED_TRACE(std::string(one.constant) + " with " + other.constant);
      EXPECT_EQ(ChannelTypesPair(one.type, other.type), ExpectedPairOf(one.type, other.type) != nullptr);
    }
    EXPECT_FALSE(ChannelTypesPair(0, one.type)) << one.constant;
  }
}

}  // namespace
}  // namespace karvelin::test
