// Malformed calls from the agent: each gets its outcome and nothing is read or written out of
// bounds (the sanitizer builds run this too).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "exit/channel_exit.h"
#include "mq/exit_buffer.h"
#include "support/exit_fixture.h"

namespace karvelin::test {
namespace {

struct BadCall {
  const char* label;
  MQLONG exitId;
  MQLONG reason;
  MQLONG channelType;
  std::optional<MQLONG> dataLength;   // nullopt: no DataLength parameter at all
  MQLONG bufferSize;                  // the agent buffer's real size (AgentBufferLength)
  bool agentBuffer = true;            // false: a null AgentBuffer
  bool exitBufferSlot = true;         // false: a null ExitBufferAddr
  MQLONG version = MQCXP_VERSION_9;
  MQLONG response;                    // expected ExitResponse
  const char* lastLine;               // expected last log line ("ZOL9nnnS text"), or null
};

void PrintTo(const BadCall& c, std::ostream* out) { *out << c.label; }

constexpr MQLONG kUntouched = 4242;
constexpr MQLONG kHuge = 0x7FFFFFFF;

class BadCallTest : public ExitFixture, public ::testing::WithParamInterface<BadCall> {};

TEST_P(BadCallTest, GetsItsOutcome) {
  const BadCall& c = GetParam();
  agent::ChannelSettings settings = SenderSettings();
  settings.channelType = c.channelType;
  MQCD definition = agent::MakeChannelDefinition(settings);
  MQCXP parms{};
  parms.Version = c.version;
  parms.ExitId = c.exitId;
  parms.ExitReason = c.reason;
  parms.ExitResponse = kUntouched;
  parms.ExitResponse2 = kUntouched;
  parms.ExitSpace = kUntouched;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.bufferSize), 0x41);
  MQLONG dataLength = c.dataLength.value_or(0);
  MQLONG agentLength = c.bufferSize;
  MQPTR exitBuffer = nullptr;
  MQLONG exitBufferLength = 0;
  ChannelExit(&parms, &definition, c.dataLength ? &dataLength : nullptr, &agentLength,
              c.agentBuffer ? buffer.data() : nullptr, &exitBufferLength, c.exitBufferSlot ? &exitBuffer : nullptr);
  EXPECT_EQ(parms.ExitResponse, c.response);
  EXPECT_EQ(exitBuffer, nullptr);
  if (c.dataLength) {
    EXPECT_EQ(dataLength, *c.dataLength);
  }
  if (c.lastLine != nullptr) {
    const std::string expected(c.lastLine);
    EXPECT_EQ(LogLines(QueueManagerLog("QM1")).back(),
              Line(expected.substr(0, 8), "QM1", expected.substr(9)));
  }
  if (c.exitId == MQXT_CHANNEL_SEND_EXIT && c.reason == MQXR_INIT) {
    EXPECT_EQ(parms.ExitSpace, c.version >= MQCXP_VERSION_5 ? 295 : kUntouched);
  }
  parms.ExitReason = MQXR_TERM;  // the channel ends
  ChannelExit(&parms, &definition, &dataLength, &agentLength, nullptr, &exitBufferLength, &exitBuffer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadCallTest,
    ::testing::Values(
        BadCall{"SendNegativeLength", MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, MQCHT_SENDER, -5, 500, true, true, 9, MQXCC_OK, nullptr},
        BadCall{"SendLengthPastTheBuffer", MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, MQCHT_SENDER, kHuge, 500, true, true, 9,
                MQXCC_CLOSE_CHANNEL, "ZOL9068E Sealing the transmission segment failed. Error code: 0xFFFFFFFF\n"},
        BadCall{"SendNullBuffer", MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, MQCHT_SENDER, 500, 500, false, true, 9,
                MQXCC_CLOSE_CHANNEL, "ZOL9068E Sealing the transmission segment failed. Error code: 0xFFFFFFFF\n"},
        BadCall{"SendNullExitBufferSlot", MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, MQCHT_SENDER, 500, 500, true, false, 9,
                MQXCC_CLOSE_CHANNEL, "ZOL9068E Sealing the transmission segment failed. Error code: 0xFFFFFFFF\n"},
        BadCall{"SendNoDataLength", MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, MQCHT_SENDER, std::nullopt, 500, true, true, 9, MQXCC_OK, nullptr},
        BadCall{"SendInitVersionOne", MQXT_CHANNEL_SEND_EXIT, MQXR_INIT, MQCHT_SENDER, 0, 0, true, true, 1, kUntouched, nullptr},
        BadCall{"SendUnknownReason", MQXT_CHANNEL_SEND_EXIT, 99, MQCHT_SENDER, 0, 0, true, true, 9, kUntouched,
                "ZOL9040E Unknown ExitReason in send message exit call\n"},
        BadCall{"SendUnknownType", MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, 42, 500, 500, true, true, 9, kUntouched,
                "ZOL9067E Channel type = (unknown type)\n"},
        BadCall{"ReceiveNegativeLength", MQXT_CHANNEL_RCV_EXIT, MQXR_XMIT, MQCHT_RECEIVER, -1, 500, true, true, 9, MQXCC_OK, nullptr},
        BadCall{"ReceiveLengthPastTheBuffer", MQXT_CHANNEL_RCV_EXIT, MQXR_XMIT, MQCHT_RECEIVER, 501, 500, true, true, 9,
                MQXCC_CLOSE_CHANNEL, "ZOL9069E Opening the transmission segment failed. Error code: 0xFFFFFFFF\n"},
        BadCall{"ReceiveNullBuffer", MQXT_CHANNEL_RCV_EXIT, MQXR_XMIT, MQCHT_RECEIVER, 500, 500, false, true, 9,
                MQXCC_CLOSE_CHANNEL, "ZOL9069E Opening the transmission segment failed. Error code: 0xFFFFFFFF\n"},
        BadCall{"ReceiveUnknownType", MQXT_CHANNEL_RCV_EXIT, MQXR_XMIT, -3, 500, 500, true, true, 9, kUntouched,
                "ZOL9067E Channel type = (unknown type )\n"},
        BadCall{"SecurityLengthPastTheBuffer", MQXT_CHANNEL_SEC_EXIT, MQXR_SEC_MSG, MQCHT_SENDER, kHuge, 400, true, true, 9,
                MQXCC_CLOSE_CHANNEL, nullptr},
        BadCall{"SecurityNegativeLength", MQXT_CHANNEL_SEC_EXIT, MQXR_SEC_MSG, MQCHT_RECEIVER, -1, 400, true, true, 9,
                MQXCC_CLOSE_CHANNEL, nullptr},
        BadCall{"SecurityChallengeWithoutSlot", MQXT_CHANNEL_SEC_EXIT, MQXR_INIT_SEC, MQCHT_RECEIVER, 0, 0, true, false, 9,
                MQXCC_SUPPRESS_FUNCTION, "ZOL9056E Buffer allocation failed for ExitBuffer\n"},
        BadCall{"SecurityUnknownReason", MQXT_CHANNEL_SEC_EXIT, -7, MQCHT_SENDER, 0, 0, true, true, 9, kUntouched,
                "ZOL9039E Unknown ExitReason in channel security exit call\n"}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.label); });

TEST_F(ExitFixture, SecurityLengthPastTheBufferIsNoData) {
  agent::ChannelSettings settings = SenderSettings();
  MQCD definition = agent::MakeChannelDefinition(settings);
  MQCXP parms{};
  parms.ExitId = MQXT_CHANNEL_SEC_EXIT;
  parms.ExitReason = MQXR_SEC_MSG;
  std::vector<std::uint8_t> buffer(400, 0);
  MQLONG dataLength = 5000;
  MQLONG agentLength = 400;
  MQLONG exitBufferLength = 0;
  MQPTR exitBuffer = nullptr;
  ChannelExit(&parms, &definition, &dataLength, &agentLength, buffer.data(), &exitBufferLength, &exitBuffer);
  parms.ExitReason = MQXR_TERM;  // the channel ends
  ChannelExit(&parms, &definition, &dataLength, &agentLength, nullptr, &exitBufferLength, &exitBuffer);
  const auto lines = LogLines(QueueManagerLog("QM1"));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      Line("ZOL9033E", "QM1", "Receiving channel exit failed to pass security check. Error code: 0xFFFFFFFF\n")),
            lines.end());
}

}  // namespace
}  // namespace karvelin::test
