// Profile 2's handshake messages as Profile2Handshake::Read takes them from the partner, at either
// end: as the initiator after it wrote message 1, or as the responder. Both ends use the fixed keys
// of fuzz_support.h; the ephemeral keys are new in every run, so a message of the run's own
// genuine partner is made afresh each time.
//
// Input: byte 0 picks the end (bit 0: 0 the responder, 1 the initiator) and how the message is made
// (bit 1: 0 the rest of the input as it is; 1 the rest laid over the genuine message of this run
// by exclusive or, so that zeros give that message and any change to its bytes or length can be
// tried). Every status is one of those Read documents; a refusal comes only to the initiator and
// carries the status of its bytes; only the genuine message is accepted, and it always is; after an
// accepted one both ends finish with keys that carry segments each way; after any failure nothing
// of the handshake works: no message is written, the genuine one is not read, Finish gives no keys.
//
// One exception is by design: message 1 holds nothing of the responder's, so a genuine message 1
// of an earlier run (libFuzzer learns them from the comparison below) is read as well. The
// security exit's record of ephemeral keys refuses such a replay; here the responder's answer to
// it must be one the run's own initiator refuses, so the replay never reaches keys both ends hold.
// The record of earlier messages is this process's own, so the target runs as one process on a
// corpus of its own, as scripts/fuzz runs it: workers sharing a corpus would see each other's.
#include <array>
#include <cstddef>
#include <set>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/status.h"
#include "crypto/noise.h"
#include "crypto/curve25519.h"
#include "segment/profile2_segment.h"
#include "fuzz_support.h"
#include "handshake/profile2_handshake.h"
#include "support/profile2_end.h"

namespace karvelin::fuzz {

namespace {

constexpr int kReadStatuses[] = {status::kOk,
                                 status::kProfile2NoMessage,
                                 status::kProfile2Profile1Message,
                                 status::kProfile2NotAMessage,
                                 status::kProfile2PartnerRefused,
                                 status::kProfile2MessageLength,
                                 status::kProfile2MessageNumber,
                                 status::kProfile2MessageOpenFailed,
                                 status::kProfile2KeyAgreementFailed,
                                 status::kProfile2PayloadRefused};

bool IsReadStatus(int status) {
  for (const int known : kReadStatuses) {
    if (known == status) return true;
  }
  return false;
}

// Whether a segment sealed by `from` opens at `to` as it was.
bool Carries(Profile2Stream& from, Profile2Stream& to) {
  const std::uint8_t plain[] = {'T', 'S', 'H', ' ', 0, 0, 0, 1, 's', 'e', 'g', 'm', 'e', 'n', 't'};
  std::array<std::uint8_t, sizeof plain + kProfile2SealSize> sealed{};
  std::array<std::uint8_t, sizeof plain + kProfile2SealSize> opened{};
  Profile2SegmentResult result;
  return SealProfile2Segment(&from, plain, sealed, &result) == status::kOk &&
         OpenProfile2Segment(&to, sealed, opened, &result) == status::kOk && result.length == sizeof plain &&
         std::memcmp(opened.data(), plain, sizeof plain) == 0;
}

// Every genuine message 1 the partner wrote in this process, for the replays described above.
std::set<std::array<std::uint8_t, kProfile2MessageSize>>& EarlierFirstMessages() {
  static std::set<std::array<std::uint8_t, kProfile2MessageSize>> messages;
  return messages;
}

bool IsEarlierFirstMessage(const std::vector<std::uint8_t>& message) {
  if (message.size() != kProfile2MessageSize) return false;
  std::array<std::uint8_t, kProfile2MessageSize> key{};
  std::memcpy(key.data(), message.data(), key.size());
  return EarlierFirstMessages().count(key) != 0;
}

bool HasNoKey(Profile2Stream& stream) {
  const std::uint8_t plain[1] = {0};
  std::array<std::uint8_t, 1 + kProfile2SealSize> sealed{};
  Profile2SegmentResult result;
  const int sealedStatus = SealProfile2Segment(&stream, plain, sealed, &result);
  return sealedStatus == status::kProfile2NotInThisBuild || sealedStatus == status::kNoiseOutOfTurn;
}

}  // namespace

}  // namespace karvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  if (size == 0 || size > kMaxInputSize) return 0;
  const bool initiator = (data[0] & 1) != 0;
  const bool overGenuine = (data[0] & 2) != 0;
  const test::Profile2Pairing& pairing = Profile2FuzzPairing();

  // The end under test is the library's side of the pairing (a receiver initiates, a sender
  // answers); its partner is the core's side.
  test::Profile2Pairing ends = pairing;
  ends.libraryType = initiator ? MQCHT_RECEIVER : MQCHT_SENDER;
  ends.partnerType = initiator ? MQCHT_SENDER : MQCHT_RECEIVER;
  Profile2Handshake end;
  {
    noise::KeyPair own;
    KARVELIN_FUZZ_CHECK(noise::MakeKeyPair(ends.libraryKey, &own) == status::kOk);
    std::array<std::uint8_t, 32> partnerPublic{};
    KARVELIN_FUZZ_CHECK(X25519PublicFromPrivate(ends.partnerKey, partnerPublic) == status::kOk);
    const Profile2Names names{ends.channel, initiator ? ends.libraryQueueManager : ends.partnerQueueManager,
                              initiator ? ends.partnerQueueManager : ends.libraryQueueManager};
    KARVELIN_FUZZ_CHECK(end.Start(initiator ? noise::Role::kInitiator : noise::Role::kResponder, own, partnerPublic,
                                  names, ends.libraryType) == status::kOk);
  }
  test::Profile2CorePartner partner;
  KARVELIN_FUZZ_CHECK(partner.Start(ends, !initiator) == status::kOk);
  std::array<std::uint8_t, kProfile2MessageSize> genuine{};
  std::uint32_t refusal = 0;
  if (initiator) {
    std::array<std::uint8_t, kProfile2MessageSize> first{};
    KARVELIN_FUZZ_CHECK(end.Write(first) == status::kOk);
    KARVELIN_FUZZ_CHECK(partner.handshake.Read(first.data(), first.size(), &refusal) == status::kOk);
  }
  KARVELIN_FUZZ_CHECK(partner.handshake.Write(genuine) == status::kOk);

  std::vector<std::uint8_t> message(data + 1, data + size);
  if (overGenuine) {
    for (std::size_t i = 0; i < message.size() && i < genuine.size(); ++i) message[i] ^= genuine[i];
  }
  const bool isGenuine =
      message.size() == genuine.size() && std::memcmp(message.data(), genuine.data(), genuine.size()) == 0;
  const bool isReplay = !initiator && !isGenuine && IsEarlierFirstMessage(message);
  if (!initiator) EarlierFirstMessages().insert(genuine);

  refusal = 0xA5A5A5A5;
  const int read = end.Read(message.empty() ? nullptr : message.data(), message.size(), &refusal);
  KARVELIN_FUZZ_CHECK(IsReadStatus(read));
  KARVELIN_FUZZ_CHECK((read == status::kOk) == (isGenuine || isReplay));
  if (read == status::kProfile2PartnerRefused) {
    KARVELIN_FUZZ_CHECK(initiator);
    KARVELIN_FUZZ_CHECK(message.size() == kProfile2RefusalSize && message[8] == kProfile2RefusalNumber);
    std::uint32_t carried = 0;
    ByteReader reader(message);
    KARVELIN_FUZZ_CHECK(reader.Skip(9) && reader.ReadU32LE(&carried));
    KARVELIN_FUZZ_CHECK(refusal == carried);
  } else {
    KARVELIN_FUZZ_CHECK(refusal == 0xA5A5A5A5);
  }

  Profile2Stream send;
  Profile2Stream receive;
  if (read == status::kOk && isReplay) {
    std::array<std::uint8_t, kProfile2MessageSize> answer{};
    KARVELIN_FUZZ_CHECK(end.Write(answer) == status::kOk);
    KARVELIN_FUZZ_CHECK(partner.handshake.Read(answer.data(), answer.size(), &refusal) != status::kOk);
    return 0;
  }
  if (read == status::kOk) {
    if (!initiator) {
      std::array<std::uint8_t, kProfile2MessageSize> answer{};
      KARVELIN_FUZZ_CHECK(end.Write(answer) == status::kOk);
      KARVELIN_FUZZ_CHECK(partner.handshake.Read(answer.data(), answer.size(), &refusal) == status::kOk);
    }
    KARVELIN_FUZZ_CHECK(end.Finish(&send, &receive) == status::kOk);
    KARVELIN_FUZZ_CHECK(partner.handshake.Finish(&partner.send, &partner.receive) == status::kOk);
    KARVELIN_FUZZ_CHECK(Carries(send, partner.receive));
    KARVELIN_FUZZ_CHECK(Carries(partner.send, receive));
    return 0;
  }
  // Nothing of a failed handshake goes on.
  std::array<std::uint8_t, kProfile2MessageSize> out{};
  KARVELIN_FUZZ_CHECK(end.Write(out) != status::kOk);
  KARVELIN_FUZZ_CHECK(end.Read(genuine.data(), genuine.size(), &refusal) != status::kOk);
  KARVELIN_FUZZ_CHECK(end.Finish(&send, &receive) != status::kOk);
  KARVELIN_FUZZ_CHECK(HasNoKey(send) && HasNoKey(receive));
  return 0;
}
