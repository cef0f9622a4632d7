// The receive exit as the channel agent drives it at the receiving end of TO.QM2: every input is one
// transmission segment, delivered to a fresh exit instance (MQXR_INIT, MQXR_XMIT, MQXR_TERM) through
// the library's entry, with QM2's real keys installed for the channel.
//
// An odd first byte makes the segment look sealed (bytes 8 to 18 become a zero byte and
// "<MESSAGE>\0"), so that most inputs take the opening path; the first byte itself belongs to the
// agent's 8 bytes, which the exit passes on unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "keys/channel_keys.h"
#include "segment/segment.h"

namespace karvelin::fuzz {

namespace {

void SetUp() {
  static const bool done = [] {
    SetUpLibrary();
    KeysOfChannel(kChannel).Install(std::make_shared<const KeyStore>(MakeStore(ReceiverKeys(), SenderKeys())));
    return true;
  }();
  (void)done;
}

void Run(test::DirectCall& call, MQLONG reason, std::uint8_t* agentBuffer) {
  call.parms.ExitReason = reason;
  call.RunWith(agentBuffer);
}

bool UserAreaIsClear(const MQCXP& parms) {
  for (const MQBYTE byte : parms.ExitUserArea) {
    if (byte != 0) return false;
  }
  return true;
}

}  // namespace

}  // namespace karvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  SetUp();
  if (size > kMaxInputSize) return 0;
  TrimLog();

  // The agent's buffer holds exactly the segment, so that any read past it is caught.
  const std::unique_ptr<std::uint8_t[]> segment(new std::uint8_t[size]);
  if (size != 0) std::memcpy(segment.get(), data, size);
  if (size >= kSegmentMarkerOffset + sizeof kSegmentMarker && (data[0] & 1) != 0) {
    segment[kAgentHeaderSize] = 0;
    std::memcpy(segment.get() + kSegmentMarkerOffset, kSegmentMarker, sizeof kSegmentMarker);
  }
  const auto length = static_cast<MQLONG>(size);
  const bool sealed = length >= static_cast<MQLONG>(kMinProtectedSegment) && IsSealedSegment(segment.get(), length);

  test::DirectCall call = FirstCallOf(MQXT_CHANNEL_RCV_EXIT, MQCHT_RECEIVER);
  call.agentBufferLength = length;
  Run(call, MQXR_INIT, segment.get());
  KARVELIN_FUZZ_CHECK(call.exitBuffer == nullptr);

  call.dataLength = length;
  Run(call, MQXR_XMIT, segment.get());
  const MQLONG response = call.parms.ExitResponse;
  const MQLONG response2 = call.parms.ExitResponse2;
  KARVELIN_FUZZ_CHECK(response == MQXCC_OK || response == MQXCC_CLOSE_CHANNEL);
  if (response == MQXCC_OK && response2 == MQXR2_USE_EXIT_BUFFER) {
    // A restored segment: the agent's 8 bytes, then no more content than the ciphertext carried.
    KARVELIN_FUZZ_CHECK(sealed);
    KARVELIN_FUZZ_CHECK(call.exitBuffer != nullptr);
    KARVELIN_FUZZ_CHECK(call.exitBufferLength == call.dataLength);
    KARVELIN_FUZZ_CHECK(call.dataLength >= static_cast<MQLONG>(kAgentHeaderSize));
    KARVELIN_FUZZ_CHECK(call.dataLength <= length - static_cast<MQLONG>(kSealedSegmentHeaderSize - kAgentHeaderSize));
    const auto* restored = static_cast<const std::uint8_t*>(call.exitBuffer);
    KARVELIN_FUZZ_CHECK(std::memcmp(restored, segment.get(), kAgentHeaderSize) == 0);
    // Touch every byte the agent is told to read.
    volatile std::uint8_t sum = 0;
    for (MQLONG i = 0; i < call.dataLength; ++i) sum = static_cast<std::uint8_t>(sum + restored[i]);
    (void)sum;
  } else if (response == MQXCC_OK) {
    // Passed as it came: a receiver with its keys refuses every segment of 300 bytes or more that
    // does not open, so only a shorter one may pass.
    KARVELIN_FUZZ_CHECK(response2 == MQXR2_USE_AGENT_BUFFER);
    KARVELIN_FUZZ_CHECK(!sealed);
    KARVELIN_FUZZ_CHECK(length < static_cast<MQLONG>(kMinProtectedSegment));
    KARVELIN_FUZZ_CHECK(call.exitBuffer == nullptr);
    KARVELIN_FUZZ_CHECK(call.dataLength == length);
  } else {
    // Closed: only at a segment of 300 bytes or more, and nothing is handed on.
    KARVELIN_FUZZ_CHECK(length >= static_cast<MQLONG>(kMinProtectedSegment));
    KARVELIN_FUZZ_CHECK(call.exitBuffer == nullptr);
  }

  call.dataLength = 0;
  Run(call, MQXR_TERM, segment.get());
  KARVELIN_FUZZ_CHECK(call.exitBuffer == nullptr);
  KARVELIN_FUZZ_CHECK(UserAreaIsClear(call.parms));
  return 0;
}
