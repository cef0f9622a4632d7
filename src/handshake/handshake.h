// The Handshaking Authentication Message (HAM) and the record of one challenge exchange.
//
// A HAM is one security message; the challenge and the answer have the same form:
//   offset size
//   0      6    "<HAM>" and a zero byte
//   6      272  the SealedBlock of the ciphertext
//   278    4    n, the ciphertext length, 32-bit little-endian, at most 32
//   282    n    the ciphertext
// A HAM that carries the 16-byte challenge (or the answer to it) has n = 24 and is 306 bytes long.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/envelope.h"
#include "exit/mq.h"
#include "keys/key_files.h"

namespace karvelin {

inline constexpr char kHamMarker[] = "<HAM>";  // stored with its zero byte: 6 bytes
inline constexpr std::size_t kHamMarkerSize = sizeof kHamMarker;
inline constexpr std::size_t kHamHeaderSize = kHamMarkerSize + kSealedBlockSize + 4;
inline constexpr std::size_t kHamMaxCiphertext = 32;
inline constexpr std::size_t kHamMaxSize = kHamHeaderSize + kHamMaxCiphertext;
inline constexpr std::size_t kChallengeSize = 16;
inline constexpr std::size_t kHamContentCapacity = 256;
static_assert(kHamHeaderSize == 282);
static_assert(kHamMaxSize == 314);

// One exchange: the content in plain, and the sealed form it was sent or received as. Wiped when
// it goes out of scope.
struct HandshakeContext {
  std::array<std::uint8_t, kHamContentCapacity> content{};
  std::uint32_t contentLength = 0;
  std::array<std::uint8_t, kHamMaxCiphertext> ciphertext{};
  std::uint32_t ciphertextLength = 0;
  SealedBlock sealedBlock;

  HandshakeContext() = default;
  HandshakeContext(const HandshakeContext&) = default;
  HandshakeContext& operator=(const HandshakeContext&) = default;
  ~HandshakeContext();
};

// Puts a fresh 16-byte challenge into the context. 0, or kRandomUnavailable.
[[nodiscard]] int NewChallenge(HandshakeContext* context);

// Seals the context's content for the partner and writes the HAM into `buffer` (at least 314
// bytes); `length` receives 282 + n. A failed seal writes nothing to the buffer or the length and
// returns the toolkit's status. The content is left zeroed by a successful seal.
[[nodiscard]] int BuildHam(std::uint8_t* buffer, MQLONG* length, HandshakeContext* context, const KeyStore& keys);

// Reads a received HAM into the context's block, ciphertext and its length; the content is not
// touched, and a failed parse changes nothing. 0, kNotHam or kHamLength.
[[nodiscard]] int ParseHam(HandshakeContext* context, const std::uint8_t* data, MQLONG dataLength);

// Parses the partner's HAM and opens it into the context's content. 0, kNoData (no data at all),
// a ParseHam status or a toolkit status.
[[nodiscard]] int CheckHam(HandshakeContext* context, const std::uint8_t* data, MQLONG dataLength,
                           const KeyStore& keys);

// As CheckHam, then compares the opened answer with the challenge kept in `saved`, in constant
// time. Adds kAnswerLengthMismatch and kAnswerMismatch.
[[nodiscard]] int CheckAnswer(HandshakeContext* context, const HandshakeContext& saved, const std::uint8_t* data,
                              MQLONG dataLength, const KeyStore& keys);

}  // namespace karvelin
