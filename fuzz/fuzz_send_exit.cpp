// The send exit as the channel agent drives it at either end of TO.QM2: every input is one
// transmission segment with the lengths the agent reports for it, delivered to a fresh exit instance
// (MQXR_INIT, MQXR_XMIT, MQXR_TERM) through the library's entry, with QM1's real keys installed for
// the channel.
//
// Input: byte 0 picks the channel type (ChannelTypeOf), byte 1 how the lengths are made (see
// MakeLengths); bytes 2 to 5 and 6 to 9 are two 32-bit little-endian numbers the lengths are made
// from; the rest is the segment, in an agent buffer of exactly its size. AgentBufferLength never claims more than
// that buffer holds, except where DataLength is past the longest segment that can be sealed: the exit
// must then refuse by the length alone, and a read of the buffer would be caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "fuzz_support.h"
#include "keys/channel_keys.h"
#include "mq/channel_roles.h"
#include "mq/exit_buffer.h"
#include "segment/segment.h"

namespace karvelin::fuzz {

namespace {

constexpr std::size_t kParameterBytes = 10;

// The sending end of a pair seals what it sends.
bool Seals(MQLONG channelType) { return IsSendingType(channelType); }

const KeyStore& ReceiverStore() {
  static const KeyStore store = MakeStore(ReceiverKeys(), SenderKeys());
  return store;
}

void SetUp() {
  static const bool done = [] {
    SetUpLibrary();
    KeysOfChannel(kChannel).Install(std::make_shared<const KeyStore>(MakeStore(SenderKeys(), ReceiverKeys())));
    (void)ReceiverStore();
    return true;
  }();
  (void)done;
}

MQLONG ReadLong(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  ByteReader reader(std::span<const std::uint8_t>(bytes, 4));
  (void)reader.ReadU32LE(&value);  // the four bytes are there
  return static_cast<MQLONG>(value);
}

struct Lengths {
  MQLONG data;
  MQLONG agentBuffer;
};

// Bits 0 and 1 of `mode`: 0 both lengths are the buffer's size; 1 DataLength is the first number as
// it is, any MQLONG; 2 DataLength is the first number reduced to the buffer's size at most; 3
// DataLength is past the longest sealable segment and AgentBufferLength claims as much. Bit 2 (not
// with 3): AgentBufferLength is the second number, but never more than the buffer's size.
Lengths MakeLengths(std::uint8_t mode, MQLONG first, MQLONG second, std::size_t size) {
  const auto buffer = static_cast<MQLONG>(size);
  Lengths lengths{buffer, buffer};
  switch (mode & 3) {
    case 0:
      break;
    case 1:
      lengths.data = first;
      break;
    case 2:
      lengths.data = static_cast<MQLONG>(static_cast<std::uint32_t>(first) % (static_cast<std::uint32_t>(buffer) + 1));
      break;
    default: {
      const std::int64_t past = std::int64_t{kMaxSealableSegment} + 1 + (static_cast<std::uint32_t>(first) & 0xFFFF);
      lengths.data = static_cast<MQLONG>(past > 0x7FFFFFFF ? 0x7FFFFFFF : past);
      lengths.agentBuffer = 0x7FFFFFFF;
      return lengths;
    }
  }
  if ((mode & 4) != 0) lengths.agentBuffer = second < buffer ? second : buffer;
  return lengths;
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

bool AllZero(const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// A sealed segment handed over for `plain` (the agent's bytes as they were): its layout and length,
// and that the receiving end restores exactly `plain` from it.
void CheckSealed(const std::uint8_t* sealed, MQLONG sealedLength, const std::uint8_t* plain, MQLONG plainLength) {
  const std::int64_t expected = std::int64_t{kSealedSegmentHeaderSize} + ((std::int64_t{plainLength} - 8) / 8 + 1) * 8;
  KARVELIN_FUZZ_CHECK(sealedLength == expected);
  KARVELIN_FUZZ_CHECK(std::memcmp(sealed, plain, kAgentHeaderSize) == 0);
  KARVELIN_FUZZ_CHECK(IsSealedSegment(sealed, sealedLength));
  const SegmentResult opened = OpenSegment(sealed, sealedLength, ReceiverStore());
  KARVELIN_FUZZ_CHECK(opened.buffer != nullptr);
  KARVELIN_FUZZ_CHECK(opened.length == plainLength);
  KARVELIN_FUZZ_CHECK(std::memcmp(opened.buffer, plain, static_cast<std::size_t>(plainLength)) == 0);
  void* buffer = opened.buffer;
  FreeExitBuffer(&buffer, nullptr);
}

}  // namespace

}  // namespace karvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  SetUp();
  if (size < kParameterBytes || size > kMaxInputSize) return 0;
  TrimLog();

  const MQLONG channelType = ChannelTypeOf(data[0]);
  const std::size_t segmentSize = size - kParameterBytes;
  const Lengths lengths = MakeLengths(data[1], ReadLong(data + 2), ReadLong(data + 6), segmentSize);
  // The agent's buffer holds exactly the segment, so that any read past it is caught.
  const std::unique_ptr<std::uint8_t[]> segment(new std::uint8_t[segmentSize]);
  if (segmentSize != 0) std::memcpy(segment.get(), data + kParameterBytes, segmentSize);
  const std::unique_ptr<std::uint8_t[]> original(new std::uint8_t[segmentSize]);
  if (segmentSize != 0) std::memcpy(original.get(), data + kParameterBytes, segmentSize);

  test::DirectCall call = FirstCallOf(MQXT_CHANNEL_SEND_EXIT, channelType);
  call.agentBufferLength = lengths.agentBuffer;
  Run(call, MQXR_INIT, segment.get());
  KARVELIN_FUZZ_CHECK(call.exitBuffer == nullptr);
  if (Seals(channelType)) KARVELIN_FUZZ_CHECK(call.parms.ExitSpace == static_cast<MQLONG>(kSealedSegmentGrowth));

  call.dataLength = lengths.data;
  call.parms.ExitResponse = MQXCC_OK;
  call.parms.ExitResponse2 = 0;
  Run(call, MQXR_XMIT, segment.get());
  const MQLONG response = call.parms.ExitResponse;
  const MQLONG response2 = call.parms.ExitResponse2;
  const bool unchanged = segmentSize == 0 || std::memcmp(segment.get(), original.get(), segmentSize) == 0;
  if (!Seals(channelType) || lengths.data < static_cast<MQLONG>(kMinProtectedSegment)) {
    // Passed as it came.
    KARVELIN_FUZZ_CHECK(response == MQXCC_OK);
    KARVELIN_FUZZ_CHECK(response2 == MQXR2_USE_AGENT_BUFFER);
    KARVELIN_FUZZ_CHECK(call.exitBuffer == nullptr);
    KARVELIN_FUZZ_CHECK(call.dataLength == lengths.data);
    KARVELIN_FUZZ_CHECK(unchanged);
  } else if (lengths.data > lengths.agentBuffer || lengths.data > kMaxSealableSegment) {
    // A length the buffer does not hold, or whose sealed form no MQLONG holds: closed, nothing read.
    KARVELIN_FUZZ_CHECK(response == MQXCC_CLOSE_CHANNEL);
    KARVELIN_FUZZ_CHECK(response2 == MQXR2_USE_AGENT_BUFFER);
    KARVELIN_FUZZ_CHECK(call.exitBuffer == nullptr);
    KARVELIN_FUZZ_CHECK(call.dataLength == lengths.data);
    KARVELIN_FUZZ_CHECK(unchanged);
  } else {
    // Sealed: the agent's bytes after the first 8 of the segment are wiped, the rest stand.
    const auto length = static_cast<std::size_t>(lengths.data);
    KARVELIN_FUZZ_CHECK(response == MQXCC_OK);
    KARVELIN_FUZZ_CHECK(response2 == MQXR2_USE_EXIT_BUFFER);
    KARVELIN_FUZZ_CHECK(call.exitBuffer != nullptr);
    KARVELIN_FUZZ_CHECK(call.exitBufferLength == call.dataLength);
    KARVELIN_FUZZ_CHECK(std::memcmp(segment.get(), original.get(), kAgentHeaderSize) == 0);
    KARVELIN_FUZZ_CHECK(AllZero(segment.get() + kAgentHeaderSize, length - kAgentHeaderSize));
    KARVELIN_FUZZ_CHECK(std::memcmp(segment.get() + length, original.get() + length, segmentSize - length) == 0);
    CheckSealed(static_cast<const std::uint8_t*>(call.exitBuffer), call.dataLength, original.get(), lengths.data);
  }

  call.dataLength = 0;
  Run(call, MQXR_TERM, segment.get());
  KARVELIN_FUZZ_CHECK(call.exitBuffer == nullptr);
  KARVELIN_FUZZ_CHECK(UserAreaIsClear(call.parms));
  return 0;
}
