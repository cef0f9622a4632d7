// Malformed calls from the agent: each gets its outcome and nothing is read or written out of
// bounds (the sanitizer builds run this too).
#include <gtest/gtest.h>

#include <optional>

#include "support/exit_fixture.h"

namespace karvelin::test {
namespace {

struct BadCall {
  const char* label;
  MQLONG exitId;
  MQLONG reason;
  MQLONG channelType;
  std::optional<MQLONG> dataLength;  // nullopt: no DataLength parameter at all
  MQLONG bufferSize;                 // the agent buffer's real size (AgentBufferLength)
  bool agentBuffer = true;           // false: a null AgentBuffer
  bool exitBufferSlot = true;        // false: a null ExitBufferAddr
  MQLONG version = MQCXP_VERSION_9;
  MQLONG response;      // expected ExitResponse
  LogEntry lastLine{};  // expected last log line; none when its identifier is null
};

void PrintTo(const BadCall& c, std::ostream* out) { *out << c.label; }

constexpr MQLONG kHuge = 0x7FFFFFFF;

class BadCallTest : public ExitFixture, public ::testing::WithParamInterface<BadCall> {};

TEST_P(BadCallTest, GetsItsOutcome) {
  const BadCall& c = GetParam();
  DirectCall call(c.exitId, c.reason, ChannelDefinition(c.channelType));
  call.parms.Version = c.version;
  call.MarkUntouched();
  call.agentBuffer.assign(static_cast<std::size_t>(c.bufferSize), 0x41);
  call.dataLength = c.dataLength.value_or(0);
  call.agentBufferLength = c.bufferSize;
  call.pass.dataLength = c.dataLength.has_value();
  call.pass.agentBuffer = c.agentBuffer;
  call.pass.exitBufferSlot = c.exitBufferSlot;
  call.Run();
  EXPECT_EQ(call.parms.ExitResponse, c.response);
  EXPECT_EQ(call.exitBuffer, nullptr);
  if (c.dataLength) {
    EXPECT_EQ(call.dataLength, *c.dataLength);
  }
  if (c.lastLine.identifier != nullptr) {
    EXPECT_EQ(LastLineOf("QM1"), Line(c.lastLine.identifier, "QM1", c.lastLine.text));
  }
  if (c.exitId == MQXT_CHANNEL_SEND_EXIT && c.reason == MQXR_INIT) {
    EXPECT_EQ(call.parms.ExitSpace, c.version >= MQCXP_VERSION_5 ? 295 : kUntouched);
  }
  // The channel ends: a call with every parameter but the agent buffer.
  call.parms.ExitReason = MQXR_TERM;
  call.pass = {.agentBuffer = false};
  call.Run();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, BadCallTest,
    ::testing::Values(
        BadCall{.label = "SendNegativeLength", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                .channelType = MQCHT_SENDER, .dataLength = -5, .bufferSize = 500,
                .response = MQXCC_OK},
        BadCall{.label = "SendLengthPastTheBuffer", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                .channelType = MQCHT_SENDER, .dataLength = kHuge, .bufferSize = 500,
                .response = MQXCC_CLOSE_CHANNEL,
                .lastLine = {"ZOL9068E", "Sealing the transmission segment failed. Error code: 0xFFFFFFFF\n"}},
        BadCall{.label = "SendNullBuffer", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                .channelType = MQCHT_SENDER, .dataLength = 500, .bufferSize = 500, .agentBuffer = false,
                .response = MQXCC_CLOSE_CHANNEL,
                .lastLine = {"ZOL9068E", "Sealing the transmission segment failed. Error code: 0xFFFFFFFF\n"}},
        BadCall{.label = "SendNullExitBufferSlot", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                .channelType = MQCHT_SENDER, .dataLength = 500, .bufferSize = 500, .exitBufferSlot = false,
                .response = MQXCC_CLOSE_CHANNEL,
                .lastLine = {"ZOL9068E", "Sealing the transmission segment failed. Error code: 0xFFFFFFFF\n"}},
        BadCall{.label = "SendNoDataLength", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                .channelType = MQCHT_SENDER, .dataLength = std::nullopt, .bufferSize = 500,
                .response = MQXCC_OK},
        BadCall{.label = "SendInitVersionOne", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_INIT,
                .channelType = MQCHT_SENDER, .dataLength = 0, .bufferSize = 0, .version = 1,
                .response = kUntouched},
        BadCall{.label = "SendUnknownReason", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = 99,
                .channelType = MQCHT_SENDER, .dataLength = 0, .bufferSize = 0,
                .response = kUntouched,
                .lastLine = {"ZOL9040E", "Unknown ExitReason in send message exit call\n"}},
        BadCall{.label = "SendUnknownType", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT, .channelType = 42,
                .dataLength = 500, .bufferSize = 500,
                .response = kUntouched, .lastLine = {"ZOL9067E", "Channel type = (unknown type)\n"}},
        BadCall{.label = "ReceiveNegativeLength", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                .channelType = MQCHT_RECEIVER, .dataLength = -1, .bufferSize = 500,
                .response = MQXCC_OK},
        BadCall{.label = "ReceiveLengthPastTheBuffer", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                .channelType = MQCHT_RECEIVER, .dataLength = 501, .bufferSize = 500,
                .response = MQXCC_CLOSE_CHANNEL,
                .lastLine = {"ZOL9069E", "Opening the transmission segment failed. Error code: 0xFFFFFFFF\n"}},
        BadCall{.label = "ReceiveNullBuffer", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                .channelType = MQCHT_RECEIVER, .dataLength = 500, .bufferSize = 500, .agentBuffer = false,
                .response = MQXCC_CLOSE_CHANNEL,
                .lastLine = {"ZOL9069E", "Opening the transmission segment failed. Error code: 0xFFFFFFFF\n"}},
        BadCall{.label = "ReceiveUnknownType", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT, .channelType = -3,
                .dataLength = 500, .bufferSize = 500,
                .response = kUntouched, .lastLine = {"ZOL9067E", "Channel type = (unknown type )\n"}},
        BadCall{.label = "SecurityLengthPastTheBuffer", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_SEC_MSG,
                .channelType = MQCHT_SENDER, .dataLength = kHuge, .bufferSize = 400,
                .response = MQXCC_CLOSE_CHANNEL},
        BadCall{.label = "SecurityNegativeLength", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_SEC_MSG,
                .channelType = MQCHT_RECEIVER, .dataLength = -1, .bufferSize = 400,
                .response = MQXCC_CLOSE_CHANNEL},
        BadCall{.label = "SecurityChallengeWithoutSlot", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_INIT_SEC,
                .channelType = MQCHT_RECEIVER, .dataLength = 0, .bufferSize = 0, .exitBufferSlot = false,
                .response = MQXCC_SUPPRESS_FUNCTION,
                .lastLine = {"ZOL9056E", "Buffer allocation failed for ExitBuffer\n"}},
        BadCall{.label = "SecurityUnknownReason", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = -7,
                .channelType = MQCHT_SENDER, .dataLength = 0, .bufferSize = 0,
                .response = kUntouched,
                .lastLine = {"ZOL9039E", "Unknown ExitReason in channel security exit call\n"}}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.label); });
// clang-format on

TEST_F(ExitFixture, SecurityLengthPastTheBufferIsNoData) {
  DirectCall call(MQXT_CHANNEL_SEC_EXIT, MQXR_SEC_MSG, ChannelDefinition());
  call.agentBuffer.assign(400, 0);
  call.dataLength = 5000;
  call.agentBufferLength = 400;
  call.Run();
  call.parms.ExitReason = MQXR_TERM;  // the channel ends
  call.pass.agentBuffer = false;
  call.Run();
  EXPECT_TRUE(
      Logged("QM1", "ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0xFFFFFFFF\n"));
}

}  // namespace
}  // namespace karvelin::test
