// The whole security dialog of one end, as the channel agent drives its security exit through the
// library's entry: MQXR_INIT (the channel's keys loaded from QM2's key files), MQXR_INIT_SEC when
// the input asks for it, then MQXR_SEC_MSG once for each message of the input, as the partner would
// send them, until the exit ends the exchange, and MQXR_TERM. QM2 is this end, QM1 its partner.
//
// Input: a type byte and a switch byte, then messages, each a 16-bit little-endian length and that
// many bytes (a length past the input's end takes what is left). The type byte picks the channel
// type (ChannelTypeOf: every type the library serves), so both the checking and the answering roles
// are driven; bit 0 of the switch byte calls MQXR_INIT_SEC first, as MQ does at the end it asks to
// start; bit 1 makes DataLength claim a byte more than the agent's buffer holds. Each message lies
// in an agent buffer of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "handshake/handshake.h"
#include "support/channel_keys.h"

namespace karvelin::fuzz {

namespace {

constexpr std::size_t kMaxMessages = 4;

// This end's key store (QM2's own keys, QM1 as the partner) and the partner's (QM1's own keys), with
// which the target opens what the exit sends, as the partner would.
const KeyStore& OwnStore() {
  static const KeyStore store = MakeStore(ReceiverKeys(), SenderKeys());
  return store;
}
const KeyStore& PartnerStore() {
  static const KeyStore store = MakeStore(SenderKeys(), ReceiverKeys());
  return store;
}

void SetUp() {
  static const bool done = [] {
    SetUpLibrary();
    PrivateKeyFileBytes privateFile{};
    ChannelRecordBytes record{};
    KARVELIN_FUZZ_CHECK(test::MakePrivateKeyFile(kReceiverQueueManager, ReceiverKeys(), AuthorityKeys(), &privateFile));
    KARVELIN_FUZZ_CHECK(test::MakeChannelRecord(kChannel, kSenderQueueManager, SenderKeys(), AuthorityKeys(), &record));
    KARVELIN_FUZZ_CHECK(WriteWholeFile(KeyFolder() + kReceiverQueueManager + ".PRV", privateFile));
    KARVELIN_FUZZ_CHECK(WriteWholeFile(KeyFolder() + kReceiverQueueManager + ".PUB", record));
    (void)OwnStore();
    (void)PartnerStore();
    return true;
  }();
  (void)done;
}

void Run(test::DirectCall& call, MQLONG reason, std::uint8_t* agentBuffer, MQLONG length, bool overstated) {
  call.parms.ExitReason = reason;
  call.parms.ExitResponse2 = MQXR2_USE_AGENT_BUFFER;
  call.parms.Feedback = 0;
  call.agentBufferLength = length;
  call.dataLength = length + (overstated ? 1 : 0);
  call.RunWith(agentBuffer);
}

bool UserAreaIsClear(const MQCXP& parms) {
  for (const MQBYTE byte : parms.ExitUserArea) {
    if (byte != 0) return false;
  }
  return true;
}

bool SendsMessage(MQLONG response) {
  return response == MQXCC_SEND_SEC_MSG || response == MQXCC_SEND_AND_REQUEST_SEC_MSG;
}

// The message an answer sends: a whole HAM in the exit's 1024-byte buffer, sealed for the partner
// and signed by this end, whose content the partner's keys open into `opened`.
void CheckSentHam(const test::DirectCall& call, HandshakeContext* opened) {
  KARVELIN_FUZZ_CHECK(call.parms.ExitResponse2 == MQXR2_USE_EXIT_BUFFER);
  KARVELIN_FUZZ_CHECK(call.exitBuffer != nullptr);
  KARVELIN_FUZZ_CHECK(call.exitBufferLength == 1024);
  KARVELIN_FUZZ_CHECK(call.dataLength == static_cast<MQLONG>(kHamHeaderSize + 24));
  const auto* sent = static_cast<const std::uint8_t*>(call.exitBuffer);
  KARVELIN_FUZZ_CHECK(CheckHam(opened, sent, call.dataLength, PartnerStore()) == 0);
  KARVELIN_FUZZ_CHECK(opened->contentLength == kChallengeSize);
}

struct Message {
  std::vector<std::uint8_t> bytes;
};

std::vector<Message> SplitMessages(const std::uint8_t* data, std::size_t size) {
  std::vector<Message> messages;
  std::size_t at = 0;
  while (at < size && messages.size() < kMaxMessages) {
    std::size_t length = data[at];
    if (at + 1 < size) length |= static_cast<std::size_t>(data[at + 1]) << 8;
    at += 2;
    if (at > size) at = size;
    length = std::min(length, size - at);
    messages.push_back({std::vector<std::uint8_t>(data + at, data + at + length)});
    at += length;
  }
  return messages;
}

}  // namespace

}  // namespace karvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  SetUp();
  if (size < 2 || size > kMaxInputSize) return 0;
  TrimLog();

  const MQLONG channelType = ChannelTypeOf(data[0]);
  const std::uint8_t switches = data[1];
  const bool askedToStart = (switches & 1) != 0;
  const bool overstated = (switches & 2) != 0;
  const std::vector<Message> messages = SplitMessages(data + 2, size - 2);

  test::DirectCall call = FirstCallOf(MQXT_CHANNEL_SEC_EXIT, channelType);
  Run(call, MQXR_INIT, nullptr, 0, false);
  KARVELIN_FUZZ_CHECK(call.parms.ExitResponse == MQXCC_OK);
  KARVELIN_FUZZ_CHECK(call.exitBuffer == nullptr);
  // MQ names the partner once the channel has negotiated, after MQXR_INIT.
  std::memcpy(call.parms.PartnerName, kSenderQueueManager, sizeof kSenderQueueManager - 1);

  bool over = false;
  HandshakeContext challenge;  // the challenge this end sent, as the partner opens it
  bool challenged = false;
  if (askedToStart) {
    Run(call, MQXR_INIT_SEC, nullptr, 0, false);
    const MQLONG response = call.parms.ExitResponse;
    KARVELIN_FUZZ_CHECK(response == MQXCC_OK || response == MQXCC_SEND_AND_REQUEST_SEC_MSG ||
                        response == MQXCC_CLOSE_CHANNEL || response == MQXCC_SUPPRESS_FUNCTION);
    if (response == MQXCC_SEND_AND_REQUEST_SEC_MSG) {
      CheckSentHam(call, &challenge);
      challenged = true;
    }
    over = response != MQXCC_SEND_AND_REQUEST_SEC_MSG && response != MQXCC_OK;
  }

  for (const Message& message : messages) {
    if (over) break;
    // The agent's buffer holds exactly the message, so that any read past it is caught.
    const std::unique_ptr<std::uint8_t[]> buffer(
        new std::uint8_t[message.bytes.size() + (message.bytes.empty() ? 1 : 0)]);
    if (!message.bytes.empty()) std::memcpy(buffer.get(), message.bytes.data(), message.bytes.size());
    const auto length = static_cast<MQLONG>(message.bytes.size());
    Run(call, MQXR_SEC_MSG, buffer.get(), length, overstated);
    const MQLONG response = call.parms.ExitResponse;
    KARVELIN_FUZZ_CHECK(response == MQXCC_OK || SendsMessage(response) || response == MQXCC_CLOSE_CHANNEL ||
                        response == MQXCC_SUPPRESS_FUNCTION);
    if (response == MQXCC_SEND_SEC_MSG) {
      // An answer: sent only for a challenge that opens with this end's keys, carrying it exactly.
      KARVELIN_FUZZ_CHECK(!overstated);
      HandshakeContext received;
      KARVELIN_FUZZ_CHECK(CheckHam(&received, buffer.get(), length, OwnStore()) == 0);
      KARVELIN_FUZZ_CHECK(received.contentLength == kChallengeSize);
      HandshakeContext answer;
      CheckSentHam(call, &answer);
      KARVELIN_FUZZ_CHECK(std::memcmp(answer.content.data(), received.content.data(), kChallengeSize) == 0);
    } else if (response == MQXCC_SEND_AND_REQUEST_SEC_MSG) {
      HandshakeContext sent;
      CheckSentHam(call, &sent);
    } else if (response == MQXCC_OK && challenged) {
      // The exchange passed: only an answer that carries this end's challenge gets that far.
      HandshakeContext answer;
      KARVELIN_FUZZ_CHECK(CheckAnswer(&answer, challenge, buffer.get(), length, OwnStore()) == 0);
      over = true;
    }
    if (response == MQXCC_CLOSE_CHANNEL || response == MQXCC_SUPPRESS_FUNCTION) over = true;
  }

  Run(call, MQXR_TERM, nullptr, 0, false);
  KARVELIN_FUZZ_CHECK(call.parms.ExitResponse == MQXCC_OK);
  KARVELIN_FUZZ_CHECK(call.exitBuffer == nullptr);
  KARVELIN_FUZZ_CHECK(UserAreaIsClear(call.parms));
  return 0;
}
