// Profile 2's transmission segments: every segment, in both directions and of any length, sealed
// by its direction's stream (crypto/profile2_stream.h) under its sequence number. A plain segment
// of L bytes, with p = min(L, 8) bytes of the agent's header, is sealed into L + 25 bytes:
//
//   offset size
//   0      p      the plain segment's first p bytes, in clear (authenticated)
//   p      L - p  the ciphertext of the plain segment's bytes p to L - 1
//   L      1      the seal marker, 0xC2
//   L + 1  8      n, the segment's number in its direction, 64-bit little-endian
//   L + 9  16     the AES-GCM tag
//
// The nonce is Noise's for n; the associated data is the p header bytes, the marker and the 8
// bytes of n (p + 9 bytes). Each direction counts its segments from 0, and the receiving end opens
// only the number it expects next, under that number, never under the one the segment carries.
//
// Every operation returns 0 or a status of base/status.h and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/noise.h"
#include "crypto/profile2_stream.h"

namespace karvelin {

inline constexpr std::size_t kProfile2SealSize = 25;  // the marker, n and the tag
inline constexpr std::uint8_t kProfile2SealMarker = 0xC2;
inline constexpr std::size_t kProfile2ClearHeader = 8;  // at most this many bytes travel in clear

// What a seal or open did, for the exits' lines.
struct Profile2SegmentResult {
  std::size_t length = 0;    // bytes written: L + 25 sealed, T - 25 opened; 0 on failure
  std::uint64_t number = 0;  // the segment's number: the one sealed, or the one the segment carried
  bool numberRead = false;   // whether `number` was read (an open that got past the marker)
  bool rekeyed = false;      // whether the direction's key was replaced after this segment
};

// The sealed length of a plain segment of `plainLength` bytes, when it stays within
// `maxSegmentLength`: 0, or kProfile2SegmentTooLong.
[[nodiscard]] int Profile2SealedLength(std::size_t plainLength, std::size_t maxSegmentLength,
                                       std::size_t* sealedLength);

// Seals `plain` (L bytes) into the first L + 25 bytes of `out`, under the direction's next number.
// `out` either begins where `plain` does (sealing in place: `out` is the agent's buffer holding the
// segment and the room after it) or does not overlap it. 0; kNoiseNoRoom (`out` is shorter);
// kProfile2SequenceExhausted (the next number would be 2^64 - 1); kProfile2NotInThisBuild or
// kNoiseOutOfTurn (no key, checked first); kNoiseToolkitFailed. A failure leaves the number where it was (but a
// failed rekey ends the direction) and wipes the L + 25 bytes of `out` it may have written.
[[nodiscard]] int SealProfile2Segment(Profile2Stream* direction, std::span<const std::uint8_t> plain,
                                      std::span<std::uint8_t> out, Profile2SegmentResult* result);

// Opens a sealed segment of T bytes into the first T - 25 bytes of `out`, which begins where
// `sealed` does (in place) or does not overlap it. A direction without a key refuses every segment
// (kProfile2NotInThisBuild or kNoiseOutOfTurn). Then, in this order: kProfile2SegmentShort
// (T < 25), kProfile2Unsealed (no marker at T - 25), kProfile2SegmentRepeat (a number below the
// one due), kProfile2SegmentGap (above it), kProfile2SequenceExhausted, kNoiseNoRoom,
// kProfile2SegmentOpenFailed (the tag does not verify under the number due), kNoiseToolkitFailed. A failure leaves the
// number where it was and wipes whatever it wrote into `out`.
[[nodiscard]] int OpenProfile2Segment(Profile2Stream* direction, std::span<const std::uint8_t> sealed,
                                      std::span<std::uint8_t> out, Profile2SegmentResult* result);

}  // namespace karvelin
