// The send and receive exits of a profile-2 channel, called one segment at a time by the test host
// as MQ calls them (MQXR_XMIT, the library loaded as the host loads it): every length both ways,
// what a segment changed, played again, reordered, dropped or cut short on the wire does, and the
// exits that cannot be tied to their session. Every refusal closes the channel with its line and
// hands nothing on.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "support/profile2_fixture.h"

namespace karvelin::test {
namespace {

// The agent buffer an exit that closed the channel gave back holds nothing of `plain` that the
// segment `wire` it got did not hold already at the same place; DataLength is as it came.
void ExpectNothingHandedOn(const agent::CallResult& result, const std::vector<std::uint8_t>& wire,
                           const std::vector<std::uint8_t>& plain) {
  EXPECT_EQ(result.exitResponse, MQXCC_CLOSE_CHANNEL);
  EXPECT_FALSE(result.usedExitBuffer);
  EXPECT_EQ(result.dataLength, static_cast<MQLONG>(wire.size())) << "DataLength was set";
  std::size_t revealed = 0;
  for (std::size_t i = std::min(plain.size(), kProfile2ClearHeader); i < plain.size(); ++i) {
    const std::uint8_t before = i < wire.size() ? wire[i] : 0;
    if (i < result.agentBuffer.size() && result.agentBuffer[i] == plain[i] && result.agentBuffer[i] != before) {
      ++revealed;
    }
  }
  EXPECT_EQ(revealed, 0u) << "the agent buffer holds plaintext of the segment";
}

// What a closed channel's exits write for every later segment: its session has ended.
constexpr char kEndedAtSend[] =
    "the send exit cannot be tied to its profile 2 session; the channel is closed. Error code: 0x0B0B\n";
constexpr char kEndedAtReceive[] =
    "the receive exit cannot be tied to its profile 2 session; the channel is closed. Error code: 0x0B0B\n";

// A plain segment of `length` bytes with no zero byte (what a wiped buffer holds) and no seal
// marker among its header bytes.
std::vector<std::uint8_t> PlainSegment(std::size_t length, unsigned seed) {
  std::vector<std::uint8_t> plain = RandomBytes(length, seed);
  for (std::size_t i = 0; i < length; ++i) {
    if (plain[i] == 0 || (i < kProfile2ClearHeader && plain[i] == kProfile2SealMarker)) plain[i] = 1;
  }
  return plain;
}

class Profile2Segments : public Profile2Channel {
 protected:
  // Without the trace: the tests below run hundreds of channels.
  void SetUp() override {
    Profile2Channel::SetUp();
    securityUserData_ = "PROFILE2";
  }

  // A sender-receiver channel between QM1 and QM2 that passed its handshake.
  bool OpenChannel(MQLONG maxSegmentLength = 32 * 1024) {
    sending_.reset();
    receiving_.reset();
    ClearLogs();
    sending_ = MakeEnd(1, MQCHT_SENDER, maxSegmentLength);
    receiving_ = MakeEnd(2, MQCHT_RECEIVER, maxSegmentLength);
    return Start(*sending_, *receiving_);
  }

  // The two directions: from QM1's send exit to QM2's receive exit, and back.
  struct Way {
    const char* label;
    Profile2End* from;
    Profile2End* to;
  };
  std::vector<Way> Ways() {
    return {{"QM1 to QM2", sending_.get(), receiving_.get()}, {"QM2 to QM1", receiving_.get(), sending_.get()}};
  }
  Way WayOf(bool fromQm1) { return Ways()[fromQm1 ? 0 : 1]; }

  // A plain segment through `end`'s send exit, which seals it.
  static std::vector<std::uint8_t> Seal(const Profile2End& end, const std::vector<std::uint8_t>& plain) {
    const agent::CallResult sealed = end.send->Call(MQXR_XMIT, plain);
    EXPECT_EQ(sealed.exitResponse, MQXCC_OK);
    EXPECT_EQ(sealed.data.size(), plain.size() + kProfile2SealSize);
    return sealed.data;
  }

  std::unique_ptr<Profile2End> sending_, receiving_;
};

TEST_F(Profile2Segments, EveryLengthIsSealedAndOpensBothWays) {
  struct Sweep {
    MQLONG maxSegmentLength;
    std::vector<std::size_t> lengths;
  };
  std::vector<std::size_t> every(2048 - kProfile2SealSize + 1);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
  const std::vector<Sweep> sweeps = {
      {.maxSegmentLength = 2048, .lengths = every},
      {.maxSegmentLength = 32 * 1024, .lengths = {0, 1, 7, 8, 9, 300, 32 * 1024 - 26, 32 * 1024 - 25}},
  };
  for (const Sweep& sweep : sweeps) {
    SCOPED_TRACE("MaxSegmentLength " + std::to_string(sweep.maxSegmentLength));
    ASSERT_TRUE(OpenChannel(sweep.maxSegmentLength));
    for (std::size_t n = 0; n < sweep.lengths.size(); ++n) {
      const std::size_t length = sweep.lengths[n];
      for (const Way& way : Ways()) {
        SCOPED_TRACE(std::string(way.label) + ", " + std::to_string(length) + " bytes");
        const std::vector<std::uint8_t> plain = RandomBytes(length, static_cast<unsigned>(length) * 2 + 1);
        const agent::CallResult sealed = way.from->send->Call(MQXR_XMIT, plain);
        ASSERT_EQ(sealed.exitResponse, MQXCC_OK);
        EXPECT_EQ(sealed.dataLength, static_cast<MQLONG>(length + kProfile2SealSize));
        EXPECT_LE(sealed.data.size(), static_cast<std::size_t>(sweep.maxSegmentLength));
        ExpectSealedForm(plain, sealed.data, n);
        const agent::CallResult opened = way.to->receive->Call(MQXR_XMIT, sealed.data);
        ASSERT_EQ(opened.exitResponse, MQXCC_OK);
        EXPECT_EQ(opened.dataLength, static_cast<MQLONG>(length));
        ASSERT_EQ(opened.data, plain);
      }
    }
  }
}

TEST_F(Profile2Segments, WithoutRoomInTheAgentBufferSegmentsAreSealedIntoAnExitBuffer) {
  ASSERT_TRUE(OpenChannel());
  for (const Way& way : Ways()) {
    // The agent buffer holds the plain segment alone.
    way.from->send->SetAgentBufferLength(1);
    const std::vector<std::size_t> lengths = {0, 1, 8, 300, 32 * 1024 - 25};
    for (std::size_t n = 0; n < lengths.size(); ++n) {
      SCOPED_TRACE(std::string(way.label) + ", " + std::to_string(lengths[n]) + " bytes");
      const std::vector<std::uint8_t> plain = RandomBytes(lengths[n], static_cast<unsigned>(n) + 40);
      const agent::CallResult sealed = way.from->send->Call(MQXR_XMIT, plain);
      ASSERT_EQ(sealed.exitResponse, MQXCC_OK);
      EXPECT_TRUE(sealed.usedExitBuffer);
      EXPECT_EQ(sealed.dataLength, static_cast<MQLONG>(plain.size() + kProfile2SealSize));
      EXPECT_EQ(way.from->send->exitBufferLength(), sealed.dataLength);
      ExpectSealedForm(plain, sealed.data, n);
      // The agent's own buffer is left as it was.
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), sealed.agentBuffer.begin()));
      const agent::CallResult opened = way.to->receive->Call(MQXR_XMIT, sealed.data);
      ASSERT_EQ(opened.exitResponse, MQXCC_OK);
      EXPECT_EQ(opened.data, plain);
    }
  }
  // Each send exit lets go of its buffer at the channel's end.
  for (const Way& way : Ways()) {
    way.from->send->Call(MQXR_TERM);
    EXPECT_EQ(way.from->send->exitBuffer(), nullptr);
    EXPECT_EQ(way.from->send->exitBufferLength(), 0);
  }
}

TEST_F(Profile2Segments, SegmentLongerThanTheSealAllowsClosesTheChannel) {
  struct TooLong {
    MQLONG maxSegmentLength;
    std::size_t length;
  };
  for (const TooLong& row :
       {TooLong{.maxSegmentLength = 2048, .length = 2048 - 24}, TooLong{.maxSegmentLength = 2048, .length = 2048},
        TooLong{.maxSegmentLength = 2048, .length = 4000},
        TooLong{.maxSegmentLength = 32 * 1024, .length = 32 * 1024 - 24},
        TooLong{.maxSegmentLength = 32 * 1024, .length = 32 * 1024}}) {
    for (const bool fromQm1 : {true, false}) {
      ASSERT_TRUE(OpenChannel(row.maxSegmentLength));
      const Way way = WayOf(fromQm1);
      SCOPED_TRACE(std::string(way.label) + ", " + std::to_string(row.length) + " bytes at MaxSegmentLength " +
                   std::to_string(row.maxSegmentLength));
      const std::vector<std::uint8_t> plain = RandomBytes(row.length, 5);
      const agent::CallResult refused = way.from->send->Call(MQXR_XMIT, plain);
      EXPECT_EQ(refused.exitResponse, MQXCC_CLOSE_CHANNEL);
      EXPECT_FALSE(refused.usedExitBuffer);
      EXPECT_EQ(refused.dataLength, static_cast<MQLONG>(row.length));
      EXPECT_EQ(way.from->send->exitBuffer(), nullptr);
      EXPECT_TRUE(LoggedAt(*way.from, "ZOL9883E",
                           "a segment of " + std::to_string(row.length) +
                               " bytes could not be sealed; the channel is closed. Error code: 0x0B25\n"));
      // The channel is closed: a segment that fits is not sealed after it either.
      const std::vector<std::uint8_t> later = RandomBytes(100, 6);
      const agent::CallResult after = way.from->send->Call(MQXR_XMIT, later);
      EXPECT_EQ(after.exitResponse, MQXCC_CLOSE_CHANNEL);
      EXPECT_FALSE(after.usedExitBuffer);
      EXPECT_EQ(after.dataLength, static_cast<MQLONG>(later.size()));
      EXPECT_TRUE(LoggedAt(*way.from, "ZOL9879E", kEndedAtSend));
    }
  }
}

// What is done to the segments on the wire. The segments of a direction are numbered 0 (a lead),
// 1 (the segment tampered with, of `plainLength` bytes) and 2.
enum class Play {
  kFlip,            // segment 1 with byte `at` changed
  kTruncate,        // segment 1 cut to `at` bytes
  kReplay,          // segment 0 twice
  kSwap,            // segment 1 before segment 0
  kDrop,            // segment 0, then segment 2
  kOtherDirection,  // segment 0 into the receive exit of its own end
};

struct Attack {
  Play play;
  std::size_t plainLength = 300;
  std::size_t at = 0;
};

std::string Describe(const Attack& attack) {
  const std::string size = " of a segment of " + std::to_string(attack.plainLength) + " bytes";
  switch (attack.play) {
    case Play::kFlip:
      return "byte " + std::to_string(attack.at) + " changed" + size;
    case Play::kTruncate:
      return "cut to " + std::to_string(attack.at) + " bytes" + size;
    case Play::kReplay:
      return "replay";
    case Play::kSwap:
      return "swap";
    case Play::kDrop:
      return "drop";
    case Play::kOtherDirection:
      return "into the other direction";
  }
  return "";
}

std::vector<Attack> Attacks() {
  std::vector<Attack> attacks;
  for (const std::size_t length : {0u, 1u, 8u, 9u, 300u}) {
    for (std::size_t at = 0; at < length + kProfile2SealSize; ++at) {
      attacks.push_back({.play = Play::kFlip, .plainLength = length, .at = at});
    }
  }
  for (std::size_t at = 0; at < kProfile2SealSize; ++at) attacks.push_back({.play = Play::kTruncate, .at = at});
  for (const std::size_t at : {25u, 26u, 32u, 33u, 100u, 300u, 309u, 324u}) {
    attacks.push_back({.play = Play::kTruncate, .at = at});
  }
  attacks.push_back({.play = Play::kTruncate, .plainLength = 9, .at = 33});
  for (const Play play : {Play::kReplay, Play::kSwap, Play::kDrop, Play::kOtherDirection}) {
    attacks.push_back({.play = play});
  }
  return attacks;
}

// The line the receive exit writes for the segment `bad`, after `due` segments opened; none
// when a cut segment's last bytes happen to hold the marker, which leaves the outcome to what
// follows it.
std::optional<std::pair<std::string, std::string>> ExpectedLine(const std::vector<std::uint8_t>& bad,
                                                                std::uint64_t due) {
  const std::string size = std::to_string(bad.size());
  const auto unsealed = [&](const char* status) {
    return std::pair<std::string, std::string>{
        "ZOL9880E", "a segment of " + size + " bytes arrived without the profile 2 seal; the channel is closed. " +
                        "Error code: " + status + "\n"};
  };
  if (bad.size() < kProfile2SealSize) return unsealed("0x0B21");
  if (bad[bad.size() - kProfile2SealSize] != kProfile2SealMarker) return unsealed("0x0B20");
  const std::uint64_t carried = CarriedNumber(bad);
  if (carried != due) {
    return std::pair<std::string, std::string>{
        "ZOL9881E", "a segment numbered " + std::to_string(carried) + " arrived where " + std::to_string(due) +
                        " was due; the channel is closed. Error code: " + (carried < due ? "0x0B22" : "0x0B23") + "\n"};
  }
  return std::pair<std::string, std::string>{
      "ZOL9882E", "a sealed segment of " + size + " bytes did not open; the channel is closed. Error code: 0x0B24\n"};
}

TEST_F(Profile2Segments, ChangedReplayedReorderedDroppedOrCutSegmentsCloseTheChannel) {
  for (const Attack& attack : Attacks()) {
    for (const bool fromQm1 : {true, false}) {
      ASSERT_TRUE(OpenChannel());
      const Way way = WayOf(fromQm1);
      SCOPED_TRACE(std::string(way.label) + ": " + Describe(attack));
      const std::vector<std::vector<std::uint8_t>> plain = {PlainSegment(20, 1), PlainSegment(attack.plainLength, 2),
                                                            PlainSegment(40, 3)};
      std::vector<std::vector<std::uint8_t>> sealed;
      for (const auto& segment : plain) {
        sealed.push_back(Seal(*way.from, segment));
        ASSERT_EQ(sealed.back().size(), segment.size() + kProfile2SealSize);
      }

      // What reaches the receive exit: segments that open, then the one refused and its plain
      // segment, then the segment that was due, which a closed channel refuses too.
      Profile2End* into = way.to;
      std::vector<std::size_t> opening;
      std::vector<std::uint8_t> bad;
      std::size_t badPlain = 0;
      std::vector<std::uint8_t> later;
      std::size_t laterPlain = 1;
      switch (attack.play) {
        case Play::kFlip:
          opening = {0};
          bad = sealed[1];
          bad[attack.at] ^= 0x01;
          badPlain = 1;
          break;
        case Play::kTruncate:
          opening = {0};
          bad.assign(sealed[1].begin(), sealed[1].begin() + static_cast<std::ptrdiff_t>(attack.at));
          badPlain = 1;
          break;
        case Play::kReplay:
          opening = {0};
          bad = sealed[0];
          break;
        case Play::kSwap:
          bad = sealed[1];
          badPlain = 1;
          laterPlain = 0;
          break;
        case Play::kDrop:
          opening = {0};
          bad = sealed[2];
          badPlain = 2;
          break;
        case Play::kOtherDirection:
          into = way.from;
          bad = sealed[0];
          break;
      }
      later = laterPlain < sealed.size() ? sealed[laterPlain] : std::vector<std::uint8_t>{};
      if (attack.play == Play::kOtherDirection) {
        // The segment that was due at that receive exit: the partner's first.
        laterPlain = 0;
        later = Seal(*way.to, plain[0]);
      }
      for (const std::size_t index : opening) {
        const agent::CallResult opened = into->receive->Call(MQXR_XMIT, sealed[index]);
        ASSERT_EQ(opened.exitResponse, MQXCC_OK);
        ASSERT_EQ(opened.data, plain[index]);
      }
      const agent::CallResult refused = into->receive->Call(MQXR_XMIT, bad);
      {
        SCOPED_TRACE("the segment refused");
        ExpectNothingHandedOn(refused, bad, plain[badPlain]);
      }
      const auto line = ExpectedLine(bad, opening.size());
      if (line.has_value()) {
        EXPECT_TRUE(LoggedAt(*into, line->first, line->second)) << line->first << " " << line->second;
      }
      const agent::CallResult after = into->receive->Call(MQXR_XMIT, later);
      ExpectNothingHandedOn(after, later, plain[laterPlain]);
      EXPECT_TRUE(LoggedAt(*into, "ZOL9879E", kEndedAtReceive));
      // Nor does that end's send exit seal anything more.
      const agent::CallResult back = into->send->Call(MQXR_XMIT, plain[0]);
      ExpectNothingHandedOn(back, plain[0], plain[0]);
      EXPECT_TRUE(LoggedAt(*into, "ZOL9879E", kEndedAtSend));
    }
  }
}

// The message exits of a profile-2 channel that cannot be tied to their session: each closes the
// channel at its segment with 879 E, naming itself and the reason, and hands nothing on.
class Profile2Untied : public Profile2Segments {
 public:  // the cases' arrangements are named in the test's table
  // The exit called, its end and the segment it gets: for a send exit a plain segment, for a
  // receive exit one its partner sealed (or bytes like one, where there is no partner session).
  struct Probe {
    const Profile2End* end = nullptr;
    agent::ExitInstance* exit = nullptr;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> plain;
  };
  using Arrange = void (Profile2Untied::*)(bool sendExit, Probe* probe);

  // `end`'s send or receive exit with its segment; `partner` seals the segment for a receive exit.
  static void Aim(const Profile2End& end, bool sendExit, const Profile2End* partner, Probe* probe) {
    probe->end = &end;
    probe->exit = sendExit ? end.send.get() : end.receive.get();
    probe->plain = PlainSegment(100, 7);
    if (sendExit) {
      probe->data = probe->plain;
    } else if (partner != nullptr) {
      probe->data = Seal(*partner, probe->plain);
    } else {
      probe->data = RandomBytes(probe->plain.size() + kProfile2SealSize, 8);
    }
  }
  // Keeps an end made for one case alive to its end, its message exits given MQXR_INIT.
  Profile2End& Keep(std::unique_ptr<Profile2End> end) {
    for (agent::ExitInstance* exit : {end->send.get(), end->receive.get()}) {
      EXPECT_EQ(exit->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    }
    kept_.push_back(std::move(end));
    return *kept_.back();
  }
  // QM1's send or receive exit of a passed channel takes its session with a first segment.
  void BindAtQm1(bool sendExit) {
    if (sendExit) {
      Seal(*sending_, PlainSegment(30, 9));
      return;
    }
    const std::vector<std::uint8_t> plain = PlainSegment(30, 9);
    const agent::CallResult opened = sending_->receive->Call(MQXR_XMIT, Seal(*receiving_, plain));
    EXPECT_EQ(opened.exitResponse, MQXCC_OK);
    EXPECT_EQ(opened.data, plain);
  }

  // A profile-2 definition whose security exit never ran.
  void NoHandle(bool sendExit, Probe* probe) { Aim(Keep(MakeEnd(1, MQCHT_SENDER)), sendExit, nullptr, probe); }
  // A handle that no session of the process has.
  void UnknownHandle(bool sendExit, Probe* probe) {
    auto end = MakeEnd(1, MQCHT_SENDER);
    std::memcpy(end->definition.SecurityUserData + 14, " @0123456789abcdef", 18);
    Aim(Keep(std::move(end)), sendExit, nullptr, probe);
  }
  // Another channel's definition (another name, or another type) with the session's handle.
  void OtherChannel(bool sendExit, Probe* probe, MQLONG type, const char* name) {
    ASSERT_TRUE(OpenChannel());
    auto other = MakeEnd(1, type);
    std::memset(other->definition.ChannelName, ' ', sizeof other->definition.ChannelName);
    std::memcpy(other->definition.ChannelName, name, std::strlen(name));
    std::memcpy(other->definition.SecurityUserData, sending_->definition.SecurityUserData,
                sizeof other->definition.SecurityUserData);
    Aim(Keep(std::move(other)), sendExit, receiving_.get(), probe);
  }
  void OtherName(bool sendExit, Probe* probe) { OtherChannel(sendExit, probe, MQCHT_SENDER, "TO.QM3"); }
  void OtherType(bool sendExit, Probe* probe) { OtherChannel(sendExit, probe, MQCHT_SERVER, "TO.QM2"); }
  // A requester whose partner runs no security exit is never asked to start: no handshake.
  void RequesterNeverAsked(bool sendExit, Probe* probe) {
    auto server = MakeEnd(1, MQCHT_SERVER);
    auto requester = MakeEnd(2, MQCHT_REQUESTER);
    agent::ChannelEnd withoutExit = server->Exits();
    withoutExit.security = nullptr;
    const agent::DialogResult dialog = agent::RunSecurityDialog(withoutExit, requester->Exits());
    EXPECT_TRUE(dialog.completed) << dialog.Describe();
    Keep(std::move(server));
    Aim(Keep(std::move(requester)), sendExit, nullptr, probe);
  }
  // Message 1 changed on the wire: the responder (QM1) refuses it and answers with a refusal, the
  // initiator (QM2) reads the refusal and closes; neither session passed.
  void RefusedHandshake(bool sendExit, Probe* probe, bool atResponder) {
    sending_ = MakeEnd(1, MQCHT_SENDER);
    receiving_ = MakeEnd(2, MQCHT_RECEIVER);
    const agent::DialogResult dialog =
        agent::RunSecurityDialog(sending_->Exits(), receiving_->Exits(), [](MQLONG, std::vector<std::uint8_t>& m) {
          if (m.size() > 50) m[50] ^= 0x01;
        });
    EXPECT_TRUE(dialog.closed) << dialog.Describe();
    for (agent::ExitInstance* exit :
         {sending_->send.get(), sending_->receive.get(), receiving_->send.get(), receiving_->receive.get()}) {
      EXPECT_EQ(exit->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    }
    Aim(atResponder ? *sending_ : *receiving_, sendExit, nullptr, probe);
  }
  void RefusedAtResponder(bool sendExit, Probe* probe) { RefusedHandshake(sendExit, probe, true); }
  void RefusedAtInitiator(bool sendExit, Probe* probe) { RefusedHandshake(sendExit, probe, false); }
  // The security exit had MQXR_TERM after the message exit bound.
  void SessionEnded(bool sendExit, Probe* probe) {
    ASSERT_TRUE(OpenChannel());
    BindAtQm1(sendExit);
    Aim(*sending_, sendExit, receiving_.get(), probe);
    sending_->security->Call(MQXR_TERM);
  }
  // A second exit instance of the same type on the same definition, after the first bound.
  void SecondInstance(bool sendExit, Probe* probe) {
    ASSERT_TRUE(OpenChannel());
    BindAtQm1(sendExit);
    Aim(*sending_, sendExit, receiving_.get(), probe);
    second_ = MakeExit(1, sendExit ? MQXT_CHANNEL_SEND_EXIT : MQXT_CHANNEL_RCV_EXIT, &sending_->definition);
    EXPECT_EQ(second_->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    probe->exit = second_.get();
  }
  // Another handle in SecurityUserData after the exit bound.
  void HandleChanged(bool sendExit, Probe* probe) {
    ASSERT_TRUE(OpenChannel());
    BindAtQm1(sendExit);
    Aim(*sending_, sendExit, receiving_.get(), probe);
    char& digit = sending_->definition.SecurityUserData[31];
    digit = digit == '0' ? '1' : '0';
  }
  // MQ's parameters change before the first segment, or after the exit bound.
  void Parms(bool sendExit, Probe* probe, bool bound, MQLONG version, MQBOOL sharing) {
    ASSERT_TRUE(OpenChannel());
    if (bound) BindAtQm1(sendExit);
    Aim(*sending_, sendExit, receiving_.get(), probe);
    probe->exit->parms().Version = version;
    probe->exit->parms().SharingConversations = sharing;
  }
  void OldParms(bool sendExit, Probe* probe) { Parms(sendExit, probe, false, 6, MQ_FALSE); }
  void OldParmsBound(bool sendExit, Probe* probe) { Parms(sendExit, probe, true, 6, MQ_FALSE); }
  void Shared(bool sendExit, Probe* probe) { Parms(sendExit, probe, false, MQCXP_VERSION_9, MQ_TRUE); }
  void SharedBound(bool sendExit, Probe* probe) { Parms(sendExit, probe, true, MQCXP_VERSION_9, MQ_TRUE); }

  std::vector<std::unique_ptr<Profile2End>> kept_;
  std::unique_ptr<agent::ExitInstance> second_;
};

TEST_F(Profile2Untied, EveryReasonClosesTheChannelAndHandsNothingOn) {
  struct Row {
    const char* label;
    Arrange arrange;
    const char* status;
  };
  const Row rows[] = {
      {.label = "no handle", .arrange = &Profile2Untied::NoHandle, .status = "0x0B07"},
      {.label = "unknown handle", .arrange = &Profile2Untied::UnknownHandle, .status = "0x0B08"},
      {.label = "another channel's name", .arrange = &Profile2Untied::OtherName, .status = "0x0B09"},
      {.label = "another channel's type", .arrange = &Profile2Untied::OtherType, .status = "0x0B09"},
      {.label = "requester never asked to start", .arrange = &Profile2Untied::RequesterNeverAsked, .status = "0x0B0A"},
      {.label = "handshake refused by this end", .arrange = &Profile2Untied::RefusedAtResponder, .status = "0x0B0A"},
      {.label = "handshake refused by the partner", .arrange = &Profile2Untied::RefusedAtInitiator, .status = "0x0B0A"},
      {.label = "session ended", .arrange = &Profile2Untied::SessionEnded, .status = "0x0B0B"},
      {.label = "second instance", .arrange = &Profile2Untied::SecondInstance, .status = "0x0B0C"},
      {.label = "handle changed", .arrange = &Profile2Untied::HandleChanged, .status = "0x0B0D"},
      {.label = "MQCXP version 6", .arrange = &Profile2Untied::OldParms, .status = "0x0B02"},
      {.label = "MQCXP version 6 after binding", .arrange = &Profile2Untied::OldParmsBound, .status = "0x0B02"},
      {.label = "shared conversations", .arrange = &Profile2Untied::Shared, .status = "0x0B03"},
      {.label = "shared conversations after binding", .arrange = &Profile2Untied::SharedBound, .status = "0x0B03"},
  };
  for (const Row& row : rows) {
    for (const bool sendExit : {true, false}) {
      SCOPED_TRACE(std::string(row.label) + (sendExit ? ", send exit" : ", receive exit"));
      kept_.clear();
      second_.reset();
      Probe probe;
      (this->*row.arrange)(sendExit, &probe);
      ASSERT_NE(probe.exit, nullptr);
      const agent::CallResult refused = probe.exit->Call(MQXR_XMIT, probe.data);
      ExpectNothingHandedOn(refused, probe.data, probe.plain);
      EXPECT_EQ(probe.exit->exitBuffer(), nullptr);
      EXPECT_TRUE(LoggedAt(
          *probe.end, "ZOL9879E",
          std::string("the ") + (sendExit ? "send" : "receive") +
              " exit cannot be tied to its profile 2 session; the channel is closed. Error code: " + row.status + "\n"))
          << ::testing::PrintToString(LogOf(probe.end->queueManager));
    }
  }
}

}  // namespace
}  // namespace karvelin::test
