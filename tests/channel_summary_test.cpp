// The summary line a running send or receive exit writes every ZOLTA_SUMMARYMINUTES minutes, and
// the quiet channel around it: the library's clock moved on through the fault seam, the lines and
// their counters compared exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/exit_state.h"
#include "base/faults.h"
#include "base/status.h"
#include "crypto/backend.h"
#include "exit/first_call.h"
#include "segment/profile2_segment.h"
#include "support/exit_fixture.h"
#include "support/profile2_end.h"

namespace karvelin::test {
namespace {

constexpr std::int64_t kMinute = 60'000;

class ChannelSummaryTest : public ExitFixture {
 protected:
  void SetUp() override {
    ExitFixture::SetUp();
    if (IsSkipped()) return;
    if (!faults::kCompiledIn) GTEST_SKIP() << "the clock moves only in a build with the fault seam";
  }
};

// A profile-1 send exit: every call's line, and a summary at the first segment once the minutes
// set are over, counting from the first segment; none while summaries are off.
TEST_F(ChannelSummaryTest, Profile1SendExitSummarizesWhatItPassedSinceItsFirstSegment) {
  struct Case {
    const char* label;
    int minutes;
    std::int64_t shift;
    const char* summary;  // the summary's text after the channel's name; none when null
  };
  const Case cases[] = {
      {"Due", 1, 1 * kMinute,
       "send exit running; in the last 1 minutes 0 segments sealed, 3 passed unsealed, 300 bytes, 0 refused\n"},
      {"LateBy", 15, 47 * kMinute,
       "send exit running; in the last 47 minutes 0 segments sealed, 3 passed unsealed, 300 bytes, 0 refused\n"},
      // A second short of the interval: the calls themselves take real time too (far more than a
      // millisecond on a slow host).
      {"NotYetDue", 15, 15 * kMinute - 1000, nullptr},
      {"Off", 0, 600 * kMinute, nullptr},
  };
  ASSERT_TRUE(EnsureExitState(ChannelDefinition()));
  const std::string callLine = Line("ZOL9410I", "QM1", ">>>>> Send message exit started\n");
  const std::string named = "Channel TO.QM2 of type MQCHT_SENDER with partner queue manager (not given): ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GetExitState().summaryMinutes = c.minutes;
    const std::size_t before = WithoutBanner(LogOf("QM1")).size();
    DirectCall call(MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, ChannelDefinition());
    call.SetData(std::vector<std::uint8_t>(100, 0x41));
    call.Run();
    call.Run();
    faults::ShiftClock(c.shift);
    call.Run();
    call.parms.ExitReason = MQXR_TERM;
    call.Run();
    std::vector<std::string> expected = {callLine, callLine, callLine};
    if (c.summary != nullptr) expected.push_back(Line("ZOL9850I", "QM1", named + c.summary));
    expected.push_back(callLine);
    expected.push_back(
        Line("ZOL9803I", "QM1", named + "send exit ends after 0 segments sealed, 3 passed unsealed, 300 bytes\n"));
    EXPECT_EQ(LinesAfter(WithoutBanner(LogOf("QM1")), before), expected);
  }
}

// A profile-2 channel end in a process without the trace: its exits write no line of their own per
// call, and each writes its summary of its own direction, the receive exit's with its refusals.
class Profile2SummaryTest : public ChannelSummaryTest {
 protected:
  void SetUp() override {
    ChannelSummaryTest::SetUp();
    if (IsSkipped()) return;
    if (!backend::kHasProfile2) GTEST_SKIP() << "no profile 2 in this build";
    pairing_ = ToQm2Pairing();
    ASSERT_EQ(StartProfile2LibraryEnd(&pairing_, "PROFILE2"), status::kOk);
    ASSERT_FALSE(GetExitState().debug);
  }
  std::vector<std::string> Log() const { return WithoutTimestamps(ReadLines(GetExitState().logPath)); }

  Profile2Pairing pairing_;
};

TEST_F(Profile2SummaryTest, EachExitSummarizesItsDirectionAndWritesNoLinePerCall) {
  Profile2LibraryChannel channel(pairing_);
  ASSERT_TRUE(channel.Start());
  const std::size_t mark = Log().size();
  auto seal = [&](std::size_t length) { EXPECT_EQ(channel.Seal(length), MQXCC_OK); };
  auto sealedByPartner = [&](std::size_t length) { return channel.SealedByPartner(length); };
  auto open = [&](const std::vector<std::uint8_t>& sealed) { return channel.Open(sealed); };

  // The send exit: three segments in its first interval of 16 minutes, one in the next.
  seal(300);
  seal(1000);
  faults::ShiftClock(16 * kMinute);
  seal(40);
  seal(10);
  // The receive exit: its interval starts at its own first segment, after the move above.
  EXPECT_EQ(open(sealedByPartner(300)), MQXCC_OK);
  EXPECT_EQ(open(sealedByPartner(500)), MQXCC_OK);
  faults::ShiftClock(15 * kMinute);
  EXPECT_EQ(open(sealedByPartner(20)), MQXCC_OK);
  // A segment altered on the way is refused and ends the session; the next one is refused too.
  std::vector<std::uint8_t> altered = sealedByPartner(400);
  altered[100] ^= 0x01;
  EXPECT_EQ(open(altered), MQXCC_CLOSE_CHANNEL);
  faults::ShiftClock(15 * kMinute);
  EXPECT_EQ(open(sealedByPartner(30)), MQXCC_CLOSE_CHANNEL);
  channel.send.Call(MQXR_TERM);
  channel.receive.Call(MQXR_TERM);

  const std::string named = "Channel TO.QM2 of type MQCHT_RECEIVER with partner queue manager QM2: ";
  const std::string qm = pairing_.libraryQueueManager;
  const std::vector<std::string> expected = {
      Line("ZOL9850I", qm,
           named + "send exit running; in the last 16 minutes 3 segments sealed, 0 passed unsealed, 1340 bytes, "
                   "0 refused\n"),
      Line("ZOL9872I", qm, named + "profile 2: the partner's first sealed segment opened\n"),
      Line("ZOL9851I", qm,
           named + "receive exit running; in the last 15 minutes 3 segments opened, 0 passed unsealed, 895 bytes, "
                   "0 refused\n"),
      Line("ZOL9882E", qm,
           named + "a sealed segment of 425 bytes did not open; the channel is closed. Error code: 0x0B24\n"),
      Line("ZOL9879E", qm,
           named + "the receive exit cannot be tied to its profile 2 session; the channel is closed. Error code: "
                   "0x0B0B\n"),
      Line("ZOL9851I", qm,
           named + "receive exit running; in the last 15 minutes 0 segments opened, 0 passed unsealed, 0 bytes, "
                   "2 refused\n"),
      Line("ZOL9803I", qm, named + "send exit ends after 4 segments sealed, 0 passed unsealed, 1350 bytes\n"),
      Line("ZOL9804I", qm, named + "receive exit ends after 3 segments opened, 0 passed unsealed, 895 bytes\n"),
  };
  EXPECT_EQ(LinesAfter(Log(), mark), expected);
  agent::EndChannel({&channel.security});
}

}  // namespace
}  // namespace karvelin::test
