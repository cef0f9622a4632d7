// The responder's reading of the first message of a Noise KK handshake (HandshakeState::
// ReadMessage), on any bytes, with the fixed keys of fuzz_support.h. The first input byte picks the
// cipher; the rest is the message. A message that is refused leaves nothing: no payload, and a
// handshake that takes no further step. One that is accepted has its payload's length, and the
// responder can answer it; its answer opens at an initiator with the same keys only when the
// message is the one that initiator makes (a seed), which is checked too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/status.h"
#include "crypto/noise.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  if (size == 0 || size > kMaxInputSize) return 0;
  const NoiseEnds& ends = NoiseFuzzEnds();
  const noise::Cipher cipher = NoiseCipherOf(data[0]);
  const std::span<const std::uint8_t> message(data + 1, size - 1);

  noise::HandshakeState responder;
  KARVELIN_FUZZ_CHECK(responder.Initialize(cipher, noise::Role::kResponder, ends.responder, ends.initiator.publicKey,
                                           kNoisePrologue) == status::kOk);
  std::vector<std::uint8_t> payload(message.size(), 0xA5);
  std::size_t payloadLength = 0;
  const int read = responder.ReadMessage(message, payload, &payloadLength);
  KARVELIN_FUZZ_CHECK(IsKnownStatus(read));
  if (read != status::kOk) {
    KARVELIN_FUZZ_CHECK(payloadLength == 0);
    KARVELIN_FUZZ_CHECK(!responder.WritesNext() && !responder.Complete());
    std::size_t length = 0;
    std::vector<std::uint8_t> answer(noise::HandshakeMessageSize(0));
    KARVELIN_FUZZ_CHECK(responder.WriteMessage({}, answer, &length) == status::kNoiseOutOfTurn);
    return 0;
  }
  KARVELIN_FUZZ_CHECK(message.size() >= noise::HandshakeMessageSize(0) && message.size() <= noise::kMaxMessageSize);
  KARVELIN_FUZZ_CHECK(payloadLength == message.size() - noise::HandshakeMessageSize(0));
  KARVELIN_FUZZ_CHECK(responder.WritesNext());

  // The initiator these keys belong to, with its fixed ephemeral key, makes the same message for
  // the same payload: only its own message can have been accepted.
  noise::HandshakeState initiator;
  KARVELIN_FUZZ_CHECK(initiator.Initialize(cipher, noise::Role::kInitiator, ends.initiator, ends.responder.publicKey,
                                           kNoisePrologue) == status::kOk);
  KARVELIN_FUZZ_CHECK(initiator.UseFixedEphemeral(ends.initiatorEphemeral) == status::kOk);
  std::vector<std::uint8_t> again(message.size());
  std::size_t againLength = 0;
  KARVELIN_FUZZ_CHECK(initiator.WriteMessage(std::span(payload).first(payloadLength), again, &againLength) ==
                      status::kOk);
  KARVELIN_FUZZ_CHECK(againLength == message.size() && std::memcmp(again.data(), message.data(), againLength) == 0);

  std::vector<std::uint8_t> answer(noise::HandshakeMessageSize(4));
  std::size_t answerLength = 0;
  const std::uint8_t reply[] = {'o', 'k', 'a', 'y'};
  KARVELIN_FUZZ_CHECK(responder.WriteMessage(reply, answer, &answerLength) == status::kOk);
  std::vector<std::uint8_t> opened(answerLength);
  std::size_t openedLength = 0;
  KARVELIN_FUZZ_CHECK(initiator.ReadMessage(std::span(answer).first(answerLength), opened, &openedLength) ==
                      status::kOk);
  KARVELIN_FUZZ_CHECK(openedLength == sizeof reply && std::memcmp(opened.data(), reply, sizeof reply) == 0);
  KARVELIN_FUZZ_CHECK(initiator.Complete() && responder.Complete());
  return 0;
}
