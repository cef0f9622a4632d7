// Profile 2's rekey and the end of its numbers through the exits: both ends of a direction replace
// its key after the last segment of an interval without a message between them, and a direction
// whose numbers are used up closes the channel. The library's end runs in this process, its partner
// on the core; the session is moved on to the interval's end rather than carried there segment by
// segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"
#include "segment/profile2_segment.h"
#include "mq/profile2_sessions.h"
#include "support/exit_fixture.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

class Profile2RekeyTest : public Profile2LibraryEndTest {
 protected:
  bool Logged(const std::string& text) const {
    const auto lines = Log();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(text); });
  }
};

// One channel instance whose handshake passed, the library's stream of `direction` and the
// partner's matching one both moved on to `next`.
struct Moved {
  Moved(const Profile2Pairing& pairing, Profile2Direction direction, std::uint64_t next)
      : definition(Profile2Definition(pairing)),
        security(MQXT_CHANNEL_SEC_EXIT, &definition, pairing.partnerQueueManager),
        exit(direction == Profile2Direction::kSend ? MQXT_CHANNEL_SEND_EXIT : MQXT_CHANNEL_RCV_EXIT, &definition,
             pairing.partnerQueueManager) {
    passed = RunProfile2Handshake(pairing, security, partner);
    if (!passed) return;
    EXPECT_EQ(exit.Call(MQXR_INIT).exitResponse, MQXCC_OK);
    // The session is reached through the direction this test leaves alone.
    const Profile2Direction other =
        direction == Profile2Direction::kSend ? Profile2Direction::kReceive : Profile2Direction::kSend;
    EXPECT_EQ(Profile2SessionTable::OfProcess().Bind(definition, other, &session), status::kOk);
    if (session == nullptr) return;
    std::lock_guard lock(session->DirectionLock(direction));
    session->Stream(direction).SkipTo(next);
    (direction == Profile2Direction::kSend ? partner.receive : partner.send).SkipTo(next);
  }
  ~Moved() { agent::EndChannel({&exit, &security}); }

  // One segment of `length` bytes through the library's exit and the partner: true when it went
  // through whole.
  bool Carry(Profile2Direction direction, std::size_t length, std::uint8_t fill) {
    std::vector<std::uint8_t> plain(length, fill);
    if (direction == Profile2Direction::kSend) {
      exit.SetAgentBufferLength(static_cast<MQLONG>(length + kProfile2SealSize));
      const agent::CallResult call = exit.Call(MQXR_XMIT, plain);
      if (call.exitResponse != MQXCC_OK) return false;
      const std::vector<std::uint8_t>& sealed = call.data;
      std::vector<std::uint8_t> opened(sealed.size());
      Profile2SegmentResult result;
      return OpenProfile2Segment(&partner.receive, sealed, opened, &result) == status::kOk &&
             std::equal(plain.begin(), plain.end(), opened.begin()) && result.length == length;
    }
    std::vector<std::uint8_t> sealed(length + kProfile2SealSize);
    Profile2SegmentResult result;
    if (SealProfile2Segment(&partner.send, plain, sealed, &result) != status::kOk) return false;
    exit.SetAgentBufferLength(static_cast<MQLONG>(sealed.size()));
    const agent::CallResult opened = exit.Call(MQXR_XMIT, sealed);
    return opened.exitResponse == MQXCC_OK && opened.data == plain;
  }

  MQCD definition;
  LibraryExit security;
  LibraryExit exit;
  Profile2CorePartner partner;
  std::shared_ptr<Profile2Session> session;
  bool passed = false;
};

const char* DirectionName(Profile2Direction direction) {
  return direction == Profile2Direction::kSend ? "send" : "receive";
}

// The last segment of an interval and the first two of the next go through at both ends, which
// replace the key after the last one, each on its own count.
TEST_F(Profile2RekeyTest, BothEndsRekeyAfterTheLastSegmentOfAnInterval) {
  for (const Profile2Direction direction : {Profile2Direction::kSend, Profile2Direction::kReceive}) {
    SCOPED_TRACE(DirectionName(direction));
    const std::uint64_t last = kProfile2RekeyInterval - 1;
    Moved channel(pairing_, direction, last);
    ASSERT_TRUE(channel.passed);
    ASSERT_NE(channel.session, nullptr);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(channel.Carry(direction, 300, static_cast<std::uint8_t>(i + 1))) << "segment " << last + i;
    }
    EXPECT_TRUE(Logged(std::string("Profile 2 rekey of the ") + DirectionName(direction) + " direction after segment " +
                       std::to_string(last) + "\n"));
  }
}

// The last number there is goes through; the one after it would be Noise's reserved nonce, so the
// exit closes the channel instead.
TEST_F(Profile2RekeyTest, ADirectionWhoseNumbersAreUsedUpCloses) {
  struct Case {
    Profile2Direction direction;
    std::string line;
  };
  const Case cases[] = {
      {.direction = Profile2Direction::kSend, .line = "ZOL9883E"},
      {.direction = Profile2Direction::kReceive, .line = "ZOL9882E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DirectionName(c.direction));
    Moved channel(pairing_, c.direction, noise::kReservedNonce - 1);
    ASSERT_TRUE(channel.passed);
    ASSERT_NE(channel.session, nullptr);
    EXPECT_TRUE(channel.Carry(c.direction, 40, 0x11));
    if (c.direction == Profile2Direction::kSend) {
      EXPECT_FALSE(channel.Carry(c.direction, 40, 0x22));
    } else {
      // The partner cannot seal with the reserved number either; a segment that claims it is
      // refused before any key is tried.
      std::vector<std::uint8_t> plain(40, 0x22);
      std::vector<std::uint8_t> sealed(plain.size() + kProfile2SealSize);
      Profile2SegmentResult result;
      EXPECT_EQ(SealProfile2Segment(&channel.partner.send, plain, sealed, &result), status::kProfile2SequenceExhausted);
      std::vector<std::uint8_t> claimed(plain);
      claimed.push_back(kProfile2SealMarker);
      for (int i = 0; i < 8; ++i) claimed.push_back(0xFF);
      claimed.resize(claimed.size() + noise::kTagSize, 0);
      channel.exit.SetAgentBufferLength(static_cast<MQLONG>(claimed.size()));
      EXPECT_EQ(channel.exit.Call(MQXR_XMIT, claimed).exitResponse, MQXCC_CLOSE_CHANNEL);
    }
    const auto lines = Log();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(c.line) != std::string::npos && line.ends_with("Error code: 0x0B26\n");
    })) << c.line;
  }
}

}  // namespace
}  // namespace karvelin::test
