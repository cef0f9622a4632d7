// Messages between two queue managers through the test host: the security exchange first, then
// every message as transmission segments through QM1's send exit and QM2's receive exit, each
// confirmed by a control flow back through QM2's send exit and QM1's receive exit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <span>

#include "segment/segment.h"
#include "support/channel_fixture.h"

namespace karvelin::test {
namespace {

class Transfer : public TwoQueueManagers {
 protected:
  void StartChannel(bool authenticate = true) {
    sending_ = MakeEnd(1, MQCHT_SENDER);
    receiving_ = MakeEnd(2, MQCHT_RECEIVER);
    if (authenticate) {
      const auto dialog = agent::RunSecurityDialog(SendingEnd(), ReceivingEnd());
      ASSERT_TRUE(dialog.completed) << dialog.Describe();
    }
    for (agent::ExitInstance* exit :
         {sending_->send.get(), sending_->receive.get(), receiving_->send.get(), receiving_->receive.get()}) {
      ASSERT_EQ(exit->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    }
  }
  agent::ChannelEnd SendingEnd() const { return sending_->Exits(); }
  agent::ChannelEnd ReceivingEnd() const { return receiving_->Exits(); }
  agent::TransferResult Carry(const std::vector<std::vector<std::uint8_t>>& messages,
                              const agent::SegmentFilter& inTransit = {}) const {
    return agent::CarryMessages(SendingEnd(), ReceivingEnd(), messages, inTransit);
  }
  void EndChannel() {
    for (agent::ExitInstance* exit : {sending_->security.get(), receiving_->security.get(), sending_->send.get(),
                                      sending_->receive.get(), receiving_->send.get(), receiving_->receive.get()}) {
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
  std::unique_ptr<QueueManagerEnd> sending_, receiving_;
};

TEST_F(Transfer, MessagesOfEverySizeArriveWhole) {
  securityUserData_ = "";  // a long transfer writes no trace lines
  StartChannel();
  EXPECT_EQ(sending_->send->parms().ExitSpace, 295);
  std::vector<std::vector<std::uint8_t>> messages;
  unsigned seed = 1;
  for (std::size_t length : {0u, 1u, 291u, 292u, 1000u, 32 * 1024u - 303u, 32 * 1024u - 302u, 32 * 1024u, 100 * 1000u,
                             1024 * 1024u, 4 * 1024 * 1024u}) {
    messages.push_back(Message(length, seed++));
  }
  const agent::TransferResult result = Carry(messages);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.delivered, messages);
  EXPECT_EQ(result.controlFlows, messages.size());
  EXPECT_EQ(result.controlAltered, 0u);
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

#if !defined(_WIN32)
// The log folder goes away while a channel carries messages, and comes back: the lines of both
// ends go to the default log meanwhile (the folder's return alone does not bring them back: the
// file is not tried at every line), and the next channel start writes the log files again, each
// first with the line that counts what went elsewhere. Every line is whole. (Not on Windows, where
// a folder with an open file in it cannot be moved.)
TEST_F(Transfer, LogFolderThatGoesAndComesBackLosesNoLine) {
  if (!DefaultLogPathIsRelative()) GTEST_SKIP() << "needs a relative KARVELIN_DEFAULT_LOG_PATH";
  const auto defaultLog = dir_.path() / DefaultLogPath();
  std::filesystem::create_directories(defaultLog.parent_path());
  securityUserData_ = "";
  StartChannel();
  ASSERT_TRUE(Carry({Message(1000, 1), Message(100, 2)}).ok);
  const auto moved = dir_.path() / "logs-moved";
  std::filesystem::rename(logs_, moved);
  ASSERT_TRUE(Carry({Message(1000, 3), Message(100, 4)}).ok);
  std::filesystem::create_directories(logs_);
  ASSERT_TRUE(Carry({Message(1000, 5)}).ok);
  EndChannel();
  StartChannel();
  ASSERT_TRUE(Carry({Message(1000, 6)}).ok);
  EndChannel();

  const std::regex whole("^[0-9]{5,6} [0-9]{2}:[0-9]{2}:[0-9]{2} ZOL9[0-9]{3}[IED] [^ ]+ QM[12] KARVELIN [^\\n]*\\n$");
  for (const auto& file : {moved / "QM1.KARVELIN.LOG", moved / "QM2.KARVELIN.LOG", defaultLog,
                           logs_ / "QM1.KARVELIN.LOG", logs_ / "QM2.KARVELIN.LOG"}) {
    const std::vector<std::string> lines = ReadLines(file);
    EXPECT_FALSE(lines.empty()) << file;
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << file << ": " << line;
  }
  const std::vector<std::string> inDefault = WithoutTimestamps(ReadLines(defaultLog));
  for (const std::string queueManager : {"QM1", "QM2"}) {
    SCOPED_TRACE(queueManager);
    std::size_t elsewhere = 0;
    for (const std::string& line : inDefault) {
      if (line.find(" " + queueManager + " KARVELIN ") != std::string::npos) ++elsewhere;
    }
    const std::string count = std::to_string(elsewhere);
    const std::vector<std::string> log = LogOf(queueManager);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], Line("ZOL9840I", queueManager,
                           "Log file " + (logs_ / (queueManager + ".KARVELIN.LOG")).string() + " is written again; " +
                               count + " lines of this process went meanwhile to the default log " +
                               DefaultLogPath().string() + " (" + count + ")\n"));
    EXPECT_EQ(log[1].rfind("ZOL9800I ", 0), 0u) << log[1];
  }
}
#endif

TEST_F(Transfer, UnauthenticatedChannelClosesAtTheFirstProtectedSegment) {
  // The security exits never ran, so no keys were loaded.
  StartChannel(false);
  const agent::TransferResult result = Carry({Message(100, 1), Message(291, 2), Message(292, 3)});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.delivered.size(), 2u);
  EXPECT_EQ(result.error, "the send exit closed the channel at segment 2");
  EXPECT_TRUE(Logged("QM1", "ZOL9068E", "Sealing the transmission segment failed. Error code: 0x0409\n"));
  EndChannel();
}

TEST_F(Transfer, ForgedSegmentClosesTheChannelAtTheReceiver) {
  StartChannel();
  const agent::TransferResult result =
      Carry({Message(5000, 1), Message(5000, 2)}, [](std::size_t index, std::vector<std::uint8_t>& segment) {
        if (index == 1) segment[400] ^= 0x20;
      });
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.delivered.size(), 1u);
  EXPECT_EQ(result.error, "the receive exit closed the channel at segment 1");
  EXPECT_TRUE(Logged("QM2", "ZOL9069E", "Opening the transmission segment failed. Error code: 0x040B\n"));
  EndChannel();
}

// A man in the middle who lets the security exchange pass and then replaces each sealed segment
// by a plain one of his own (here carrying the bytes sent, so that what is delivered can be
// compared), or flips byte 8 of a sealed one. The receiving end refuses both; with ALLOWUNSEALED
// in its RCVDATA it delivers the plain ones and tells it once, and still refuses the damaged seal.
struct ManInTheMiddle {
  const char* label;
  bool dropSeal;  // else flip byte 8
  std::string receiveUserData;
  bool delivered;
};

void PrintTo(const ManInTheMiddle& row, std::ostream* out) { *out << row.label; }

class ManInTheMiddleRows : public Transfer, public ::testing::WithParamInterface<ManInTheMiddle> {};

TEST_P(ManInTheMiddleRows, UnsealedSegmentsAreRefusedUnlessAllowed) {
  const ManInTheMiddle& row = GetParam();
  securityUserData_ = "";
  receiveUserData_ = row.receiveUserData;
  StartChannel();
  const std::vector<std::vector<std::uint8_t>> messages = {Message(1000, 1), Message(200, 2), Message(5000, 3)};
  const agent::TransferResult result = Carry(messages, [&](std::size_t index, std::vector<std::uint8_t>& segment) {
    if (!IsSealedSegment(segment.data(), static_cast<MQLONG>(segment.size()))) return;
    if (!row.dropSeal) {
      segment[8] ^= 1;
      return;
    }
    // The agent's 8 bytes of the sealed segment are the plain segment's, its length included.
    segment.resize(agent::kSegmentHeaderSize);
    segment.insert(segment.end(), messages[index].begin(), messages[index].end());
  });
  const auto unsealedPassed = [&](std::size_t length) {
    return Logged("QM2", "ZOL9806E",
                  "Channel TO.QM2 of type MQCHT_RECEIVER with partner queue manager QM1: a segment of " +
                      std::to_string(length) +
                      " bytes arrived unsealed and was passed on; check the partner's SENDEXIT\n");
  };
  if (row.delivered) {
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.delivered, messages);
    EXPECT_EQ(result.segmentsOpened, 0u);
    EXPECT_TRUE(unsealedPassed(1008));
    EXPECT_FALSE(unsealedPassed(5008));  // told once
  } else {
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.delivered.empty());
    EXPECT_EQ(result.error, "the receive exit closed the channel at segment 0");
    const std::size_t arrived = row.dropSeal ? 1008 : 1008 + 295;
    EXPECT_TRUE(Logged("QM2", "ZOL9820E",
                       "Channel TO.QM2 of type MQCHT_RECEIVER with partner queue manager QM1: a segment of " +
                           std::to_string(arrived) +
                           " bytes arrived without a valid seal and was refused; the channel is closed\n"));
    EXPECT_TRUE(Logged("QM2", "ZOL9069E", "Opening the transmission segment failed. Error code: 0x0A01\n"));
    EXPECT_FALSE(unsealedPassed(arrived));
  }
  EndChannel();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ManInTheMiddleRows,
    ::testing::Values(
        ManInTheMiddle{.label = "SealDropped", .dropSeal = true, .receiveUserData = "", .delivered = false},
        ManInTheMiddle{.label = "ByteEightFlipped", .dropSeal = false, .receiveUserData = "", .delivered = false},
        ManInTheMiddle{.label = "SealDroppedWhereAllowed", .dropSeal = true, .receiveUserData = "ALLOWUNSEALED",
                       .delivered = true},
        ManInTheMiddle{.label = "ByteEightFlippedWhereAllowed", .dropSeal = false, .receiveUserData = "ALLOWUNSEALED",
                       .delivered = false}),
    [](const ::testing::TestParamInfo<ManInTheMiddle>& info) { return std::string(info.param.label); });
// clang-format on

TEST_F(Transfer, SendExitThatIgnoresExitSpaceEndsTheChannel) {
  StartChannel();
  // An agent that does not honour ExitSpace hands over full-size segments, which grow past the limit.
  sending_->send->parms().ExitSpace = 0;
  const agent::TransferResult result = Carry({Message(64 * 1024, 1)});
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("over MaxSegmentLength"), std::string::npos) << result.error;
  EndChannel();
}

// Send and receive exits of the test's own: each MQXR_XMIT goes to the test's function for the
// exit's type and channel type, if it has one; without one the exit answers nothing, so a segment
// passes as it came.
struct FlowCall {
  MQCXP& parms;
  std::span<std::uint8_t> agentBuffer;
  MQLONG& dataLength;
  MQPTR& exitBuffer;
};
using FlowScript = std::function<void(const FlowCall&)>;
std::map<std::pair<MQLONG, MQLONG>, FlowScript> flowScripts;  // by channel type and exit type

void MQENTRY FlowExit(PMQCXP parms, PMQCD definition, PMQLONG dataLength, PMQLONG agentBufferLength,
                      PMQVOID agentBuffer, PMQLONG exitBufferLength, PMQPTR exitBufferAddr) {
  (void)exitBufferLength;
  const auto script = flowScripts.find({definition->ChannelType, parms->ExitId});
  if (parms->ExitReason != MQXR_XMIT || script == flowScripts.end() || !script->second) return;
  script->second(FlowCall{*parms,
                          {static_cast<std::uint8_t*>(agentBuffer), static_cast<std::size_t>(*agentBufferLength)},
                          *dataLength,
                          *exitBufferAddr});
}

// Hands the flow on from a buffer of the exit's own, with every byte after the agent's 8 flipped.
FlowScript FlipIntoOwnBuffer() {
  auto buffer = std::make_shared<std::vector<std::uint8_t>>();
  return [buffer](const FlowCall& call) {
    buffer->assign(call.agentBuffer.begin(), call.agentBuffer.begin() + call.dataLength);
    for (std::size_t i = 8; i < buffer->size(); ++i) (*buffer)[i] ^= 0x5A;
    call.exitBuffer = buffer->data();
    call.parms.ExitResponse = MQXCC_OK;
    call.parms.ExitResponse2 = MQXR2_USE_EXIT_BUFFER;
  };
}

FlowScript Answer(MQLONG response) {
  return [response](const FlowCall& call) { call.parms.ExitResponse = response; };
}

struct ControlFlowRow {
  const char* label;
  FlowScript receivingEndSend;   // the receiving end's send exit, which sends the control flows
  FlowScript sendingEndReceive;  // the sending end's receive exit, which takes them
  const char* error;             // empty: every message arrives and is confirmed
  std::size_t delivered;
  std::size_t altered;
};

void PrintTo(const ControlFlowRow& row, std::ostream* out) { *out << row.label; }

class ControlFlows : public ::testing::TestWithParam<ControlFlowRow> {
 protected:
  void TearDown() override { flowScripts.clear(); }
};

TEST_P(ControlFlows, GoThroughTheOtherExitsOfBothEnds) {
  const ControlFlowRow& row = GetParam();
  flowScripts[{MQCHT_RECEIVER, MQXT_CHANNEL_SEND_EXIT}] = row.receivingEndSend;
  flowScripts[{MQCHT_SENDER, MQXT_CHANNEL_RCV_EXIT}] = row.sendingEndReceive;
  MQCD sender = agent::MakeChannelDefinition(agent::ChannelOfType(MQCHT_SENDER, "TO.QM2", "QM1"));
  MQCD receiver = agent::MakeChannelDefinition(agent::ChannelOfType(MQCHT_RECEIVER, "TO.QM2", "QM2"));
  agent::ExitInstance send(&FlowExit, MQXT_CHANNEL_SEND_EXIT, &sender);
  agent::ExitInstance senderReceive(&FlowExit, MQXT_CHANNEL_RCV_EXIT, &sender);
  agent::ExitInstance receiverSend(&FlowExit, MQXT_CHANNEL_SEND_EXIT, &receiver);
  agent::ExitInstance receive(&FlowExit, MQXT_CHANNEL_RCV_EXIT, &receiver);
  const std::vector<std::vector<std::uint8_t>> messages = {std::vector<std::uint8_t>(10, 1),
                                                           std::vector<std::uint8_t>(100, 2)};
  const agent::TransferResult result =
      agent::CarryMessages({.channelType = MQCHT_RECEIVER, .send = &receiverSend, .receive = &receive},
                           {.channelType = MQCHT_SENDER, .send = &send, .receive = &senderReceive}, messages);
  EXPECT_EQ(result.ok, std::string(row.error).empty());
  EXPECT_EQ(result.error, row.error);
  EXPECT_EQ(result.delivered.size(), row.delivered);
  EXPECT_EQ(result.controlAltered, row.altered);
  EXPECT_EQ(result.controlFlows, result.ok ? messages.size() : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlFlows,
    ::testing::Values(ControlFlowRow{"PassedAsTheyCame", nullptr, nullptr, "", 2, 0},
                      ControlFlowRow{"TakenFromTheExitsOwnBuffers", FlipIntoOwnBuffer(), FlipIntoOwnBuffer(), "", 2, 2},
                      ControlFlowRow{"ChangedOnTheWay", FlipIntoOwnBuffer(), nullptr, "control flow 0 arrived damaged",
                                     1, 0},
                      ControlFlowRow{"ClosedByTheReceivingEndsSendExit", Answer(MQXCC_CLOSE_CHANNEL), nullptr,
                                     "the receiving end's send exit closed the channel at control flow 0", 1, 0},
                      ControlFlowRow{"ClosedByTheSendingEndsReceiveExit", nullptr, Answer(MQXCC_CLOSE_CHANNEL),
                                     "the sending end's receive exit closed the channel at control flow 0", 1, 0}),
    [](const ::testing::TestParamInfo<ControlFlowRow>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace karvelin::test
