// Profile 2's exits with no memory at each of their allocations in turn (the fault point
// kAllocation: the key store, the session, the security exit's record, its message buffers, the
// send exit's buffer when it seals out of place). Each failure ends as it should: the channel does
// not start, or closes, with its line; nothing is handed on; and no session stays in the process's
// table, neither a half-made one after MQXR_INIT nor any once the exits had MQXR_TERM. Under
// AddressSanitizer (scripts/test-asan) the same runs show that nothing leaks. (Built only with
// the fault points compiled in.)
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "base/exit_state.h"
#include "base/faults.h"
#include "base/status.h"
#include "crypto/curve25519.h"
#include "handshake/profile2_handshake.h"
#include "mq/profile2_sessions.h"
#include "support/exit_fixture.h"
#include "support/profile2_end.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

using faults::Point;

int allocations = 0;
int failing = 0;
bool FailTheChosenOne() { return ++allocations == failing; }

// Runs `step` with the `nth` allocation at the fault point failing; whether it came to that one.
template <typename Step>
bool WithNthAllocationFailing(int nth, const Step& step) {
  allocations = 0;
  failing = nth;
  faults::DecideBy(Point::kAllocation, FailTheChosenOne);
  step();
  faults::DecideBy(Point::kAllocation, nullptr);
  return allocations >= nth;
}

std::size_t Sessions() { return Profile2SessionTable::OfProcess().size(); }

// One channel instance at the library's end: its three exits, and its partner on the core.
struct Channel {
  explicit Channel(const Profile2Pairing& pairing)
      : pairing(pairing),
        definition(Profile2Definition(pairing)),
        security(MQXT_CHANNEL_SEC_EXIT, pairing.partnerQueueManager),
        send(MQXT_CHANNEL_SEND_EXIT, pairing.partnerQueueManager),
        receive(MQXT_CHANNEL_RCV_EXIT, pairing.partnerQueueManager) {}
  ~Channel() {
    for (Profile2Exit* exit : {&send, &receive, &security}) exit->Call(definition, MQXR_TERM);
  }
  Profile2Pairing pairing;
  MQCD definition;
  Profile2Exit security;
  Profile2Exit send;
  Profile2Exit receive;
  Profile2CorePartner partner;
  std::vector<std::uint8_t> data;  // the step's agent buffer
};

struct Case {
  std::string name;
  MQLONG libraryType;
  void (*prepare)(Channel& channel);  // brings the channel to the step, with memory
  MQLONG (*step)(Channel& channel);   // the call that allocates; its response
  MQLONG expectedWithMemory;
  MQLONG expectedWithout;
  Profile2Exit Channel::*exit;  // the exit the step calls
};

void Nothing(Channel&) {}
void Initialized(Channel& c) { ASSERT_EQ(c.security.Call(c.definition, MQXR_INIT), MQXCC_OK); }
// The partner's message 1, made for a library end that answers; `changed` breaks its tag.
void FirstMessage(Channel& c, bool changed) {
  Initialized(c);
  c.data.resize(kProfile2MessageSize);
  ASSERT_EQ(c.partner.Start(c.pairing, true), status::kOk);
  ASSERT_EQ(c.partner.handshake.Write(c.data), status::kOk);
  if (changed) c.data.back() ^= 1;
}
void HandshakeDone(Channel& c) {
  ASSERT_TRUE(RunProfile2Handshake(c.pairing, c.definition, c.security, c.partner));
  ASSERT_EQ(c.send.Call(c.definition, MQXR_INIT), MQXCC_OK);
  c.data.assign(300, 0x5A);
}

class Profile2FaultTest : public ExitFixture {
 protected:
  void SetUp() override {
    ExitFixture::SetUp();
    if (IsSkipped()) return;
    if (!faults::kCompiledIn) GTEST_SKIP() << "built without KARVELIN_FAULT_INJECTION";
    if (!backend::kHasProfile2) GTEST_SKIP() << "no profile 2 in this build";
    pairing_.channel = "TO.QM2";
    pairing_.libraryQueueManager = "QM1";
    pairing_.partnerQueueManager = "QM2";
    pairing_.libraryKey.fill(0x31);
    pairing_.partnerKey.fill(0x32);
    pairing_.authoritySeed.fill(0x33);
    // The process's first call, then QM1's profile-2 key files where the process reads keys.
    MQCD first = Profile2Definition(pairing_, "");
    Profile2Exit(MQXT_CHANNEL_SEND_EXIT, "").Call(first, MQXR_MSG);
    pairing_.libraryQueueManager = GetExitState().queueManagerName;
    ASSERT_EQ(WriteProfile2EndKeys(GetExitState().keyDirectory, pairing_), status::kOk);
  }
  void TearDown() override {
    faults::FailNth(Point::kAllocation, 0);
    faults::DecideBy(Point::kAllocation, nullptr);
  }
  std::vector<std::string> Log() const { return WithoutTimestamps(ReadLines(GetExitState().logPath)); }

  Profile2Pairing pairing_;
};

// Whether one of `lines` tells of the missing memory: the exit buffer's line, or 877 for the keys.
bool TellsOfNoMemory(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("ZOL9056E") != std::string::npos ||
           (line.find("ZOL9877E") != std::string::npos &&
            line.find(status::StatusText(status::kProfile2NoMemory)) != std::string::npos);
  });
}

TEST_F(Profile2FaultTest, EveryAllocationOfTheExitsFailsCleanly) {
  const Case cases[] = {
      {.name = "security exit, MQXR_INIT: keys, session, record",
       .libraryType = MQCHT_RECEIVER,
       .prepare = Nothing,
       .step = [](Channel& c) { return c.security.Call(c.definition, MQXR_INIT); },
       .expectedWithMemory = MQXCC_OK,
       .expectedWithout = MQXCC_SUPPRESS_FUNCTION,
       .exit = &Channel::security},
      {.name = "security exit, message 1",
       .libraryType = MQCHT_RECEIVER,
       .prepare = Initialized,
       .step = [](Channel& c) { return c.security.Call(c.definition, MQXR_INIT_SEC); },
       .expectedWithMemory = MQXCC_SEND_AND_REQUEST_SEC_MSG,
       .expectedWithout = MQXCC_SUPPRESS_FUNCTION,
       .exit = &Channel::security},
      {.name = "security exit, message 2",
       .libraryType = MQCHT_SENDER,
       .prepare = [](Channel& c) { FirstMessage(c, false); },
       .step =
           [](Channel& c) {
             return c.security.Call(c.definition, MQXR_SEC_MSG, c.data.data(), static_cast<MQLONG>(c.data.size()));
           },
       .expectedWithMemory = MQXCC_SEND_SEC_MSG,
       .expectedWithout = MQXCC_SUPPRESS_FUNCTION,
       .exit = &Channel::security},
      {.name = "security exit, the refusal",
       .libraryType = MQCHT_SENDER,
       .prepare = [](Channel& c) { FirstMessage(c, true); },
       .step =
           [](Channel& c) {
             return c.security.Call(c.definition, MQXR_SEC_MSG, c.data.data(), static_cast<MQLONG>(c.data.size()));
           },
       .expectedWithMemory = MQXCC_SEND_SEC_MSG,
       .expectedWithout = MQXCC_CLOSE_CHANNEL,
       .exit = &Channel::security},
      {.name = "send exit, sealing out of place",
       .libraryType = MQCHT_RECEIVER,
       .prepare = HandshakeDone,
       .step =
           [](Channel& c) {
             const auto length = static_cast<MQLONG>(c.data.size());
             return c.send.Call(c.definition, MQXR_XMIT, c.data.data(), length, length);
           },
       .expectedWithMemory = MQXCC_OK,
       .expectedWithout = MQXCC_CLOSE_CHANNEL,
       .exit = &Channel::send},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile2Pairing pairing = pairing_;
    pairing.libraryType = c.libraryType;
    pairing.partnerType = c.libraryType == MQCHT_SENDER ? MQCHT_RECEIVER : MQCHT_SENDER;
    int failed = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("allocation " + std::to_string(nth));
      ASSERT_LT(nth, 100) << "the step never ran without a failure";
      {
        Channel channel(pairing);
        c.prepare(channel);
        if (HasFatalFailure()) return;
        const std::vector<std::uint8_t> before = channel.data;
        const std::size_t linesBefore = Log().size();
        MQLONG response = 0;
        const bool hit = WithNthAllocationFailing(nth, [&] { response = c.step(channel); });
        const Profile2Exit& exit = channel.*c.exit;
        if (!hit) {
          EXPECT_EQ(response, c.expectedWithMemory);
          break;
        }
        ++failed;
        EXPECT_EQ(response, c.expectedWithout);
        const std::vector<std::string> log = Log();
        EXPECT_TRUE(TellsOfNoMemory({log.begin() + static_cast<std::ptrdiff_t>(linesBefore), log.end()}));
        // Nothing is handed on: no exit buffer, the agent's bytes as they were.
        EXPECT_EQ(exit.exitBuffer, nullptr);
        EXPECT_EQ(exit.parms.ExitResponse2 & MQXR2_USE_EXIT_BUFFER, 0);
        EXPECT_EQ(channel.data, before);
        if (c.prepare == Nothing) {
          EXPECT_EQ(Sessions(), 0u) << "a half-made session stayed";
          // Nor does the instance's record wait for MQXR_TERM, as none does after a refusal on
          // profile 1's keys.
          EXPECT_TRUE(std::all_of(std::begin(exit.parms.ExitUserArea), std::end(exit.parms.ExitUserArea),
                                  [](MQBYTE byte) { return byte == 0; }));
        }
        if (c.exit == &Channel::security) {
          // The channel has no session its message exits could bind to.
          std::vector<std::uint8_t> segment(300, 0x11);
          EXPECT_EQ(channel.send.Call(channel.definition, MQXR_XMIT, segment.data(), 300, 400), MQXCC_CLOSE_CHANNEL);
        }
      }
      EXPECT_EQ(Sessions(), 0u) << "a session stayed after MQXR_TERM";
    }
    EXPECT_GT(failed, 0) << "no allocation of the step met the fault";
  }
}

}  // namespace
}  // namespace karvelin::test
