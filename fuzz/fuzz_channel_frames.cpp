// The channel program's frames as a partner sends them: each frame's header read by
// ReadFrameHeader with the bound of its type, its payload decoded as the program decodes it, and
// the security frames played into one end's SecurityDialog, whose exit answers as the input says.
//
// Input: byte 0 picks this end's channel type and byte 1 the partner's (ChannelTypeOf), bytes
// 2 and 3 the maximum segment length (1024 and up, little-endian). Then the partner's frames, each
// a 5-byte header and its payload, with one byte before each exit call that picks the exit's answer
// (kAnswers); a message answer carries a fixed security message.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "agent/security_dialog.h"
#include "agent/transfer.h"
#include "base/bytes.h"
#include "channel/frames.h"
#include "fuzz_support.h"

namespace karvelin::fuzz {

namespace {

using agent::DialogMove;
using agent::DialogNote;
using agent::DialogOutcome;

constexpr MQLONG kAnswers[] = {MQXCC_OK,
                               MQXCC_SEND_SEC_MSG,
                               MQXCC_SEND_AND_REQUEST_SEC_MSG,
                               MQXCC_CLOSE_CHANNEL,
                               MQXCC_SUPPRESS_FUNCTION,
                               MQXCC_SUPPRESS_EXIT};
constexpr std::uint8_t kSecurityMessage[] = {'a', 'n', 's', 'w', 'e', 'r'};

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> bytes) : reader_(bytes) {}
  bool Byte(std::uint8_t* byte) { return reader_.ReadU8(byte); }
  bool View(std::size_t length, std::span<const std::uint8_t>* view) { return reader_.ReadView(length, view); }

 private:
  ByteReader reader_;
};

// One end of the exchange, its exit answering from the input. Every exit answer is recorded, so
// that the end's completion can be checked against its own exit's word.
class End {
 public:
  End(MQLONG own, MQLONG partner, Input& input) : dialog_(own, partner), input_(input) {}

  DialogMove Play(DialogMove move) {
    while (move.call) {
      std::uint8_t pick = 0;
      if (!input_.Byte(&pick)) return {};  // the input ended: nothing more is decided
      agent::CallResult answer;
      answer.exitResponse = kAnswers[pick % std::size(kAnswers)];
      if (answer.exitResponse == MQXCC_SEND_SEC_MSG || answer.exitResponse == MQXCC_SEND_AND_REQUEST_SEC_MSG) {
        answer.data.assign(std::begin(kSecurityMessage), std::end(kSecurityMessage));
      }
      lastAnswer_ = answer.exitResponse;
      lastCall_ = *move.call;
      if (agent::EndsChannel(answer.exitResponse)) closedByExit_ = true;
      move = dialog_.Answer(answer);
      // An exit that ends the channel ends it, whatever came before.
      KARVELIN_FUZZ_CHECK(!closedByExit_ || move.outcome == DialogOutcome::kClosedByExit);
    }
    if (move.send != DialogNote::kNothing) sent_ = move.send;
    return move;
  }

  DialogMove Receive(DialogNote note, std::vector<std::uint8_t> payload) {
    const DialogNote before = sent_;
    DialogMove move = dialog_.Receive(note, std::move(payload));
    if (move.outcome == DialogOutcome::kCompleted) {
      // The partner's word alone completes the exchange only where this end's exit let it end:
      // never while this end waits for the answer it asked for, nor after its exit refused.
      KARVELIN_FUZZ_CHECK(before != DialogNote::kRequest);
      KARVELIN_FUZZ_CHECK(lastAnswer_ == MQXCC_OK || lastAnswer_ == MQXCC_SEND_SEC_MSG);
    }
    return Play(std::move(move));
  }

  agent::SecurityDialog& dialog() { return dialog_; }

 private:
  agent::SecurityDialog dialog_;
  Input& input_;
  MQLONG lastAnswer_ = MQXCC_OK;
  MQLONG lastCall_ = 0;
  DialogNote sent_ = DialogNote::kNothing;
  bool closedByExit_ = false;
};

// Decodes a frame's payload as the program does and checks what the decoders promise.
void Decode(channel::FrameType type, std::span<const std::uint8_t> payload) {
  using channel::FrameType;
  switch (type) {
    case FrameType::kChannelType: {
      MQLONG channelType = 0;
      std::string queueManager;
      if (channel::DecodeChannelType(payload, &channelType, &queueManager)) {
        const channel::Bytes again = channel::EncodeChannelType(channelType, queueManager);
        KARVELIN_FUZZ_CHECK(std::equal(again.begin(), again.end(), payload.begin(), payload.end()));
      }
      break;
    }
    case FrameType::kEnd: {
      channel::EndSummary summary;
      if (channel::DecodeEndSummary(payload, &summary)) {
        KARVELIN_FUZZ_CHECK(summary.digest.size() == channel::kDigestSize);
        const channel::Bytes again = channel::EncodeEndSummary(summary);
        KARVELIN_FUZZ_CHECK(std::equal(again.begin(), again.end(), payload.begin(), payload.end()));
      }
      break;
    }
    case FrameType::kSegment:
    case FrameType::kControl: {
      const std::vector<std::uint8_t> segment(payload.begin(), payload.end());
      agent::SegmentKind kind{};
      if (agent::CheckSegmentHeader(segment, &kind)) {
        KARVELIN_FUZZ_CHECK(segment.size() >= agent::kSegmentHeaderSize);
      }
      std::uint32_t index = 0;
      std::uint64_t length = 0;
      if (agent::ReadConfirmation(segment, &index, &length)) {
        // The header's byte 3 is not read.
        std::vector<std::uint8_t> again = agent::Confirmation(index, length);
        again[3] = segment[3];
        KARVELIN_FUZZ_CHECK(again == segment);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

}  // namespace karvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  if (size > kMaxInputSize) return 0;
  Input input(std::span<const std::uint8_t>(data, size));
  std::uint8_t own = 0, partner = 0, low = 0, high = 0;
  if (!input.Byte(&own) || !input.Byte(&partner) || !input.Byte(&low) || !input.Byte(&high)) return 0;
  const std::size_t maxSegment = 1024 + (static_cast<std::size_t>(high) << 8 | low);
  End end(ChannelTypeOf(own), ChannelTypeOf(partner), input);

  DialogMove move = end.Play(end.dialog().Begin());
  if (move.outcome == DialogOutcome::kGoesOn && !move.call && end.dialog().asksFirst()) {
    move = end.Play(end.dialog().Start());
  }
  bool exchanging = move.outcome == DialogOutcome::kGoesOn;
  for (;;) {
    std::span<const std::uint8_t> header;
    if (!input.View(channel::kFrameHeaderSize, &header)) break;
    channel::FrameHeader frame;
    std::string error;
    if (!channel::ReadFrameHeader(header, maxSegment, &frame, &error)) {
      // Refused only for a length over its type's bound, and the reason is given.
      KARVELIN_FUZZ_CHECK(!error.empty());
      ByteReader fields(header);
      std::uint8_t type = 0;
      std::uint32_t declared = 0;
      KARVELIN_FUZZ_CHECK(fields.ReadU8(&type) && fields.ReadU32LE(&declared));
      KARVELIN_FUZZ_CHECK(declared > channel::MaxPayload(static_cast<channel::FrameType>(type), maxSegment));
      break;
    }
    KARVELIN_FUZZ_CHECK(static_cast<std::uint8_t>(frame.type) == header[0]);
    KARVELIN_FUZZ_CHECK(frame.length <= channel::MaxPayload(frame.type, maxSegment));
    KARVELIN_FUZZ_CHECK(frame.length <= maxSegment);
    std::span<const std::uint8_t> payload;
    if (!input.View(frame.length, &payload)) break;
    Decode(frame.type, payload);
    const DialogNote note = channel::NoteOf(frame.type);
    if (note != DialogNote::kNothing) KARVELIN_FUZZ_CHECK(channel::FrameOf(note) == frame.type);
    if (!exchanging || note == DialogNote::kNothing) continue;
    move = end.Receive(note, std::vector<std::uint8_t>(payload.begin(), payload.end()));
    // A move that awaits an exit answer the input did not give decides nothing more.
    if (move.call) break;
    exchanging = move.outcome == DialogOutcome::kGoesOn;
  }
  return 0;
}
