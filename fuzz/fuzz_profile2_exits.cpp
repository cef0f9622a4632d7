// The send and receive exits of a profile-2 channel as the agent drives them through the library's
// entry, at QM2's receiving end of TO.QM2, with a real session: for every input the security exit
// runs a whole handshake with its partner on the core (fuzz_support.h), then a fresh message exit
// instance takes one or two segments (MQXR_INIT, MQXR_XMIT, MQXR_TERM), and the channel ends.
//
// Input: byte 0 picks the exit (bit 0: 0 the receive exit, 1 the send exit) and, bits 1 and 2,
// how the segments are made; bytes 1 and 2 are a 16-bit little-endian position, byte 3 a byte to
// lay over it by exclusive or, byte 4 a count of bytes to cut from the end; the rest is the body.
// Receive exit, by bits 1 and 2: 0 the body arrives as it is; 1 the partner seals the body as the
// segment due, which arrives with the byte at the position (taken modulo its length) changed and
// its last bytes cut; 2 the same sealed segment arrives twice; 3 the partner seals the body as the
// segment after the one due. Send exit: the body is the plain segment, in an agent buffer with the
// 25 bytes of room after it (bit 1 clear) or without (bit 1 set), under the maximum segment length
// of 32 KiB (bit 2 clear) or of the position (bit 2 set); it is sent twice.
//
// Invariants: a received segment is handed on only when it is the one the partner sealed as due,
// exactly, and then as its plain bytes with DataLength T - 25 in the agent's buffer; any other
// closes the channel and leaves in the agent's buffer nothing but the bytes that came and zeros. A
// sent segment that fits the maximum length is handed on sealed (in place when there is room) as
// L + 25 bytes that the partner opens to the body, numbered in turn; one that does not fit closes
// the channel with nothing handed on. When the channel ends no session is left in the table.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/status.h"
#include "segment/profile2_segment.h"
#include "fuzz_support.h"
#include "mq/exit_buffer.h"
#include "mq/profile2_sessions.h"
#include "support/profile2_end.h"

namespace karvelin::fuzz {

namespace {

constexpr std::size_t kParameterBytes = 5;

void SetUp() {
  static const bool done = [] {
    SetUpLibrary();
    WriteProfile2FuzzKeys();
    return true;
  }();
  (void)done;
}

// Every byte of `after` is the byte that came there or zero.
bool OnlyWhatCameOrZeros(const std::vector<std::uint8_t>& after, const std::vector<std::uint8_t>& came) {
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != 0 && (i >= came.size() || after[i] != came[i])) return false;
  }
  return true;
}

std::vector<std::uint8_t> Sealed(Profile2Stream& stream, const std::vector<std::uint8_t>& plain) {
  std::vector<std::uint8_t> sealed(plain.size() + kProfile2SealSize);
  Profile2SegmentResult result;
  KARVELIN_FUZZ_CHECK(SealProfile2Segment(&stream, plain, sealed, &result) == status::kOk);
  return sealed;
}

// One segment through the receive exit; whether it was handed on, checked either way.
bool Receive(test::LibraryExit& exit, const std::vector<std::uint8_t>& wire, const std::vector<std::uint8_t>& plain,
             bool due) {
  // The agent's buffer holds exactly the segment, so that any read past it is caught.
  std::vector<std::uint8_t> buffer = wire;
  const MQLONG response = exit.CallInPlace(MQXR_XMIT, buffer, static_cast<MQLONG>(buffer.size()));
  KARVELIN_FUZZ_CHECK(exit.exitBuffer() == nullptr);
  KARVELIN_FUZZ_CHECK(exit.parms().ExitResponse2 == MQXR2_USE_AGENT_BUFFER);
  if (due) {
    KARVELIN_FUZZ_CHECK(response == MQXCC_OK);
    KARVELIN_FUZZ_CHECK(exit.dataLength() == static_cast<MQLONG>(wire.size() - kProfile2SealSize));
    KARVELIN_FUZZ_CHECK(std::equal(plain.begin(), plain.end(), buffer.begin()));
    return true;
  }
  KARVELIN_FUZZ_CHECK(response == MQXCC_CLOSE_CHANNEL);
  KARVELIN_FUZZ_CHECK(OnlyWhatCameOrZeros(buffer, wire));
  return false;
}

void ReceiveExit(std::uint8_t mode, std::size_t position, std::uint8_t change, std::size_t cut,
                 const std::vector<std::uint8_t>& body, MQCD* definition, test::Profile2CorePartner& partner) {
  test::LibraryExit exit(MQXT_CHANNEL_RCV_EXIT, definition, Profile2FuzzPairing().partnerQueueManager);
  KARVELIN_FUZZ_CHECK(exit.Call(MQXR_INIT).exitResponse == MQXCC_OK);
  switch (mode) {
    case 0:
      (void)Receive(exit, body, body, false);
      break;
    case 1: {
      const std::vector<std::uint8_t> sealed = Sealed(partner.send, body);
      std::vector<std::uint8_t> wire = sealed;
      wire[position % wire.size()] ^= change;
      wire.resize(wire.size() - std::min(cut, wire.size()));
      (void)Receive(exit, wire, body, wire == sealed);
      break;
    }
    case 2: {
      const std::vector<std::uint8_t> sealed = Sealed(partner.send, body);
      if (Receive(exit, sealed, body, true)) (void)Receive(exit, sealed, body, false);
      break;
    }
    default: {
      (void)Sealed(partner.send, body);
      (void)Receive(exit, Sealed(partner.send, body), body, false);
      break;
    }
  }
  exit.Call(MQXR_TERM);
  KARVELIN_FUZZ_CHECK(exit.exitBuffer() == nullptr);
}

void SendExit(std::uint8_t mode, std::size_t position, const std::vector<std::uint8_t>& body, MQCD* definition,
              test::Profile2CorePartner& partner) {
  const bool room = (mode & 1) == 0;
  const MQLONG maxSegment = (mode & 2) == 0 ? 32 * 1024 : static_cast<MQLONG>(position);
  test::LibraryExit exit(MQXT_CHANNEL_SEND_EXIT, definition, Profile2FuzzPairing().partnerQueueManager, maxSegment);
  KARVELIN_FUZZ_CHECK(exit.Call(MQXR_INIT).exitResponse == MQXCC_OK);
  KARVELIN_FUZZ_CHECK(exit.parms().ExitSpace == static_cast<MQLONG>(kProfile2SealSize));
  const std::size_t sealedLength = body.size() + kProfile2SealSize;
  const bool fits = maxSegment <= 0 || sealedLength <= static_cast<std::size_t>(maxSegment);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::uint8_t> buffer(room ? sealedLength : body.size());
    std::copy(body.begin(), body.end(), buffer.begin());
    const MQLONG response = exit.CallInPlace(MQXR_XMIT, buffer, static_cast<MQLONG>(body.size()));
    if (!fits) {
      KARVELIN_FUZZ_CHECK(response == MQXCC_CLOSE_CHANNEL);
      KARVELIN_FUZZ_CHECK(exit.parms().ExitResponse2 == MQXR2_USE_AGENT_BUFFER);
      KARVELIN_FUZZ_CHECK(exit.exitBuffer() == nullptr);
      KARVELIN_FUZZ_CHECK(std::equal(body.begin(), body.end(), buffer.begin()));
      break;
    }
    KARVELIN_FUZZ_CHECK(response == MQXCC_OK);
    KARVELIN_FUZZ_CHECK(exit.dataLength() == static_cast<MQLONG>(sealedLength));
    const bool inPlace = exit.parms().ExitResponse2 == MQXR2_USE_AGENT_BUFFER;
    KARVELIN_FUZZ_CHECK(inPlace == room);
    const std::uint8_t* sealed = inPlace ? buffer.data() : static_cast<const std::uint8_t*>(exit.exitBuffer());
    KARVELIN_FUZZ_CHECK(sealed != nullptr);
    if (!inPlace) KARVELIN_FUZZ_CHECK(exit.exitBufferLength() >= exit.dataLength());
    std::vector<std::uint8_t> opened(sealedLength);
    Profile2SegmentResult result;
    KARVELIN_FUZZ_CHECK(OpenProfile2Segment(&partner.receive, std::span(sealed, sealedLength), opened, &result) ==
                        status::kOk);
    KARVELIN_FUZZ_CHECK(result.number == static_cast<std::uint64_t>(round));
    KARVELIN_FUZZ_CHECK(result.length == body.size() && std::equal(body.begin(), body.end(), opened.begin()));
  }
  exit.Call(MQXR_TERM);
  KARVELIN_FUZZ_CHECK(exit.exitBuffer() == nullptr);
}

}  // namespace

}  // namespace karvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  SetUp();
  if (size < kParameterBytes || size > kMaxInputSize) return 0;
  TrimLog();
  const std::uint8_t selector = data[0];
  std::uint16_t position = 0;
  ByteReader parameters(std::span<const std::uint8_t>(data, size));
  KARVELIN_FUZZ_CHECK(parameters.Skip(1) && parameters.ReadU16LE(&position));
  const std::vector<std::uint8_t> body(data + kParameterBytes, data + size);

  const test::Profile2Pairing& pairing = Profile2FuzzPairing();
  MQCD definition = test::Profile2Definition(pairing);
  test::LibraryExit security(MQXT_CHANNEL_SEC_EXIT, &definition, pairing.partnerQueueManager);
  test::Profile2CorePartner partner;
  KARVELIN_FUZZ_CHECK(test::RunProfile2Handshake(pairing, security, partner));
  if ((selector & 1) == 0) {
    ReceiveExit((selector >> 1) & 3, position, data[3], data[4], body, &definition, partner);
  } else {
    SendExit((selector >> 1) & 3, position, body, &definition, partner);
  }
  security.Call(MQXR_TERM);
  KARVELIN_FUZZ_CHECK(security.exitBuffer() == nullptr);
  KARVELIN_FUZZ_CHECK(Profile2SessionTable::OfProcess().size() == 0);
  return 0;
}
