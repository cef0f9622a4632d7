// Dispatch by exit type: the line each type logs, what reaches the handlers and what is left alone.
#include <gtest/gtest.h>

#include <cstring>

#include "base/exit_state.h"
#include "exit/first_call.h"
#include "mq/exit_buffer.h"
#include "support/exit_fixture.h"

namespace karvelin::test {
namespace {

struct DispatchCase {
  const char* label;
  MQLONG exitId;
  LogEntry line{};              // the line after the banner; none when its identifier is null
  bool reachesHandler = false;  // the handler releases the exit buffer it finds in the slot
};

void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.label; }

class DispatchTest : public ExitFixture, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, LogsItsLineAndReachesItsHandler) {
  const DispatchCase& c = GetParam();
  DirectCall call(c.exitId, MQXR_XMIT, ChannelDefinition());
  const MQCD original = call.definition;

  // Sentinels in every field the exit may write, to see which ones it touched.
  call.parms.ExitResponse = 12345;
  call.parms.ExitResponse2 = 23456;
  call.parms.Feedback = 34567;
  const MQCXP before = call.parms;
  call.agentBuffer = {1, 2, 3, 4, 5, 6, 7, 8};
  call.dataLength = 3;
  call.agentBufferLength = 8;
  call.HoldExitBuffer(77);
  ASSERT_NE(call.exitBuffer, nullptr);
  void* const heldBuffer = call.exitBuffer;

  call.Run();

  std::vector<std::string> expected;
  if (c.line.identifier != nullptr)
    expected = {BannerLine("QM1"), VersionLine("QM1"), Line(c.line.identifier, "QM1", c.line.text)};
  EXPECT_EQ(LogOf("QM1"), expected);
  EXPECT_FALSE(std::filesystem::exists(DefaultLog()));

  if (c.reachesHandler) {
    EXPECT_EQ(call.exitBuffer, nullptr);
    EXPECT_EQ(call.exitBufferLength, 0);
  } else {
    // Nothing reached a handler: every field is as the host passed it.
    EXPECT_EQ(std::memcmp(&call.parms, &before, sizeof call.parms), 0);
    EXPECT_EQ(call.exitBuffer, heldBuffer);
    EXPECT_EQ(call.exitBufferLength, 77);
    EXPECT_EQ(call.dataLength, 3);
  }
  EXPECT_EQ(std::memcmp(&call.definition, &original, sizeof original), 0);
  EXPECT_EQ(call.agentBufferLength, 8);
  // The channel ends: an instance that keeps a record lets go of it.
  if (c.reachesHandler) {
    call.parms.ExitReason = MQXR_TERM;
    call.Run();
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchTest,
    ::testing::Values(
        DispatchCase{.label = "SecurityExit", .exitId = MQXT_CHANNEL_SEC_EXIT,
                     .line = {"ZOL9400I", ">>>>> Security exit started\n"}, .reachesHandler = true},
        DispatchCase{.label = "MessageExit", .exitId = MQXT_CHANNEL_MSG_EXIT,
                     .line = {"ZOL9001E", "Channel message exit will not be handled here\n"}, .reachesHandler = false},
        DispatchCase{.label = "SendExit", .exitId = MQXT_CHANNEL_SEND_EXIT,
                     .line = {"ZOL9410I", ">>>>> Send message exit started\n"}, .reachesHandler = true},
        DispatchCase{.label = "ReceiveExit", .exitId = MQXT_CHANNEL_RCV_EXIT,
                     .line = {"ZOL9420I", ">>>>> Receive message exit started\n"}, .reachesHandler = true},
        DispatchCase{.label = "MessageRetryExit", .exitId = MQXT_CHANNEL_MSG_RETRY_EXIT},
        DispatchCase{.label = "AutoDefinitionExit", .exitId = MQXT_CHANNEL_AUTO_DEF_EXIT},
        DispatchCase{.label = "Zero", .exitId = 0},
        DispatchCase{.label = "Negative", .exitId = -1}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.label); });
// clang-format on

// The line of every call of the send and receive exits: written on a profile-1 channel, left out
// on one whose SCYDATA has QUIET, written again under the debug switch. The end's line of what the
// exit carried is written either way.
TEST_F(ExitFixture, EveryCallOfAnExitLogsItsLineUnlessTheChannelIsQuiet) {
  struct Case {
    const char* label;
    MQLONG exitId;
    const char* securityData;
    bool debug;
    bool callLines;
  };
  const Case cases[] = {
      {"SendExit", MQXT_CHANNEL_SEND_EXIT, "", false, true},
      {"ReceiveExit", MQXT_CHANNEL_RCV_EXIT, "", false, true},
      {"QuietSendExit", MQXT_CHANNEL_SEND_EXIT, "QUIET", false, false},
      {"QuietReceiveExit", MQXT_CHANNEL_RCV_EXIT, "QUIET", false, false},
      {"QuietAmongWords", MQXT_CHANNEL_SEND_EXIT, "X QUIET Y", false, false},
      {"QuietLowercase", MQXT_CHANNEL_RCV_EXIT, "quiet", false, true},
      {"QuietSendExitUnderDebug", MQXT_CHANNEL_SEND_EXIT, "QUIET", true, true},
      {"QuietReceiveExitUnderDebug", MQXT_CHANNEL_RCV_EXIT, "QUIET", true, true},
  };
  ASSERT_TRUE(EnsureExitState(ChannelDefinition()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GetExitState().debug = c.debug;
    const std::size_t before = WithoutBanner(LogOf("QM1")).size();
    // One instance across its calls, as the agent keeps it.
    DirectCall call(c.exitId, MQXR_INIT, ChannelDefinition(MQCHT_SENDER, c.securityData));
    for (MQLONG reason : {MQXR_INIT, MQXR_XMIT, MQXR_TERM}) {
      call.parms.ExitReason = reason;
      call.Run();
    }
    const bool send = c.exitId == MQXT_CHANNEL_SEND_EXIT;
    const std::string callLine = send ? Line("ZOL9410I", "QM1", ">>>>> Send message exit started\n")
                                      : Line("ZOL9420I", "QM1", ">>>>> Receive message exit started\n");
    const std::string endLine =
        send ? Line("ZOL9803I", "QM1",
                    "Channel TO.QM2 of type MQCHT_SENDER with partner queue manager (not given): send exit "
                    "ends after 0 segments sealed, 1 passed unsealed, 0 bytes\n")
             : Line("ZOL9804I", "QM1",
                    "Channel TO.QM2 of type MQCHT_SENDER with partner queue manager (not given): receive exit "
                    "ends after 0 segments opened, 1 passed unsealed, 0 bytes\n");
    std::vector<std::string> lines = LinesAfter(WithoutBanner(LogOf("QM1")), before);
    // Under the trace its own lines come in between: the lines compared are the others.
    if (c.debug) std::erase_if(lines, [](const std::string& line) { return line.size() > 7 && line[7] == 'D'; });
    const std::vector<std::string> expected = c.callLines
                                                  ? std::vector<std::string>{callLine, callLine, callLine, endLine}
                                                  : std::vector<std::string>{endLine};
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(ExitFixture, MissingParameterBlockOrDefinitionIsIgnored) {
  DirectCall call;
  call.parms.ExitId = MQXT_CHANNEL_SEC_EXIT;
  call.definition = ChannelDefinition();
  call.pass.parms = false;
  call.Run();
  call.pass = {.definition = false};
  call.Run();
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
