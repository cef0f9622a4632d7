// The exits under no memory. Every heap allocation made inside one call of the entry point is made
// to fail in turn, the first, then the second, and so on until a call meets no failure, and each
// call must end as it would with memory or as a failure of its exit, never half-done: no segment
// leaves unsealed, none is delivered unopened, no exchange goes on after a failure. Under
// AddressSanitizer the same runs show that nothing leaks or is freed twice. The failing heap is
// support/heap_faults.h; this program has a main of its own to give OpenSSL that heap before it
// allocates anything.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "base/exit_state.h"
#include "base/faults.h"
#include "base/status.h"
#include "crypto/curve25519.h"
#include "segment/profile2_segment.h"
#include "handshake/handshake.h"
#include "handshake/profile2_handshake.h"
#include "keys/channel_keys.h"
#include "keys/profile2_keys.h"
#include "log/metrics.h"
#include "mq/exit_buffer.h"
#include "mq/profile2_config.h"
#include "mq/profile2_sessions.h"
#include "segment/segment.h"
#include "support/exit_fixture.h"
#include "support/heap_faults.h"
#include "support/key_fixtures.h"
#include "support/noise_session.h"
#include "support/profile2_end.h"

namespace karvelin::test {
namespace {

using heap_faults::FailNthAllocation;

// Twenty characters: a name this long is kept on the heap wherever the library makes a string of it.
constexpr char kChannel[] = "TO.QM2.ON.LONG.ROUTE";
static_assert(sizeof kChannel - 1 == kChannelNameMax);

// No call comes near this many allocations; a count past it means the loop does not end.
constexpr long kMostAllocations = 100000;

const std::string kCallFailed = "Exit call failed unexpectedly and is answered as a failure\n";

// The two ends of the channel: QM1 sends and answers the challenge, QM2 receives and makes it.
const KeyStore& SendingEnd() {
  static const KeyStore keys = EndKeys(CachedKey("qm1"), CachedKey("qm2"));
  return keys;
}
const KeyStore& ReceivingEnd() {
  static const KeyStore keys = EndKeys(CachedKey("qm2"), CachedKey("qm1"));
  return keys;
}

void InstallChannelKeys(const KeyStore& keys) {
  KeysOfChannel(kChannel).Install(std::make_shared<const KeyStore>(keys));
}

MQCD Definition(MQLONG channelType) {
  agent::ChannelSettings settings = SenderSettings();
  settings.channelName = kChannel;
  settings.channelType = channelType;
  settings.securityUserData = "DEBUG";  // every debug line and dump is written too
  return agent::MakeChannelDefinition(settings);
}

std::vector<std::uint8_t> PlainSegment(std::size_t length) {
  std::vector<std::uint8_t> segment(length);
  for (std::size_t i = 0; i < length; ++i) segment[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return segment;
}

// Profile 2's channel: QM1's end in this process, whose key files the fixture writes, its partner
// QM2 on the core. Any 32 bytes are such keys.
Profile2Pairing Profile2Channel(MQLONG channelType) {
  Profile2Pairing pairing{.channel = kChannel, .libraryQueueManager = "QM1", .partnerQueueManager = "QM2"};
  pairing.libraryType = channelType;
  pairing.partnerType = channelType == MQCHT_SENDER ? MQCHT_RECEIVER : MQCHT_SENDER;
  pairing.libraryKey.fill(0x51);
  pairing.partnerKey.fill(0x52);
  pairing.authoritySeed.fill(0x53);
  return pairing;
}

std::size_t Sessions() { return Profile2SessionTable::OfProcess().size(); }

// The rest of a profile-2 channel instance around the call under test: the end's definition, its
// security exit when the call is a message exit's, and the partner on the core.
struct Profile2Side {
  explicit Profile2Side(MQLONG channelType)
      : pairing(Profile2Channel(channelType)), definition(Profile2Definition(pairing, "DEBUG PROFILE2")) {}
  Profile2Pairing pairing;
  MQCD definition;
  std::optional<LibraryExit> security;
  Profile2CorePartner partner;
};

// One call of an exit instance as a case makes it ready, and what the case keeps to check it by.
struct Exchange {
  DirectCall call;
  std::vector<std::uint8_t> plain;   // the plain segment that is sealed or opened
  HandshakeContext partner{};        // the partner's side of the exchange
  HandshakeContext challenge{};      // the challenge the partner sent, as it kept it
  std::uint64_t keysVersion = 0;     // the channel's keys before the call
  std::unique_ptr<Profile2Side> p2;  // for a case on profile 2
};

// Calls the instance once more for `reason`, with no data and nothing armed.
void CallAgain(Exchange& x, MQLONG reason) {
  x.call.parms.ExitReason = reason;
  x.call.SetData({});
  x.call.Run();
}

// The challenge QM2 sends, for the answering end.
void ReceiveChallenge(Exchange& x) {
  ASSERT_EQ(NewChallenge(&x.partner), 0);
  x.challenge = x.partner;
  std::vector<std::uint8_t> ham(kHamMaxSize);
  MQLONG length = 0;
  ASSERT_EQ(BuildHam(ham.data(), &length, &x.partner, ReceivingEnd()), 0);
  ham.resize(static_cast<std::size_t>(length));
  x.call.SetData(std::move(ham));
}

// This receiving end sends its challenge, and the answer of QM1 comes back.
void ReceiveAnswer(Exchange& x) {
  CallAgain(x, MQXR_INIT_SEC);
  ASSERT_EQ(x.call.parms.ExitResponse, MQXCC_SEND_AND_REQUEST_SEC_MSG);
  HandshakeContext answering;
  ASSERT_EQ(CheckHam(&answering, static_cast<const std::uint8_t*>(x.call.exitBuffer), x.call.dataLength, SendingEnd()),
            0);
  std::vector<std::uint8_t> answer(kHamMaxSize);
  MQLONG length = 0;
  ASSERT_EQ(BuildHam(answer.data(), &length, &answering, SendingEnd()), 0);
  answer.resize(static_cast<std::size_t>(length));
  x.call.SetData(std::move(answer));
}

void NoteKeys(Exchange& x) { x.keysVersion = KeysOfChannel(kChannel).version(); }
void SetPlain(Exchange& x) { x.call.SetData(x.plain); }

void ReceiveSealed(Exchange& x) {
  std::vector<std::uint8_t> copy = x.plain;
  const SegmentResult sealed = SealSegment(copy.data(), static_cast<MQLONG>(copy.size()), SendingEnd());
  ASSERT_NE(sealed.buffer, nullptr);
  x.call.SetData(std::vector<std::uint8_t>(sealed.buffer, sealed.buffer + sealed.length));
  void* buffer = sealed.buffer;
  FreeExitBuffer(&buffer, nullptr);
}

// By its channel's end the instance has made its record and left a buffer in the slot.
void AfterChallenge(Exchange& x) { CallAgain(x, MQXR_INIT_SEC); }
void AfterSegment(Exchange& x, void (*segment)(Exchange&)) {
  x.call.parms.ExitReason = MQXR_XMIT;
  segment(x);
  x.call.Run();
  ASSERT_EQ(x.call.parms.ExitResponse2, MQXR2_USE_EXIT_BUFFER);
  x.call.SetData({});
}
void AfterSeal(Exchange& x) { AfterSegment(x, SetPlain); }
void AfterOpen(Exchange& x) { AfterSegment(x, ReceiveSealed); }

const std::uint8_t* ExitBytes(const Exchange& x) { return static_cast<const std::uint8_t*>(x.call.exitBuffer); }

// What a call that worked leaves, checked against the partner's own view of it.
void KeysLoaded(const Exchange& x) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_OK);
  EXPECT_EQ(x.call.parms.ExitResponse2, 0);
  EXPECT_NE(KeysOfChannel(kChannel).version(), x.keysVersion);
  const auto keys = KeysOfChannel(kChannel).Current();
  EXPECT_TRUE(keys->ownPrivate.usable() && keys->partnerPublic.usable()) << "keys that cannot work were taken";
}
void ChallengeSent(const Exchange& x) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_SEND_AND_REQUEST_SEC_MSG);
  ASSERT_EQ(x.call.parms.ExitResponse2, MQXR2_USE_EXIT_BUFFER);
  HandshakeContext opened;
  EXPECT_EQ(CheckHam(&opened, ExitBytes(x), x.call.dataLength, SendingEnd()), 0);
  EXPECT_EQ(opened.contentLength, kChallengeSize);
}
void AnswerSent(const Exchange& x) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_SEND_SEC_MSG);
  ASSERT_EQ(x.call.parms.ExitResponse2, MQXR2_USE_EXIT_BUFFER);
  HandshakeContext partner = x.partner;
  EXPECT_EQ(CheckAnswer(&partner, x.challenge, ExitBytes(x), x.call.dataLength, ReceivingEnd()), 0);
}
void GoesOn(const Exchange& x) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_OK);
  EXPECT_EQ(x.call.parms.ExitResponse2, 0);
}
void Released(const Exchange& x) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_OK);
  EXPECT_EQ(x.call.exitBuffer, nullptr);
  const std::uint8_t zeros[sizeof x.call.parms.ExitUserArea] = {};
  EXPECT_EQ(std::memcmp(x.call.parms.ExitUserArea, zeros, sizeof zeros), 0);
}
void Sealed(const Exchange& x) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_OK);
  ASSERT_EQ(x.call.parms.ExitResponse2, MQXR2_USE_EXIT_BUFFER);
  const SegmentResult opened = OpenSegment(ExitBytes(x), x.call.dataLength, ReceivingEnd());
  ASSERT_NE(opened.buffer, nullptr) << "the segment that goes on does not open";
  EXPECT_EQ(std::vector<std::uint8_t>(opened.buffer, opened.buffer + opened.length), x.plain);
  void* buffer = opened.buffer;
  FreeExitBuffer(&buffer, nullptr);
}
void Opened(const Exchange& x) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_OK);
  ASSERT_EQ(x.call.parms.ExitResponse2, MQXR2_USE_EXIT_BUFFER);
  ASSERT_EQ(x.call.dataLength, static_cast<MQLONG>(x.plain.size()));
  EXPECT_EQ(std::vector<std::uint8_t>(ExitBytes(x), ExitBytes(x) + x.call.dataLength), x.plain);
}
// A failed INIT leaves the keys the channel had.
void KeysKept(const Exchange& x) { EXPECT_EQ(KeysOfChannel(kChannel).version(), x.keysVersion); }

// --- Profile 2 ------------------------------------------------------------------------------------

// What the call passed on: DataLength bytes of the exit buffer or of the agent buffer.
std::vector<std::uint8_t> Passed(const Exchange& x) {
  const auto length = static_cast<std::size_t>(std::max<MQLONG>(x.call.dataLength, 0));
  if ((x.call.parms.ExitResponse2 & MQXR2_USE_EXIT_BUFFER) != 0) {
    if (x.call.exitBuffer == nullptr) return {};
    return std::vector<std::uint8_t>(ExitBytes(x), ExitBytes(x) + length);
  }
  return std::vector<std::uint8_t>(
      x.call.agentBuffer.begin(),
      x.call.agentBuffer.begin() + static_cast<std::ptrdiff_t>(std::min(length, x.call.agentBuffer.size())));
}

// MQ names the partner from the call after MQXR_INIT on.
void NamePartner(Exchange& x) {
  std::memset(x.call.parms.PartnerName, ' ', sizeof x.call.parms.PartnerName);
  std::memcpy(x.call.parms.PartnerName, "QM2", 3);
}

// The security exit under test had its MQXR_INIT.
void P2Started(Exchange& x) {
  CallAgain(x, MQXR_INIT);
  ASSERT_EQ(x.call.parms.ExitResponse, MQXCC_OK);
  NamePartner(x);
}

// The partner's message 1 came to an end that answers; `changed` breaks its tag.
void P2MessageOne(Exchange& x, bool changed) {
  P2Started(x);
  Profile2Side& p2 = *x.p2;
  std::vector<std::uint8_t> message(kProfile2MessageSize);
  ASSERT_EQ(p2.partner.Start(p2.pairing, true), status::kOk);
  ASSERT_EQ(p2.partner.handshake.Write(message), status::kOk);
  if (changed) message.back() ^= 1;
  x.call.SetData(std::move(message));
}
void P2FirstMessageCame(Exchange& x) { P2MessageOne(x, false); }
void P2ChangedMessageCame(Exchange& x) { P2MessageOne(x, true); }

// This end wrote message 1, and the partner's message 2 came back.
void P2SecondMessageCame(Exchange& x) {
  P2Started(x);
  CallAgain(x, MQXR_INIT_SEC);
  ASSERT_EQ(x.call.parms.ExitResponse, MQXCC_SEND_AND_REQUEST_SEC_MSG);
  Profile2Side& p2 = *x.p2;
  const std::vector<std::uint8_t> first = Passed(x);
  std::vector<std::uint8_t> second(kProfile2MessageSize);
  std::uint32_t refusal = 0;
  ASSERT_EQ(p2.partner.Start(p2.pairing, false), status::kOk);
  ASSERT_EQ(p2.partner.handshake.Read(first.data(), first.size(), &refusal), status::kOk);
  ASSERT_EQ(p2.partner.handshake.Write(second), status::kOk);
  ASSERT_EQ(p2.partner.handshake.Finish(&p2.partner.send, &p2.partner.receive), status::kOk);
  x.call.SetData(std::move(second));
}

// The security exit under test passed its handshake.
void P2Passed(Exchange& x) {
  P2SecondMessageCame(x);
  x.call.parms.ExitReason = MQXR_SEC_MSG;
  x.call.Run();
  ASSERT_EQ(x.call.parms.ExitResponse, MQXCC_OK);
  x.call.SetData({});
}

// The channel's security exit passed its handshake and the message exit under test had MQXR_INIT.
void P2Bound(Exchange& x) {
  Profile2Side& p2 = *x.p2;
  p2.security.emplace(MQXT_CHANNEL_SEC_EXIT, &p2.definition, p2.pairing.partnerQueueManager);
  ASSERT_TRUE(RunProfile2Handshake(p2.pairing, *p2.security, p2.partner));
  x.call.definition = p2.definition;
  CallAgain(x, MQXR_INIT);
  ASSERT_EQ(x.call.parms.ExitResponse, MQXCC_OK);
  NamePartner(x);
}
// The plain segment in an agent buffer without room for the seal, or with it.
void P2PlainWithoutRoom(Exchange& x) {
  P2Bound(x);
  x.call.SetData(x.plain);
}
void P2PlainWithRoom(Exchange& x) {
  P2Bound(x);
  std::vector<std::uint8_t> buffer = x.plain;
  buffer.resize(x.plain.size() + kProfile2SealSize);
  x.call.SetData(std::move(buffer));
  x.call.dataLength = static_cast<MQLONG>(x.plain.size());
}
void P2SealedCame(Exchange& x) {
  P2Bound(x);
  std::vector<std::uint8_t> sealed(x.plain.size() + kProfile2SealSize);
  Profile2SegmentResult result;
  ASSERT_EQ(SealProfile2Segment(&x.p2->partner.send, x.plain, sealed, &result), status::kOk);
  x.call.SetData(std::move(sealed));
}

void P2SessionMade(const Exchange& x) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_OK);
  EXPECT_EQ(x.call.parms.ExitResponse2, 0);
  EXPECT_EQ(Sessions(), 1u);
  std::uint64_t handle = 0;
  EXPECT_EQ(ReadSessionHandle(x.call.definition, &handle), status::kOk);
}
// A failed MQXR_INIT leaves no session, half-made or not.
void P2NoSession(const Exchange& x) {
  EXPECT_EQ(Sessions(), 0u) << "a half-made session stayed";
  EXPECT_EQ(x.call.exitBuffer, nullptr);
}
// Nor, where the exit refused the channel itself, a record waiting for MQXR_TERM, as none does
// after a refusal on profile 1's keys.
void P2NoRecord(const Exchange& x) {
  const std::uint8_t zeros[sizeof x.call.parms.ExitUserArea] = {};
  EXPECT_EQ(std::memcmp(x.call.parms.ExitUserArea, zeros, sizeof zeros), 0);
}
void P2FirstMessageSent(const Exchange& x) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_SEND_AND_REQUEST_SEC_MSG);
  Profile2CorePartner responder;
  const std::vector<std::uint8_t> message = Passed(x);
  std::uint32_t refusal = 0;
  ASSERT_EQ(responder.Start(x.p2->pairing, false), status::kOk);
  EXPECT_EQ(responder.handshake.Read(message.data(), message.size(), &refusal), status::kOk);
}
void P2AnswerSent(const Exchange& x) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_SEND_SEC_MSG);
  Profile2CorePartner& partner = x.p2->partner;
  const std::vector<std::uint8_t> answer = Passed(x);
  std::uint32_t refusal = 0;
  EXPECT_EQ(partner.handshake.Read(answer.data(), answer.size(), &refusal), status::kOk);
  EXPECT_EQ(partner.handshake.Finish(&partner.send, &partner.receive), status::kOk);
}
void P2RefusalSent(const Exchange& x) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_SEND_SEC_MSG);
  EXPECT_FALSE(Passed(x).empty());
}
// A security step its exit refused leaves no session a message exit could take.
void P2StepRefused(const Exchange& x) {
  MQCD definition = x.call.definition;
  LibraryExit send(MQXT_CHANNEL_SEND_EXIT, &definition, "QM2");
  std::vector<std::uint8_t> segment(400, 0x11);
  EXPECT_EQ(send.CallInPlace(MQXR_XMIT, segment, 300), MQXCC_CLOSE_CHANNEL);
}
void P2InitRefused(const Exchange& x) {
  P2NoRecord(x);
  P2StepRefused(x);
}
void P2Ended(const Exchange& x) {
  Released(x);
  EXPECT_EQ(Sessions(), 0u);
}
// The sealed segment that goes on opens at the partner to the plain one: in an exit buffer when the
// agent's had no room for the seal, in place when it had.
void P2Sealed(const Exchange& x, bool inPlace) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_OK);
  EXPECT_EQ(x.call.parms.ExitResponse2, inPlace ? MQXR2_USE_AGENT_BUFFER : MQXR2_USE_EXIT_BUFFER);
  const std::vector<std::uint8_t> sealed = Passed(x);
  ASSERT_EQ(sealed.size(), x.plain.size() + kProfile2SealSize);
  std::vector<std::uint8_t> opened(sealed.size());
  Profile2SegmentResult result;
  ASSERT_EQ(OpenProfile2Segment(&x.p2->partner.receive, sealed, opened, &result), status::kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(opened.begin(), opened.begin() + static_cast<std::ptrdiff_t>(result.length)),
            x.plain);
}
void P2SealedOutOfPlace(const Exchange& x) { P2Sealed(x, false); }
void P2SealedInPlace(const Exchange& x) { P2Sealed(x, true); }
// A segment not sealed leaves the agent's bytes as they were.
void P2PlainKept(const Exchange& x) { EXPECT_EQ(x.call.agentBuffer, x.plain); }
void P2Opened(const Exchange& x) {
  EXPECT_EQ(x.call.parms.ExitResponse, MQXCC_OK);
  EXPECT_EQ(Passed(x), x.plain);
}

// A line that tells of the missing memory: its identifier and a part of its text.
struct NoMemoryLine {
  const char* identifier;
  std::string text;
};
const NoMemoryLine kBufferFailed{"ZOL9056E", "Buffer allocation failed"};
const NoMemoryLine kKeysFailed{"ZOL9877E", status::StatusText(status::kProfile2NoMemory)};

bool HasIdentifier(const std::vector<std::string>& lines, const char* identifier) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(identifier) != std::string::npos; });
}

bool Tells(const std::vector<std::string>& lines, const NoMemoryLine& line) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& written) {
    return written.find(line.identifier) != std::string::npos && written.find(line.text) != std::string::npos;
  });
}

struct FaultCase {
  const char* label;
  MQLONG exitId;
  MQLONG reason;  // of the call under test
  MQLONG channelType;
  const KeyStore& (*endKeys)();  // the keys this end of the channel holds
  std::size_t segment = 0;       // the plain segment's length, where there is one
  // Gets the instance ready with nothing armed: its earlier calls, the data of the call under test.
  void (*prepare)(Exchange&) = nullptr;
  void (*worked)(const Exchange&);             // checks a call that did what it is for
  void (*refused)(const Exchange&) = nullptr;  // further checks of a call that failed
  // Further checks of a call that its exit refused (not the entry point), and a line by which the
  // exit tells of a refusal it sent the partner in an answer of the ordinary kind.
  void (*refusedByExit)(const Exchange&) = nullptr;
  const char* refusalSent = nullptr;
  // Whether a failure can reach the entry point itself (the channel's name is made a string).
  bool reachesEntry = true;
  bool profile2 = false;  // the channel asks for profile 2 (Profile2Side)
  bool metrics = false;   // the process writes its metrics file
  // The lines a call that has no memory writes, each of which some failed allocation must bring,
  // and the answer of a call that wrote one, which hands nothing on.
  std::vector<NoMemoryLine> noMemory = {};
  MQLONG noMemoryAnswer = 0;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.label; }

// The lines a log file gained since the last look.
class LogTail {
 public:
  explicit LogTail(std::filesystem::path file) : file_(std::move(file)) {}
  std::vector<std::string> Next() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return {};
    in.seekg(static_cast<std::streamoff>(offset_));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += text.size();
    return WithoutTimestamps(SplitLines(text));
  }

 private:
  std::filesystem::path file_;
  std::size_t offset_ = 0;
};

class HeapFaultTest : public ExitFixture, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    ExitFixture::SetUp();
    if (IsSkipped()) return;
    const FaultCase& c = GetParam();
    if (c.profile2) {
      if (!backend::kHasProfile2) GTEST_SKIP() << "no profile 2 in this build";
      ASSERT_EQ(WriteProfile2EndKeys(dir_.path() / "keys", Profile2Channel(c.channelType)), status::kOk);
      return;
    }
    WriteKeyFiles(dir_.path() / "keys", "QM1", CachedKey("qm1"), kChannel, "QM2", CachedKey("qm2"),
                  CachedKey("authority"));
    InstallChannelKeys(c.endKeys());
  }

  // A fresh instance of the case's exit, ready for the call under test.
  Exchange Ready() {
    const FaultCase& c = GetParam();
    Exchange x{.call = DirectCall(c.exitId, c.reason, Definition(c.channelType)),
               .plain = PlainSegment(c.segment),
               .p2 = c.profile2 ? std::make_unique<Profile2Side>(c.channelType) : nullptr};
    if (x.p2 != nullptr) x.call.definition = x.p2->definition;
    if (c.prepare != nullptr) c.prepare(x);
    x.call.parms.ExitReason = c.reason;
    x.call.MarkUntouched();
    return x;
  }

  // Whether the call was answered as its exit answers a failure.
  static bool Refused(const FaultCase& c, const Exchange& x) {
    const MQCXP& parms = x.call.parms;
    if (c.reason == MQXR_TERM) return false;  // at channel end there is no refusing
    if (c.exitId == MQXT_CHANNEL_SEC_EXIT) {
      return parms.ExitResponse == MQXCC_SUPPRESS_FUNCTION || parms.ExitResponse == MQXCC_CLOSE_CHANNEL;
    }
    return parms.ExitResponse == MQXCC_CLOSE_CHANNEL && parms.ExitResponse2 == MQXR2_USE_AGENT_BUFFER &&
           x.call.exitBuffer == nullptr;
  }

  // The answer of the entry point itself to a call that did not run to its end.
  static void AnsweredByEntry(const FaultCase& c, const Exchange& x) {
    const MQCXP& parms = x.call.parms;
    if (c.reason == MQXR_TERM) {
      EXPECT_EQ(parms.ExitResponse, MQXCC_OK);
    } else if (c.exitId == MQXT_CHANNEL_SEC_EXIT) {
      EXPECT_EQ(parms.ExitResponse, MQXCC_SUPPRESS_FUNCTION);
      EXPECT_EQ(parms.ExitResponse2, 0);
    } else {
      EXPECT_EQ(parms.ExitResponse, MQXCC_CLOSE_CHANNEL);
      EXPECT_EQ(parms.ExitResponse2, MQXR2_USE_AGENT_BUFFER);
    }
    EXPECT_EQ(x.call.exitBuffer, nullptr);
    EXPECT_EQ(x.call.exitBufferLength, 0);
  }
};

TEST_P(HeapFaultTest, EveryFailedAllocationEndsTheCallAsAFailure) {
  const FaultCase& c = GetParam();
  LogTail log(QueueManagerLog("QM1"));
  const std::string entryLine = Line("ZOL9002E", "QM1", kCallFailed);
  {
    // The process's first call, with nothing armed: it sets the process up, and the case works.
    Exchange x = Ready();
    x.call.Run();
    c.worked(x);
    if (c.reason != MQXR_TERM) CallAgain(x, MQXR_TERM);
    x.p2.reset();
    ASSERT_FALSE(HasFailure());
  }
  (void)log.Next();
  if (c.metrics) {
    // From here on every call of the case writes the file too (the first segment, the end).
    const std::string folder = (dir_.path() / "metrics" / "").string();
    std::filesystem::create_directories(folder);
    std::memcpy(GetExitState().metricsDirectory, folder.c_str(), folder.size() + 1);
  }

  int refusals = 0;
  int byEntry = 0;
  std::vector<int> toldOfNoMemory(c.noMemory.size(), 0);
  long nth = 1;
  for (;; ++nth) {
    ASSERT_LT(nth, kMostAllocations);
    SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
    Exchange x = Ready();
    (void)log.Next();
    const std::vector<std::uint8_t> agentBytes = x.call.agentBuffer;
    bool hit = false;
    {
      const FailNthAllocation failing(nth);
      x.call.Run();
      hit = failing.hit();
    }
    const std::vector<std::string> lines = log.Next();
    if (!hit) {
      // The call needs fewer allocations: it met no failure and must have worked.
      EXPECT_FALSE(HasLine(lines, entryLine));
      c.worked(x);
    } else if (HasLine(lines, entryLine)) {
      ++byEntry;
      AnsweredByEntry(c, x);
      if (c.refused != nullptr) c.refused(x);
    } else if (Refused(c, x) || (c.refusalSent != nullptr && HasIdentifier(lines, c.refusalSent))) {
      ++refusals;
      if (c.refused != nullptr) c.refused(x);
      if (c.refusedByExit != nullptr) c.refusedByExit(x);
      for (std::size_t i = 0; i < c.noMemory.size(); ++i) {
        if (!Tells(lines, c.noMemory[i])) continue;
        ++toldOfNoMemory[i];
        EXPECT_EQ(x.call.parms.ExitResponse, c.noMemoryAnswer) << c.noMemory[i].identifier;
        EXPECT_EQ(x.call.exitBuffer, nullptr) << c.noMemory[i].identifier;
        EXPECT_EQ(x.call.parms.ExitResponse2 & MQXR2_USE_EXIT_BUFFER, 0) << c.noMemory[i].identifier;
        EXPECT_EQ(x.call.agentBuffer, agentBytes) << c.noMemory[i].identifier;
      }
    } else {
      // Only a failure the library could do without may end in the call's ordinary result, and
      // then that result must be sound.
      c.worked(x);
    }
    if (c.reason != MQXR_TERM) CallAgain(x, MQXR_TERM);
    if (c.profile2) {
      x.p2.reset();
      EXPECT_EQ(Sessions(), 0u) << "a session stayed after MQXR_TERM";
    }
    if (!hit || HasFailure()) break;
  }
  RecordProperty("allocations", std::to_string(nth - 1));
  RecordProperty("refused", std::to_string(refusals));
  if (c.metrics) {
    // The calls wrote the file (where no allocation failed inside its writing).
    EXPECT_TRUE(std::filesystem::exists(MetricsFilePath()));
  }
  RecordProperty("answeredByEntry", std::to_string(byEntry));
  if (c.reachesEntry) {
    EXPECT_GT(byEntry, 0) << "no failure reached the entry point";
  }
  for (std::size_t i = 0; i < c.noMemory.size(); ++i) {
    RecordProperty(std::string("toldOfNoMemory") + c.noMemory[i].identifier, std::to_string(toldOfNoMemory[i]));
    EXPECT_GT(toldOfNoMemory[i], 0) << "no failure wrote " << c.noMemory[i].identifier;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, HeapFaultTest,
    ::testing::Values(
        FaultCase{.label = "SecurityInit", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_INIT,
                  .channelType = MQCHT_SENDER, .endKeys = SendingEnd, .prepare = NoteKeys, .worked = KeysLoaded,
                  .refused = KeysKept},
        FaultCase{.label = "SecurityInitSecOnReceiver", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_INIT_SEC,
                  .channelType = MQCHT_RECEIVER, .endKeys = ReceivingEnd, .worked = ChallengeSent},
        FaultCase{.label = "SecurityAnswerOnSender", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_SEC_MSG,
                  .channelType = MQCHT_SENDER, .endKeys = SendingEnd, .prepare = ReceiveChallenge,
                  .worked = AnswerSent},
        FaultCase{.label = "SecurityCheckOnReceiver", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_SEC_MSG,
                  .channelType = MQCHT_RECEIVER, .endKeys = ReceivingEnd, .prepare = ReceiveAnswer,
                  .worked = GoesOn},
        FaultCase{.label = "SecurityParms", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_SEC_PARMS,
                  .channelType = MQCHT_SVRCONN, .endKeys = ReceivingEnd, .worked = GoesOn, .reachesEntry = false},
        FaultCase{.label = "SecurityTerm", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_TERM,
                  .channelType = MQCHT_RECEIVER, .endKeys = ReceivingEnd, .prepare = AfterChallenge,
                  .worked = Released, .reachesEntry = false},
        FaultCase{.label = "SendSegmentOf300", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                  .channelType = MQCHT_SENDER, .endKeys = SendingEnd, .segment = 300, .prepare = SetPlain,
                  .worked = Sealed},
        FaultCase{.label = "SendSegmentOf10000", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                  .channelType = MQCHT_SENDER, .endKeys = SendingEnd, .segment = 10000, .prepare = SetPlain,
                  .worked = Sealed},
        FaultCase{.label = "SendTerm", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_TERM,
                  .channelType = MQCHT_SENDER, .endKeys = SendingEnd, .segment = 500, .prepare = AfterSeal,
                  .worked = Released, .reachesEntry = false},
        FaultCase{.label = "SendSegmentWithMetrics", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                  .channelType = MQCHT_SENDER, .endKeys = SendingEnd, .segment = 300, .prepare = SetPlain,
                  .worked = Sealed, .metrics = true},
        FaultCase{.label = "SendTermWithMetrics", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_TERM,
                  .channelType = MQCHT_SENDER, .endKeys = SendingEnd, .segment = 500, .prepare = AfterSeal,
                  .worked = Released, .reachesEntry = false, .metrics = true},
        FaultCase{.label = "ReceiveSealedSegment", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                  .channelType = MQCHT_RECEIVER, .endKeys = ReceivingEnd, .segment = 800, .prepare = ReceiveSealed,
                  .worked = Opened},
        FaultCase{.label = "ReceiveTerm", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_TERM,
                  .channelType = MQCHT_RECEIVER, .endKeys = ReceivingEnd, .segment = 800, .prepare = AfterOpen,
                  .worked = Released, .reachesEntry = false},
        // Profile 2: the keys, the session and the security exit's record at MQXR_INIT; the
        // messages, the refusal and the exit buffers after it.
        FaultCase{.label = "Profile2SecurityInit", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_INIT,
                  .channelType = MQCHT_RECEIVER, .endKeys = ReceivingEnd, .worked = P2SessionMade,
                  .refused = P2NoSession, .refusedByExit = P2InitRefused, .profile2 = true, .noMemory = {kBufferFailed, kKeysFailed},
                  .noMemoryAnswer = MQXCC_SUPPRESS_FUNCTION},
        FaultCase{.label = "Profile2FirstMessage", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_INIT_SEC,
                  .channelType = MQCHT_RECEIVER, .endKeys = ReceivingEnd, .prepare = P2Started,
                  .worked = P2FirstMessageSent, .refusedByExit = P2StepRefused, .profile2 = true,
                  .noMemory = {kBufferFailed}, .noMemoryAnswer = MQXCC_SUPPRESS_FUNCTION},
        FaultCase{.label = "Profile2Answer", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_SEC_MSG,
                  .channelType = MQCHT_SENDER, .endKeys = SendingEnd, .prepare = P2FirstMessageCame,
                  .worked = P2AnswerSent, .refusedByExit = P2StepRefused, .refusalSent = "ZOL9875E", .profile2 = true,
                  .noMemory = {kBufferFailed}, .noMemoryAnswer = MQXCC_SUPPRESS_FUNCTION},
        FaultCase{.label = "Profile2Refusal", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_SEC_MSG,
                  .channelType = MQCHT_SENDER, .endKeys = SendingEnd, .prepare = P2ChangedMessageCame,
                  .worked = P2RefusalSent, .refusedByExit = P2StepRefused, .profile2 = true,
                  .noMemory = {kBufferFailed}, .noMemoryAnswer = MQXCC_CLOSE_CHANNEL},
        FaultCase{.label = "Profile2Finish", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_SEC_MSG,
                  .channelType = MQCHT_RECEIVER, .endKeys = ReceivingEnd, .prepare = P2SecondMessageCame,
                  .worked = GoesOn, .refusedByExit = P2StepRefused, .profile2 = true},
        FaultCase{.label = "Profile2SecurityTerm", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_TERM,
                  .channelType = MQCHT_RECEIVER, .endKeys = ReceivingEnd, .prepare = P2Passed, .worked = P2Ended,
                  .reachesEntry = false, .profile2 = true},
        FaultCase{.label = "Profile2SendWithoutRoom", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                  .channelType = MQCHT_RECEIVER, .endKeys = ReceivingEnd, .segment = 300,
                  .prepare = P2PlainWithoutRoom, .worked = P2SealedOutOfPlace, .refusedByExit = P2PlainKept,
                  .reachesEntry = false, .profile2 = true, .noMemory = {kBufferFailed}, .noMemoryAnswer = MQXCC_CLOSE_CHANNEL},
        FaultCase{.label = "Profile2SendInPlace", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
                  .channelType = MQCHT_SENDER, .endKeys = SendingEnd, .segment = 300, .prepare = P2PlainWithRoom,
                  .worked = P2SealedInPlace, .reachesEntry = false, .profile2 = true},
        FaultCase{.label = "Profile2Receive", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
                  .channelType = MQCHT_SENDER, .endKeys = SendingEnd, .segment = 800, .prepare = P2SealedCame,
                  .worked = P2Opened, .profile2 = true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });
// clang-format on

// The process's first call fails in its set-up: the set-up is not run again for a later call, with
// another queue manager's channel, and every later call that needs it fails as its exit fails.
struct SetUpFaultCase {
  const char* label;
  long nth;            // which allocation of the first call fails
  bool logFolderRead;  // whether the set-up got as far as reading the log folder
};

void PrintTo(const SetUpFaultCase& c, std::ostream* out) { *out << c.label; }

// One later call and what it must end with.
struct LaterCall {
  const char* label;
  MQLONG exitId;
  MQLONG reason;
  MQLONG channelType;
  std::size_t segment;  // a plain segment of this length, or none
  MQLONG response;
  MQLONG response2;
  LogEntries lines;  // what it logs
};

class SetUpFaultTest : public ExitFixture, public ::testing::WithParamInterface<SetUpFaultCase> {};

TEST_P(SetUpFaultTest, SetUpIsNotRunAgainAndCallsNeedingItFail) {
  const SetUpFaultCase& c = GetParam();
  // The keys are all there: what refuses the channel is the set-up.
  WriteKeyFiles(dir_.path() / "keys", "QM1", CachedKey("qm1"), kChannel, "QM2", CachedKey("qm2"),
                CachedKey("authority"));
  agent::ChannelSettings settings = SenderSettings();
  settings.channelName = kChannel;
  DirectCall first(MQXT_CHANNEL_SEC_EXIT, MQXR_INIT, agent::MakeChannelDefinition(settings));
  first.MarkUntouched();
  {
    const FailNthAllocation failing(c.nth);
    first.Run();
    ASSERT_TRUE(failing.hit());
  }
  EXPECT_EQ(first.parms.ExitResponse, MQXCC_SUPPRESS_FUNCTION);
  EXPECT_EQ(first.parms.ExitResponse2, 0);

  // Another queue manager's channel, in another environment, changes nothing.
  SetEnv(kLogDirectoryVariable, (dir_.path() / "elsewhere" / "").string());
  agent::ChannelSettings other = settings;
  other.channelName = "TO.QM8";
  other.queueManagerName = "QM9";
  other.securityUserData = "DEBUG";
  const LogEntry failed{"ZOL9002E", kCallFailed.c_str()};
  // clang-format off
  const LaterCall later[] = {
      {.label = "security exit starts", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_INIT,
       .channelType = MQCHT_SENDER, .segment = 0, .response = MQXCC_SUPPRESS_FUNCTION, .response2 = 0,
       .lines = {failed}},
      {.label = "receiver challenges", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_INIT_SEC,
       .channelType = MQCHT_RECEIVER, .segment = 0, .response = MQXCC_SUPPRESS_FUNCTION, .response2 = 0,
       .lines = {failed}},
      {.label = "send exit starts", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_INIT,
       .channelType = MQCHT_SENDER, .segment = 0, .response = MQXCC_CLOSE_CHANNEL,
       .response2 = MQXR2_USE_AGENT_BUFFER, .lines = {failed}},
      {.label = "segment to seal", .exitId = MQXT_CHANNEL_SEND_EXIT, .reason = MQXR_XMIT,
       .channelType = MQCHT_SENDER, .segment = 500, .response = MQXCC_CLOSE_CHANNEL,
       .response2 = MQXR2_USE_AGENT_BUFFER, .lines = {failed}},
      {.label = "segment received", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_XMIT,
       .channelType = MQCHT_RECEIVER, .segment = 500, .response = MQXCC_CLOSE_CHANNEL,
       .response2 = MQXR2_USE_AGENT_BUFFER, .lines = {failed}},
      // Channel end and the message exit do without the set-up, and run as always.
      {.label = "security exit ends", .exitId = MQXT_CHANNEL_SEC_EXIT, .reason = MQXR_TERM,
       .channelType = MQCHT_SENDER, .segment = 0, .response = MQXCC_OK, .response2 = kUntouched,
       .lines = {{"ZOL9400I", ">>>>> Security exit started\n"},
                 {"ZOL9801I", "Channel TO.QM8 of type MQCHT_SENDER with partner queue manager (not given) ends; "
                              "security exchange not run\n"}}},
      {.label = "receive exit ends", .exitId = MQXT_CHANNEL_RCV_EXIT, .reason = MQXR_TERM,
       .channelType = MQCHT_RECEIVER, .segment = 0, .response = MQXCC_OK, .response2 = 0,
       .lines = {{"ZOL9420I", ">>>>> Receive message exit started\n"},
                 {"ZOL9804I", "Channel TO.QM8 of type MQCHT_RECEIVER with partner queue manager (not given): receive "
                              "exit ends after 0 segments opened, 0 passed unsealed, 0 bytes\n"}}},
      {.label = "message exit", .exitId = MQXT_CHANNEL_MSG_EXIT, .reason = MQXR_MSG,
       .channelType = MQCHT_SENDER, .segment = 0, .response = kUntouched, .response2 = kUntouched,
       .lines = {{"ZOL9001E", "Channel message exit will not be handled here\n"}}},
  };
  // clang-format on
  LogEntries expected = {failed};
  for (const LaterCall& call : later) {
    SCOPED_TRACE(call.label);
    other.channelType = call.channelType;
    DirectCall run(call.exitId, call.reason, agent::MakeChannelDefinition(other));
    run.MarkUntouched();
    const std::vector<std::uint8_t> plain = PlainSegment(call.segment);
    run.SetData(plain);
    run.Run();
    EXPECT_EQ(run.parms.ExitResponse, call.response);
    EXPECT_EQ(run.parms.ExitResponse2, call.response2);
    EXPECT_EQ(run.exitBuffer, nullptr);
    EXPECT_EQ(run.agentBuffer, plain);  // nothing sealed, nothing zeroed
    expected = Then(expected, call.lines);
  }

  const ExitState& state = GetExitState();
  EXPECT_FALSE(state.firstCall);
  EXPECT_STREQ(state.channelName, kChannel);
  EXPECT_STREQ(state.queueManagerName, "QM1");
  EXPECT_FALSE(state.debug);
  EXPECT_EQ(state.logDirectory, c.logFolderRead ? (LogFolder() / "").string() : std::string());
  EXPECT_STREQ(state.keyDirectory, "");
  EXPECT_EQ(state.logPath, DefaultLogPath().string());
  // Every line went to the default log, under the first call's queue manager.
  std::vector<std::string> lines = {BannerLine("QM1"), VersionLine("QM1")};
  for (const std::string& line : ExpectedLines("QM1", expected)) lines.push_back(line);
  EXPECT_EQ(LogLines(DefaultLog()), lines);
  EXPECT_TRUE(std::filesystem::is_empty(LogFolder()));
}

// The set-up reads the log folder's variable, then the key folder's; each takes one allocation.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, SetUpFaultTest,
    ::testing::Values(SetUpFaultCase{.label = "LogFolderNotRead", .nth = 1, .logFolderRead = false},
                      SetUpFaultCase{.label = "KeyFolderNotRead", .nth = 2, .logFolderRead = true}),
    [](const ::testing::TestParamInfo<SetUpFaultCase>& info) { return std::string(info.param.label); });
// clang-format on

// Loading profile 2's keys with each of its heap allocations failing in turn: the store, the
// buffer the partner file is read into and every one after them. The load refuses the keys with
// kProfile2NoMemory, or with the status of the toolkit's step that had no memory, and hands over
// no store; only a load that met no failure, or one that could do without the memory, loads them.
TEST(Profile2KeysHeapFaultTest, EveryFailedAllocationRefusesTheKeys) {
  if (!backend::kHasProfile2) GTEST_SKIP() << "no profile 2 in this build";
  ScratchDir dir;
  const Profile2Pairing pairing = Profile2Channel(MQCHT_RECEIVER);
  ASSERT_EQ(WriteProfile2EndKeys(dir.path(), pairing), status::kOk);
  const std::string folder = dir.prefix();
  const KeySource source{folder, pairing.libraryQueueManager, pairing.channel};
  int noMemory = 0;
  long nth = 1;
  for (;; ++nth) {
    ASSERT_LT(nth, kMostAllocations);
    SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
    std::unique_ptr<const Profile2KeyStore> store;
    int loaded = status::kOk;
    bool hit = false;
    {
      const FailNthAllocation failing(nth);
      loaded = LoadProfile2Keys(source, &store);
      hit = failing.hit();
    }
    if (loaded == status::kOk) {
      ASSERT_NE(store, nullptr);
      EXPECT_EQ(store->partners.size(), 1u);
    } else {
      EXPECT_TRUE(hit) << "a status without a failed allocation: " << status::StatusText(loaded);
      // A signature check whose toolkit had no memory finds no valid signature.
      EXPECT_TRUE(loaded == status::kProfile2NoMemory || loaded == status::kProfile2KeyOperationFailed ||
                  loaded == status::kProfile2SignatureInvalid)
          << status::StatusText(loaded);
      EXPECT_EQ(store, nullptr);
      if (loaded == status::kProfile2NoMemory) ++noMemory;
    }
    if (!hit || HasFailure()) break;
  }
  RecordProperty("allocations", std::to_string(nth - 1));
  RecordProperty("noMemory", std::to_string(noMemory));
  // At least the store and the partner file's buffer.
  EXPECT_GE(noMemory, 2) << "the load's own allocations did not refuse the keys";
}

#if defined(KARVELIN_TEST_OPENSSL)
// A whole Noise session (support/noise_session.h) with each of its heap allocations failing in
// turn: the session ends with a status, or, where OpenSSL could do without the memory, works as
// it would with it. Under AddressSanitizer the same runs show that nothing leaks.
TEST(NoiseHeapFaultTest, EveryFailedAllocationEndsTheSessionWithAStatus) {
  for (const noise::Cipher cipher : {noise::Cipher::kAesGcm, noise::Cipher::kChaChaPoly}) {
    SCOPED_TRACE(noise::ProtocolName(cipher));
    ASSERT_TRUE(RunNoiseSession(cipher).sound) << "with memory";
    int failures = 0;
    long nth = 1;
    for (;; ++nth) {
      ASSERT_LT(nth, kMostAllocations);
      SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
      NoiseSessionResult result;
      bool hit = false;
      {
        const FailNthAllocation failing(nth);
        result = RunNoiseSession(cipher);
        hit = failing.hit();
      }
      if (result.status != status::kOk) {
        EXPECT_TRUE(hit) << "a status without a failed allocation: " << status::StatusText(result.status);
        EXPECT_FALSE(result.sound);
        ++failures;
      } else {
        EXPECT_TRUE(result.sound);
      }
      if (!hit || HasFailure()) break;
    }
    RecordProperty("allocations", std::to_string(nth - 1));
    EXPECT_GT(failures, 0) << "no failed allocation reached the session";
  }
}
#endif

}  // namespace
}  // namespace karvelin::test

int main(int argc, char** argv) {
  // Before anything else, so that OpenSSL has allocated nothing yet.
  const bool toolkitCounted = karvelin::test::heap_faults::CountToolkitAllocations();
  // The library's exit buffers come from malloc, through their fault point.
  karvelin::faults::DecideBy(karvelin::faults::Point::kAllocation, karvelin::test::heap_faults::AllocationFails);
  ::testing::InitGoogleTest(&argc, argv);
#if defined(KARVELIN_TEST_OPENSSL)
  if (!toolkitCounted) {
    std::fprintf(stderr, "OpenSSL allocated before its allocator could be set\n");
    return 1;
  }
#else
  (void)toolkitCounted;
#endif
  return RUN_ALL_TESTS();
}
