// Faults of the machine: no memory for an exit buffer, a failing toolkit call, a log file that
// cannot be opened. Each ends as it should: the channel refused or closed with its line, or the
// lines sent to the default log. (Built only with the fault points compiled in.)
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/faults.h"
#include "handshake/handshake.h"
#include "mq/exit_buffer.h"
#include "segment/segment.h"
#include "support/exit_fixture.h"
#include "support/key_fixtures.h"

namespace karvelin::test {
namespace {

using faults::Point;

// One exit instance of channel TO.QM2 of QM1, called in this process with debug on.
class FaultTest : public ExitFixture {
 protected:
  void SetUp() override {
    ExitFixture::SetUp();
    if (IsSkipped()) return;
    if (!faults::kCompiledIn) GTEST_SKIP() << "built without KARVELIN_FAULT_INJECTION";
  }
  void TearDown() override {
    for (int point = 0; point < static_cast<int>(Point::kCount); ++point) faults::FailNth(static_cast<Point>(point), 0);
    Invoke(call_.parms.ExitId, MQXR_TERM, {});
    call_.FreeExitBuffer();
  }
  MQCXP& Invoke(MQLONG exitId, MQLONG reason, std::vector<std::uint8_t> data, MQLONG channelType = MQCHT_SENDER) {
    call_.definition = ChannelDefinition(channelType, "DEBUG");
    call_.parms.ExitId = exitId;
    call_.parms.ExitReason = reason;
    call_.parms.Version = MQCXP_VERSION_9;
    call_.parms.ExitResponse = kUntouched;
    call_.parms.ExitResponse2 = kUntouched;
    call_.SetData(std::move(data));
    call_.Run();
    return call_.parms;
  }
  // The one instance's parameters, kept across its calls as the agent keeps them.
  DirectCall call_;
};

TEST_F(FaultTest, NoMemoryForTheChallengeRefusesTheChannel) {
  InstallKeys(EndKeys(CachedKey("qm2"), CachedKey("qm1")));
  faults::FailNth(Point::kAllocation, 1);
  const MQCXP& parms = Invoke(MQXT_CHANNEL_SEC_EXIT, MQXR_INIT_SEC, {}, MQCHT_RECEIVER);
  EXPECT_EQ(parms.ExitResponse, MQXCC_SUPPRESS_FUNCTION);
  EXPECT_EQ(parms.ExitResponse2, 0);
  EXPECT_EQ(call_.exitBuffer, nullptr);
  EXPECT_EQ(LastLineOf("QM1"), Line("ZOL9056E", "QM1", "Buffer allocation failed for ExitBuffer\n"));
}

// A challenge from QM2 to QM1, for the answering end.
std::vector<std::uint8_t> Challenge() {
  HandshakeContext context;
  EXPECT_EQ(NewChallenge(&context), 0);
  std::vector<std::uint8_t> ham(1024);
  MQLONG length = 0;
  EXPECT_EQ(BuildHam(ham.data(), &length, &context, EndKeys(CachedKey("qm2"), CachedKey("qm1"))), 0);
  ham.resize(static_cast<std::size_t>(length));
  return ham;
}

TEST_F(FaultTest, NoMemoryForTheAnswerSuppressesTheChannel) {
  const auto challenge = Challenge();
  InstallKeys(EndKeys(CachedKey("qm1"), CachedKey("qm2")));
  faults::FailNth(Point::kAllocation, 1);
  const MQCXP& parms = Invoke(MQXT_CHANNEL_SEC_EXIT, MQXR_SEC_MSG, challenge);
  EXPECT_EQ(parms.ExitResponse, MQXCC_SUPPRESS_FUNCTION);
  EXPECT_EQ(parms.ExitResponse2, 0);
  EXPECT_TRUE(Logged("QM1", "ZOL9421I", "Receiving channel exit passed security check successfully\n"));
  EXPECT_TRUE(Logged("QM1", "ZOL9056E", "Buffer allocation failed for ExitBuffer\n"));
  EXPECT_EQ(LastLineOf("QM1"), Line("ZOL9606D", "QM1", "return(MQXCC_SUPPRESS_FUNCTION)\n"));
}

TEST_F(FaultTest, FailingToolkitCallsCloseTheExchange) {
  struct Row {
    const char* label;
    int nth;  // which toolkit call of the step fails
    const char* identifier;
    const char* text;
  };
  // The answer step's toolkit calls: unwrapping the key, checking the partner's signature, then
  // signing, drawing the content key and wrapping it for the answer.
  // clang-format off
  const Row rows[] = {
      {.label = "unwrap", .nth = 1, .identifier = "ZOL9033E",
       .text = "Receiving channel exit failed to pass security check. Error code: 0x0409\n"},
      {.label = "signature check", .nth = 3, .identifier = "ZOL9033E",
       .text = "Receiving channel exit failed to pass security check. Error code: 0x040A\n"},
      {.label = "signing the answer", .nth = 4, .identifier = "ZOL9057E", .text = "Error building the HAM\n"},
  };
  // clang-format on
  InstallKeys(EndKeys(CachedKey("qm1"), CachedKey("qm2")));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto challenge = Challenge();  // made before the fault is set: it uses the toolkit too
    faults::FailNth(Point::kToolkit, row.nth);
    const MQCXP& parms = Invoke(MQXT_CHANNEL_SEC_EXIT, MQXR_SEC_MSG, std::move(challenge));
    EXPECT_NE(parms.ExitResponse, MQXCC_SEND_SEC_MSG);
    EXPECT_TRUE(Logged("QM1", row.identifier, row.text));
  }
}

TEST_F(FaultTest, SegmentThatCannotBeSealedClosesTheChannel) {
  InstallKeys(EndKeys(CachedKey("qm1"), CachedKey("qm2")));
  struct Row {
    Point point;
    const char* identifier;
    const char* text;
  };
  // clang-format off
  const Row rows[] = {
      {.point = Point::kAllocation, .identifier = "ZOL9056E", .text = "Buffer allocation failed for ExitBuffer\n"},
      {.point = Point::kToolkit, .identifier = "ZOL9068E",
       .text = "Sealing the transmission segment failed. Error code: 0x0409\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    faults::FailNth(row.point, 1);
    const MQCXP& parms = Invoke(MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, std::vector<std::uint8_t>(500, 7));
    EXPECT_EQ(parms.ExitResponse, MQXCC_CLOSE_CHANNEL);
    EXPECT_EQ(parms.ExitResponse2, MQXR2_USE_AGENT_BUFFER);
    EXPECT_EQ(call_.exitBuffer, nullptr);
    EXPECT_EQ(LastLineOf("QM1"), Line(row.identifier, "QM1", row.text));
  }
}

TEST_F(FaultTest, SegmentThatCannotBeRestoredIsNotDelivered) {
  std::vector<std::uint8_t> plain(800, 9);
  const SegmentResult sealed = SealSegment(plain.data(), 800, EndKeys(CachedKey("qm2"), CachedKey("qm1")));
  ASSERT_NE(sealed.buffer, nullptr);
  const std::vector<std::uint8_t> segment(sealed.buffer, sealed.buffer + sealed.length);
  void* buffer = sealed.buffer;
  FreeExitBuffer(&buffer, nullptr);
  InstallKeys(EndKeys(CachedKey("qm1"), CachedKey("qm2")));
  struct Row {
    Point point;
    int nth;
    const char* identifier;
    const char* text;
  };
  // clang-format off
  const Row rows[] = {
      {.point = Point::kAllocation, .nth = 1, .identifier = "ZOL9056E",
       .text = "Buffer allocation failed for ExitBuffer\n"},
      {.point = Point::kToolkit, .nth = 1, .identifier = "ZOL9069E",
       .text = "Opening the transmission segment failed. Error code: 0x0409\n"},
      {.point = Point::kToolkit, .nth = 2, .identifier = "ZOL9069E",
       .text = "Opening the transmission segment failed. Error code: 0x0404\n"},
      {.point = Point::kToolkit, .nth = 3, .identifier = "ZOL9069E",
       .text = "Opening the transmission segment failed. Error code: 0x040A\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    faults::FailNth(row.point, row.nth);
    const MQCXP& parms = Invoke(MQXT_CHANNEL_RCV_EXIT, MQXR_XMIT, segment, MQCHT_RECEIVER);
    EXPECT_EQ(parms.ExitResponse, MQXCC_CLOSE_CHANNEL);
    EXPECT_EQ(call_.exitBuffer, nullptr);
    EXPECT_EQ(LastLineOf("QM1"), Line(row.identifier, "QM1", row.text));
  }
  // Without a fault the same segment opens.
  EXPECT_EQ(Invoke(MQXT_CHANNEL_RCV_EXIT, MQXR_XMIT, segment, MQCHT_RECEIVER).ExitResponse2, MQXR2_USE_EXIT_BUFFER);
}

TEST_F(FaultTest, LogFileThatCannotBeOpenedSendsLinesToTheDefaultLog) {
  Invoke(MQXT_CHANNEL_MSG_EXIT, MQXR_MSG, {});
  faults::FailNth(Point::kLogOpen, 1);
  ::testing::internal::CaptureStdout();
  Invoke(MQXT_CHANNEL_MSG_EXIT, MQXR_MSG, {});
  Invoke(MQXT_CHANNEL_MSG_EXIT, MQXR_MSG, {});
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string refused = "Channel message exit will not be handled here\n";
  const std::string path = QueueManagerLog("QM1").string();
  const std::vector<std::string> elsewhere = {
      Line("ZOL9040E", "QM1", "Error opening logfile " + path + ".\n"),
      Line("ZOL9842E", "QM1", "Log file " + path + " cannot be opened: " + std::strerror(EIO) + "\n"),
      Line("ZOL9843I", "QM1",
           "Lines go to the default log " + DefaultLogPath().string() + " while log file " + path +
               " cannot be written; it is tried again at the next channel start and at most once a minute\n"),
      Line("ZOL9001E", "QM1", refused), Line("ZOL9001E", "QM1", refused)};
  // The default log has the lines; standard output a copy.
  EXPECT_EQ(LogLines(DefaultLog()), elsewhere);
  EXPECT_EQ(WithoutTimestamps(SplitLines(out)), elsewhere);
  EXPECT_EQ(LogLines(QueueManagerLog("QM1")).size(), 3u);  // the banner, the version and the first call's line
}

}  // namespace
}  // namespace karvelin::test
