// Profile 2's transmission segments: every segment, in both directions and of any length, sealed
// under its direction's key from the Noise handshake and its sequence number. A plain segment of L
// bytes, with p = min(L, 8) bytes of the agent's header, is sealed into L + 25 bytes:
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
// After each run of `rekeyInterval` segments (2^20 unless a test asks for fewer) both ends replace
// the direction's key by its Noise Rekey, so no message is needed for it.
//
// Every operation returns 0 or a status of base/status.h and never throws. On the Windows library
// no cipher state gets a key (noise.h), and every seal and open answers kProfile2NotInThisBuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/noise.h"

namespace karvelin {

inline constexpr std::size_t kProfile2SealSize = 25;  // the marker, n and the tag
inline constexpr std::uint8_t kProfile2SealMarker = 0xC2;
inline constexpr std::size_t kProfile2ClearHeader = 8;  // at most this many bytes travel in clear
inline constexpr std::uint64_t kProfile2RekeyInterval = std::uint64_t{1} << 20;

// What a seal or open did, for the exits' lines.
struct Profile2SegmentResult {
  std::size_t length = 0;    // bytes written: L + 25 sealed, T - 25 opened; 0 on failure
  std::uint64_t number = 0;  // the segment's number: the one sealed, or the one the segment carried
  bool numberRead = false;   // whether `number` was read (an open that got past the marker)
  bool rekeyed = false;      // whether the direction's key was replaced after this segment
};

class Profile2Stream;
[[nodiscard]] int SealProfile2Segment(Profile2Stream* direction, std::span<const std::uint8_t> plain,
                                      std::span<std::uint8_t> out, Profile2SegmentResult* result);
[[nodiscard]] int OpenProfile2Segment(Profile2Stream* direction, std::span<const std::uint8_t> sealed,
                                      std::span<std::uint8_t> out, Profile2SegmentResult* result);

// One direction of a session, at the sending or at the receiving end: its cipher state and the
// number of the next segment. Used by one thread at a time.
class Profile2Stream {
 public:
  explicit Profile2Stream(std::uint64_t rekeyInterval = kProfile2RekeyInterval)
      : rekeyInterval_(rekeyInterval == 0 ? kProfile2RekeyInterval : rekeyInterval) {}
  Profile2Stream(const Profile2Stream&) = delete;
  Profile2Stream& operator=(const Profile2Stream&) = delete;
  ~Profile2Stream() { Clear(); }

  // The cipher state the handshake's Split fills (HandshakeState::Split); the next number is 0.
  noise::CipherState* cipherState() { return &cipher_; }
  std::uint64_t next() const { return next_; }
  std::uint64_t rekeyInterval() const { return rekeyInterval_; }
  // Whether a failed rekey ended the direction: every later seal or open is refused.
  bool failed() const { return failed_; }

  // For tests only: carries on from number `next`, as if the segments before it had passed (the
  // key stays that of the current interval).
  void SkipTo(std::uint64_t next) { next_ = next; }

  // Wipes the key; the direction refuses everything until its cipher state has a key again.
  void Clear();

 private:
  friend int SealProfile2Segment(Profile2Stream*, std::span<const std::uint8_t>, std::span<std::uint8_t>,
                                 Profile2SegmentResult*);
  friend int OpenProfile2Segment(Profile2Stream*, std::span<const std::uint8_t>, std::span<std::uint8_t>,
                                 Profile2SegmentResult*);
  // Moves past the segment just sealed or opened, with the rekey that ends an interval.
  int Advance(Profile2SegmentResult* result);
  // The status for a direction whose cipher state has no key, or that failed.
  int Unusable() const;

  noise::CipherState cipher_;
  std::uint64_t next_ = 0;
  std::uint64_t rekeyInterval_;
  bool failed_ = false;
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
