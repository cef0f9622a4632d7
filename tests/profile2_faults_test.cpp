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
#include "crypto/profile2_key.h"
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
        security(MQXT_CHANNEL_SEC_EXIT, &definition, pairing.partnerQueueManager),
        send(MQXT_CHANNEL_SEND_EXIT, &definition, pairing.partnerQueueManager),
        receive(MQXT_CHANNEL_RCV_EXIT, &definition, pairing.partnerQueueManager) {}
  ~Channel() { agent::EndChannel({&send, &receive, &security}); }
  Profile2Pairing pairing;
  MQCD definition;
  LibraryExit security;
  LibraryExit send;
  LibraryExit receive;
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
  LibraryExit Channel::*exit;  // the exit the step calls
};

// A call on the step's own agent buffer, `data` whole, its first `length` bytes the data.
MQLONG InPlace(LibraryExit& exit, MQLONG reason, std::vector<std::uint8_t>& data, std::size_t length) {
  return exit.CallInPlace(reason, data, static_cast<MQLONG>(length));
}

void Nothing(Channel&) {}
void Initialized(Channel& c) { ASSERT_EQ(c.security.Call(MQXR_INIT).exitResponse, MQXCC_OK); }
// The partner's message 1, made for a library end that answers; `changed` breaks its tag.
void FirstMessage(Channel& c, bool changed) {
  Initialized(c);
  c.data.resize(kProfile2MessageSize);
  ASSERT_EQ(c.partner.Start(c.pairing, true), status::kOk);
  ASSERT_EQ(c.partner.handshake.Write(c.data), status::kOk);
  if (changed) c.data.back() ^= 1;
}
void HandshakeDone(Channel& c) {
  ASSERT_TRUE(RunProfile2Handshake(c.pairing, c.security, c.partner));
  ASSERT_EQ(c.send.Call(MQXR_INIT).exitResponse, MQXCC_OK);
  c.data.assign(300, 0x5A);
}

class Profile2FaultTest : public Profile2LibraryEndTest {
 protected:
  void SetUp() override {
    if (!faults::kCompiledIn) GTEST_SKIP() << "built without KARVELIN_FAULT_INJECTION";
    Profile2LibraryEndTest::SetUp();
  }
  void TearDown() override {
    faults::FailNth(Point::kAllocation, 0);
    faults::DecideBy(Point::kAllocation, nullptr);
  }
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
       .step = [](Channel& c) { return c.security.Call(MQXR_INIT).exitResponse; },
       .expectedWithMemory = MQXCC_OK,
       .expectedWithout = MQXCC_SUPPRESS_FUNCTION,
       .exit = &Channel::security},
      {.name = "security exit, message 1",
       .libraryType = MQCHT_RECEIVER,
       .prepare = Initialized,
       .step = [](Channel& c) { return c.security.Call(MQXR_INIT_SEC).exitResponse; },
       .expectedWithMemory = MQXCC_SEND_AND_REQUEST_SEC_MSG,
       .expectedWithout = MQXCC_SUPPRESS_FUNCTION,
       .exit = &Channel::security},
      {.name = "security exit, message 2",
       .libraryType = MQCHT_SENDER,
       .prepare = [](Channel& c) { FirstMessage(c, false); },
       .step = [](Channel& c) { return InPlace(c.security, MQXR_SEC_MSG, c.data, c.data.size()); },
       .expectedWithMemory = MQXCC_SEND_SEC_MSG,
       .expectedWithout = MQXCC_SUPPRESS_FUNCTION,
       .exit = &Channel::security},
      {.name = "security exit, the refusal",
       .libraryType = MQCHT_SENDER,
       .prepare = [](Channel& c) { FirstMessage(c, true); },
       .step = [](Channel& c) { return InPlace(c.security, MQXR_SEC_MSG, c.data, c.data.size()); },
       .expectedWithMemory = MQXCC_SEND_SEC_MSG,
       .expectedWithout = MQXCC_CLOSE_CHANNEL,
       .exit = &Channel::security},
      {.name = "send exit, sealing out of place",
       .libraryType = MQCHT_RECEIVER,
       .prepare = HandshakeDone,
       .step = [](Channel& c) { return InPlace(c.send, MQXR_XMIT, c.data, c.data.size()); },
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
        const LibraryExit& exit = channel.*c.exit;
        if (!hit) {
          EXPECT_EQ(response, c.expectedWithMemory);
          break;
        }
        ++failed;
        EXPECT_EQ(response, c.expectedWithout);
        const std::vector<std::string> log = Log();
        EXPECT_TRUE(TellsOfNoMemory({log.begin() + static_cast<std::ptrdiff_t>(linesBefore), log.end()}));
        // Nothing is handed on: no exit buffer, the agent's bytes as they were.
        EXPECT_EQ(exit.exitBuffer(), nullptr);
        EXPECT_EQ(exit.parms().ExitResponse2 & MQXR2_USE_EXIT_BUFFER, 0);
        EXPECT_EQ(channel.data, before);
        if (c.prepare == Nothing) {
          EXPECT_EQ(Sessions(), 0u) << "a half-made session stayed";
          // Nor does the instance's record wait for MQXR_TERM, as none does after a refusal on
          // profile 1's keys.
          const MQCXP& parms = exit.parms();
          EXPECT_TRUE(std::all_of(std::begin(parms.ExitUserArea), std::end(parms.ExitUserArea),
                                  [](MQBYTE byte) { return byte == 0; }));
        }
        if (c.exit == &Channel::security) {
          // The channel has no session its message exits could bind to.
          std::vector<std::uint8_t> segment(400, 0x11);
          EXPECT_EQ(InPlace(channel.send, MQXR_XMIT, segment, 300), MQXCC_CLOSE_CHANNEL);
        }
      }
      EXPECT_EQ(Sessions(), 0u) << "a session stayed after MQXR_TERM";
    }
    EXPECT_GT(failed, 0) << "no allocation of the step met the fault";
  }
}

}  // namespace
}  // namespace karvelin::test
