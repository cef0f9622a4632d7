// One direction of a profile-2 session: the cipher state the Noise handshake's Split gave it and
// the number of its next segment, which is the nonce of that segment's seal. Each seal or open
// moves the number on by one; after each run of `rekeyInterval` segments (2^20 unless a test asks
// for fewer) the direction's key is replaced by its Noise Rekey, so that both ends do it with no
// message between them. Where the sealed segment's bytes lie is segment/profile2_segment.h's.
//
// Every operation returns 0 or a status of base/status.h and never throws. On the Windows library
// no cipher state gets a key (noise.h), and every seal and open answers kProfile2NotInThisBuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/noise.h"

namespace karvelin {

inline constexpr std::uint64_t kProfile2RekeyInterval = std::uint64_t{1} << 20;

// Used by one thread at a time.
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

  // Whether the direction can seal or open at all: 0, or kProfile2NotInThisBuild (no Noise in this
  // build) or kNoiseOutOfTurn (no key, or a failed rekey ended it).
  [[nodiscard]] int Unusable() const;
  // Whether the numbers are used up: the next would be 2^64 - 1, which Noise reserves.
  bool Exhausted() const { return next_ == noise::kReservedNonce; }

  // Encrypts `plain` into `ciphertext` (as long) and `tag` under the next number, with `ad` as
  // associated data, then moves past the number (and rekeys where an interval ends: `rekeyed`).
  // 0; Unusable's status; kProfile2SequenceExhausted; a status of the cipher state, or of a failed
  // rekey, which ends the direction. Any other failure leaves the number where it was.
  [[nodiscard]] int Seal(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plain,
                         std::span<std::uint8_t> ciphertext, std::span<std::uint8_t, noise::kTagSize> tag,
                         bool* rekeyed);
  // Decrypts `ciphertext` with its `tag` into `plain` (as long) under the next number, never under
  // one the segment carries, and moves past it as Seal does. Seal's statuses, with
  // kNoiseOpenFailed for a tag that does not verify.
  [[nodiscard]] int Open(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                         std::span<const std::uint8_t, noise::kTagSize> tag, std::span<std::uint8_t> plain,
                         bool* rekeyed);

  // For tests only: carries on from number `next`, as if the segments before it had passed (the
  // key stays that of the current interval).
  void SkipTo(std::uint64_t next) { next_ = next; }

  // Wipes the key; the direction refuses everything until its cipher state has a key again.
  void Clear();

 private:
  // Moves past the segment just sealed or opened, with the rekey that ends an interval.
  int Advance(bool* rekeyed);

  noise::CipherState cipher_;
  std::uint64_t next_ = 0;
  std::uint64_t rekeyInterval_;
  bool failed_ = false;
};

}  // namespace karvelin
