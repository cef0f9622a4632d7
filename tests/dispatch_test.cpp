// Dispatch by exit type: the line each type logs, what reaches the handlers and what is left alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "exit/channel_exit.h"
#include "mq/exit_buffer.h"
#include "base/exit_state.h"
#include "support/exit_fixture.h"

namespace karvelin::test {
namespace {

struct DispatchCase {
  const char* label;
  MQLONG exitId;
  const char* identifier;  // null: no line
  const char* text;
  bool reachesHandler;  // the handler releases the exit buffer it finds in the slot
};

void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.label; }

class DispatchTest : public ExitFixture, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, LogsItsLineAndReachesItsHandler) {
  const DispatchCase& c = GetParam();
  MQCD definition = agent::MakeChannelDefinition(SenderSettings());
  const MQCD original = definition;

  // Sentinels in every field the exit may write, to see which ones it touched.
  MQCXP parms{};
  std::memcpy(parms.StrucId, MQCXP_STRUC_ID, sizeof parms.StrucId);
  parms.Version = MQCXP_VERSION_9;
  parms.ExitId = c.exitId;
  parms.ExitReason = MQXR_XMIT;
  parms.ExitResponse = 12345;
  parms.ExitResponse2 = 23456;
  parms.Feedback = 34567;
  const MQCXP before = parms;
  MQLONG dataLength = 3;
  MQLONG agentBufferLength = 8;
  unsigned char agentBuffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  MQLONG exitBufferLength = 77;
  MQPTR exitBuffer = AllocateExitBuffer(77);
  ASSERT_NE(exitBuffer, nullptr);
  void* const heldBuffer = exitBuffer;

  ChannelExit(&parms, &definition, &dataLength, &agentBufferLength, agentBuffer, &exitBufferLength, &exitBuffer);

  std::vector<std::string> expected;
  if (c.identifier != nullptr) {
    expected = {Line("ZOL9400I", "QM1", "*********** ChannelExit started ***********\n"),
                Line(c.identifier, "QM1", c.text)};
  }
  EXPECT_EQ(LogLines(QueueManagerLog("QM1")), expected);
  EXPECT_FALSE(std::filesystem::exists(DefaultLog()));

  if (c.reachesHandler) {
    EXPECT_EQ(exitBuffer, nullptr);
    EXPECT_EQ(exitBufferLength, 0);
  } else {
    // Nothing reached a handler: every field is as the host passed it.
    EXPECT_EQ(std::memcmp(&parms, &before, sizeof parms), 0);
    EXPECT_EQ(exitBuffer, heldBuffer);
    EXPECT_EQ(exitBufferLength, 77);
    EXPECT_EQ(dataLength, 3);
    FreeExitBuffer(&exitBuffer, &exitBufferLength);
  }
  EXPECT_EQ(std::memcmp(&definition, &original, sizeof definition), 0);
  EXPECT_EQ(agentBufferLength, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DispatchTest,
    ::testing::Values(
        DispatchCase{"SecurityExit", MQXT_CHANNEL_SEC_EXIT, "ZOL9400I", ">>>>> Security exit started\n", true},
        DispatchCase{"MessageExit", MQXT_CHANNEL_MSG_EXIT, "ZOL9001E", "Channel message exit will not be handled here\n",
                     false},
        DispatchCase{"SendExit", MQXT_CHANNEL_SEND_EXIT, "ZOL9410I", ">>>>> Send message exit started\n", true},
        DispatchCase{"ReceiveExit", MQXT_CHANNEL_RCV_EXIT, "ZOL9420I", ">>>>> Receive message exit started\n", true},
        DispatchCase{"MessageRetryExit", MQXT_CHANNEL_MSG_RETRY_EXIT, nullptr, nullptr, false},
        DispatchCase{"AutoDefinitionExit", MQXT_CHANNEL_AUTO_DEF_EXIT, nullptr, nullptr, false},
        DispatchCase{"Zero", 0, nullptr, nullptr, false},
        DispatchCase{"Negative", -1, nullptr, nullptr, false}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.label); });

TEST_F(ExitFixture, EveryCallOfAnExitLogsItsLine) {
  const MQCD definition = agent::MakeChannelDefinition(SenderSettings());
  for (MQLONG reason : {MQXR_INIT, MQXR_XMIT, MQXR_TERM}) {
    Call(MQXT_CHANNEL_SEND_EXIT, reason, definition);
  }
  const auto lines = LogLines(QueueManagerLog("QM1"));
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], Line("ZOL9410I", "QM1", ">>>>> Send message exit started\n"));
  }
}

TEST_F(ExitFixture, MissingParameterBlockOrDefinitionIsIgnored) {
  MQCXP parms{};
  parms.ExitId = MQXT_CHANNEL_SEC_EXIT;
  MQCD definition = agent::MakeChannelDefinition(SenderSettings());
  MQLONG length = 0;
  MQPTR buffer = nullptr;
  ChannelExit(nullptr, &definition, &length, &length, nullptr, &length, &buffer);
  ChannelExit(&parms, nullptr, &length, &length, nullptr, &length, &buffer);
  EXPECT_TRUE(GetExitState().firstCall);
  EXPECT_TRUE(std::filesystem::is_empty(LogFolder()));
}

TEST(FreeExitBufferTest, ReleasesOnlyWhatTheSlotHolds) {
  MQPTR buffer = AllocateExitBuffer(1024);
  ASSERT_NE(buffer, nullptr);
  MQLONG length = 1024;
  FreeExitBuffer(&buffer, &length);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(length, 0);

  // An empty slot leaves the length alone; a missing slot is ignored.
  length = 5;
  FreeExitBuffer(&buffer, &length);
  EXPECT_EQ(length, 5);
  FreeExitBuffer(nullptr, &length);
  EXPECT_EQ(length, 5);

  buffer = AllocateExitBuffer(16);
  FreeExitBuffer(&buffer, nullptr);
  EXPECT_EQ(buffer, nullptr);
}

}  // namespace
}  // namespace karvelin::test
