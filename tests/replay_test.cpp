// Sealed blocks played again: segments recorded from one session of a channel and played into a
// later one, on the same channel or another between the same queue managers, and a recorded
// challenge played to the answering end; each is refused, while genuine traffic never is. Also the
// bounded record the exits keep of what they opened, and the fingerprint it keeps of a block.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/seen_record.h"
#include "crypto/envelope.h"
#include "handshake/handshake.h"
#include "segment/segment.h"
#include "support/channel_fixture.h"

namespace karvelin::test {
namespace {

// One session of a channel between QM1 (sender) and QM2 (receiver), with all six exit instances.
struct Session {
  std::unique_ptr<QueueManagerEnd> sending;    // QM1's, a sender
  std::unique_ptr<QueueManagerEnd> receiving;  // QM2's, a receiver

  agent::DialogResult Authenticate(const agent::MessageFilter& inTransit = {}) const {
    return agent::RunSecurityDialog(sending->Exits(), receiving->Exits(), inTransit);
  }
  agent::TransferResult Carry(const std::vector<std::vector<std::uint8_t>>& messages,
                              const agent::SegmentFilter& inTransit = {}) const {
    return agent::CarryMessages(sending->Exits(), receiving->Exits(), messages, inTransit);
  }
  ~Session() {
    agent::EndChannel({sending->security.get(), receiving->security.get(), sending->send.get(), sending->receive.get(),
                       receiving->send.get(), receiving->receive.get()});
  }
};

class Replay : public TwoQueueManagers {
 protected:
  static constexpr const char* kChannels[] = {"TO.QM2", "TO.QM2.B", "TO.QM2.C", "TO.QM2.D"};

  void SetUp() override {
    TwoQueueManagers::SetUp();
    if (HasFatalFailure()) return;
    securityUserData_ = "";
    // One record per channel in each end's public key file: every channel joins the same two
    // queue managers with the same keys.
    std::vector<std::uint8_t> qm1Pub;
    std::vector<std::uint8_t> qm2Pub;
    for (const char* channel : kChannels) {
      const auto toQm2 = ChannelRecord(channel, "QM2", CachedKey("qm2"), CachedKey("authority"));
      const auto toQm1 = ChannelRecord(channel, "QM1", CachedKey("qm1"), CachedKey("authority"));
      qm1Pub.insert(qm1Pub.end(), toQm2.begin(), toQm2.end());
      qm2Pub.insert(qm2Pub.end(), toQm1.begin(), toQm1.end());
    }
    WriteBytes(keys_ / "QM1.PUB", qm1Pub);
    WriteBytes(keys_ / "QM2.PUB", qm2Pub);
  }

  // A new session of `channel`: its exits made and their MQXR_INIT passed; the security exchange
  // is the caller's.
  std::unique_ptr<Session> Open(const std::string& channel) const {
    auto session = std::make_unique<Session>();
    session->sending = MakeEnd(1, MQCHT_SENDER, {.channel = channel});
    session->receiving = MakeEnd(2, MQCHT_RECEIVER, {.channel = channel});
    for (agent::ExitInstance* exit : {session->sending->send.get(), session->sending->receive.get(),
                                      session->receiving->send.get(), session->receiving->receive.get()}) {
      EXPECT_EQ(exit->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    }
    return session;
  }

  // A session of `channel` whose genuine security exchange completed.
  std::unique_ptr<Session> Start(const std::string& channel) const {
    auto session = Open(channel);
    const agent::DialogResult dialog = session->Authenticate();
    EXPECT_TRUE(dialog.completed) << dialog.Describe();
    return session;
  }

  static std::vector<std::uint8_t> Message(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
  }
};

// Where a recording is played again: a later session of the channel it was recorded on, or a
// session of another channel between the same two queue managers.
struct ReplayRow {
  const char* label;
  const char* recordedOn;
  const char* playedOn;
};

void PrintTo(const ReplayRow& row, std::ostream* out) { *out << row.label; }

const ReplayRow kReplayRows[] = {
    {.label = "LaterSessionOfTheSameChannel", .recordedOn = "TO.QM2", .playedOn = "TO.QM2"},
    {.label = "AnotherChannelBetweenTheSameQueueManagers", .recordedOn = "TO.QM2", .playedOn = "TO.QM2.B"},
};

class ReplayedInto : public Replay, public ::testing::WithParamInterface<ReplayRow> {};

// The segments of a session, recorded on the wire and played byte for byte into a later session
// after its own genuine exchange, close the channel at the first of them; the later session's own
// segments went through before.
TEST_P(ReplayedInto, LaterSessionRefusesRecordedSegments) {
  const ReplayRow& row = GetParam();
  const std::vector<std::vector<std::uint8_t>> messages = {Message(5000, 1), Message(40 * 1024, 2)};
  std::vector<std::vector<std::uint8_t>> recorded;
  {
    const auto first = Start(row.recordedOn);
    const agent::TransferResult carried =
        first->Carry(messages, [&](std::size_t, std::vector<std::uint8_t>& segment) { recorded.push_back(segment); });
    ASSERT_TRUE(carried.ok) << carried.error;
    ASSERT_EQ(carried.segmentsOpened, recorded.size());
  }
  const auto later = Start(row.playedOn);
  const agent::TransferResult genuine = later->Carry({Message(5000, 3)});
  ASSERT_TRUE(genuine.ok) << genuine.error;
  const agent::TransferResult replayed = later->Carry(
      messages, [&](std::size_t index, std::vector<std::uint8_t>& segment) { segment = recorded.at(index); });
  EXPECT_FALSE(replayed.ok);
  EXPECT_TRUE(replayed.delivered.empty());
  EXPECT_EQ(replayed.error, "the receive exit closed the channel at segment 0");
  EXPECT_TRUE(Logged("QM2", "ZOL9830E",
                     "Channel " + std::string(row.playedOn) +
                         " of type MQCHT_RECEIVER with partner queue manager QM1: a sealed segment seen before "
                         "arrived again; the channel is closed. Error code: 0x0A10\n"));
}

// The challenge of a session, recorded on the wire and played to the sending end in place of a
// later session's fresh one, is refused by the sending end, which answers it only once.
TEST_P(ReplayedInto, SendingEndRefusesAChallengeItAnswered) {
  const ReplayRow& row = GetParam();
  std::vector<std::uint8_t> challenge;
  {
    const auto first = Open(row.recordedOn);
    const agent::DialogResult dialog = first->Authenticate([&](MQLONG from, std::vector<std::uint8_t>& message) {
      if (from == MQCHT_RECEIVER) challenge = message;
    });
    ASSERT_TRUE(dialog.completed) << dialog.Describe();
  }
  ASSERT_FALSE(challenge.empty());
  const auto later = Open(row.playedOn);
  const agent::DialogResult dialog = later->Authenticate([&](MQLONG from, std::vector<std::uint8_t>& message) {
    if (from == MQCHT_RECEIVER) message = challenge;
  });
  EXPECT_FALSE(dialog.completed);
  EXPECT_TRUE(dialog.closed);
  EXPECT_EQ(dialog.closedBy, MQCHT_SENDER) << dialog.Describe();
  EXPECT_TRUE(Logged("QM1", "ZOL9831E",
                     "Channel " + std::string(row.playedOn) +
                         " of type MQCHT_SENDER with partner queue manager QM2: a challenge answered before arrived "
                         "again; the channel is closed. Error code: 0x0A11\n"));
  EXPECT_TRUE(Logged("QM1", "ZOL9404I", "Channel will be closed by the sender due to security violation\n"));
}

// The sending end's answer is sealed as its segments are: put in a segment's frame and played to
// the receiving end after the exchange it completed, it is refused as a block already opened.
TEST_P(ReplayedInto, AnswerReframedAsASegmentIsRefused) {
  const ReplayRow& row = GetParam();
  std::vector<std::uint8_t> answer;
  const auto first = Open(row.recordedOn);
  const agent::DialogResult dialog = first->Authenticate([&](MQLONG from, std::vector<std::uint8_t>& message) {
    if (from == MQCHT_SENDER) answer = message;
  });
  ASSERT_TRUE(dialog.completed) << dialog.Describe();
  const std::size_t hamMarkerSize = sizeof kHamMarker;
  ASSERT_GT(answer.size(), hamMarkerSize);
  const auto session = row.playedOn == std::string(row.recordedOn) ? nullptr : Start(row.playedOn);
  const Session& target = session != nullptr ? *session : *first;
  const agent::TransferResult carried =
      target.Carry({Message(400, 4)}, [&](std::size_t, std::vector<std::uint8_t>& segment) {
        // The agent's header, the zero byte and the segment's marker, then the answer after its own.
        std::vector<std::uint8_t> framed(kSegmentMarkerOffset + sizeof kSegmentMarker + answer.size() - hamMarkerSize);
        std::copy_n(segment.begin(), kAgentHeaderSize, framed.begin());
        for (std::size_t i = 0; i < sizeof kSegmentMarker; ++i) {
          framed[kSegmentMarkerOffset + i] = static_cast<std::uint8_t>(kSegmentMarker[i]);
        }
        std::copy(answer.begin() + static_cast<std::ptrdiff_t>(hamMarkerSize), answer.end(),
                  framed.begin() + static_cast<std::ptrdiff_t>(kSegmentMarkerOffset + sizeof kSegmentMarker));
        segment = framed;
      });
  EXPECT_FALSE(carried.ok);
  EXPECT_TRUE(carried.delivered.empty());
  EXPECT_TRUE(Logged("QM2", "ZOL9830E",
                     "Channel " + std::string(row.playedOn) +
                         " of type MQCHT_RECEIVER with partner queue manager QM1: a sealed segment seen before "
                         "arrived again; the channel is closed. Error code: 0x0A10\n"));
}

INSTANTIATE_TEST_SUITE_P(Table, ReplayedInto, ::testing::ValuesIn(kReplayRows));

// Genuine sessions one after another on several channels between the same queue managers, each
// with many segments, are never taken for replays.
TEST_F(Replay, GenuineSessionsOnManyChannelsAreNeverRefused) {
  std::vector<std::vector<std::uint8_t>> messages;
  for (unsigned seed = 1; seed <= 8; ++seed) messages.push_back(Message(64 * 1024, seed));
  for (int round = 0; round < 2; ++round) {
    for (const char* channel : kChannels) {
      SCOPED_TRACE(channel);
      const auto session = Start(channel);
      const agent::TransferResult carried = session->Carry(messages);
      ASSERT_TRUE(carried.ok) << carried.error;
      EXPECT_EQ(carried.delivered, messages);
      EXPECT_GT(carried.segmentsOpened, messages.size());
    }
  }
}

// The record, in a size a test can fill: each step adds an entry and expects it new or a repeat.
struct RecordStep {
  std::uint8_t first;
  std::uint8_t group;  // the entry's last byte, which picks its group
  bool isNew;
};

struct RecordRow {
  const char* label;
  std::vector<RecordStep> steps;
};

void PrintTo(const RecordRow& row, std::ostream* out) { *out << row.label; }

class SeenRecordTest : public ::testing::TestWithParam<RecordRow> {};

TEST_P(SeenRecordTest, RemembersTheLastEntriesOfEachGroup) {
  SeenRecord<2, 2, 3> record;  // 2 groups of 3 entries of 2 bytes
  int index = 0;
  for (const RecordStep& step : GetParam().steps) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(record.AddIfNew({step.first, step.group}), step.isNew);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeenRecordTest,
    ::testing::Values(
        RecordRow{.label = "RepeatsAreTold",
                  .steps = {{1, 0, true}, {2, 0, true}, {1, 0, false}, {2, 0, false}, {1, 1, true}, {1, 1, false}}},
        RecordRow{.label = "AFullGroupForgetsItsOldest",
                  .steps = {{1, 0, true},
                            {2, 0, true},
                            {3, 0, true},
                            {1, 0, false},
                            {4, 0, true},  // forgets 1
                            {1, 0, true},  // forgets 2
                            {3, 0, false},
                            {4, 0, false},
                            {2, 0, true}}},
        RecordRow{.label = "GroupsFillApart",
                  .steps = {{1, 0, true},
                            {1, 1, true},
                            {2, 1, true},
                            {3, 1, true},
                            {4, 1, true},  // forgets 1 of group 1 only
                            {1, 0, false},
                            {1, 1, true}}}));

// The fingerprint of a block: the wrapped key as a number and the IV; how the number is spelt
// (leading zeros, bytes past its length) does not change it.
TEST(BlockFingerprint, IsTheWrappedKeyAsANumberAndTheIv) {
  SealedBlock block;
  block.wrappedKeyLength = 64;
  for (std::size_t i = 0; i < 64; ++i) block.wrappedKey[i] = static_cast<std::uint8_t>(i + 1);
  block.iv = {1, 2, 3, 4, 5, 6, 7, 8};
  const BlockFingerprint fingerprint = FingerprintOf(block);
  const BlockFingerprint expected = {49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60,
                                     61, 62, 63, 64, 1,  2,  3,  4,  5,  6,  7,  8};
  EXPECT_EQ(fingerprint, expected);

  SealedBlock leadingZero = block;
  leadingZero.wrappedKey.fill(0);
  std::copy_n(block.wrappedKey.begin(), 64, leadingZero.wrappedKey.begin() + 1);
  leadingZero.wrappedKeyLength = 65;
  EXPECT_EQ(FingerprintOf(leadingZero), fingerprint);

  SealedBlock trailing = block;
  trailing.wrappedKey[100] = 0xFF;
  EXPECT_EQ(FingerprintOf(trailing), fingerprint);

  SealedBlock shortNumber;
  shortNumber.wrappedKeyLength = 4;
  shortNumber.wrappedKey[0] = 0;
  shortNumber.wrappedKey[1] = 7;
  shortNumber.wrappedKey[2] = 8;
  shortNumber.wrappedKey[3] = 9;
  const BlockFingerprint shortExpected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(FingerprintOf(shortNumber), shortExpected);

  SealedBlock otherIv = block;
  otherIv.iv[7] ^= 1;
  EXPECT_NE(FingerprintOf(otherIv), fingerprint);
  SealedBlock otherKey = block;
  otherKey.wrappedKey[63] ^= 1;
  EXPECT_NE(FingerprintOf(otherKey), fingerprint);
}

}  // namespace
}  // namespace karvelin::test
