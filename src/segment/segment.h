// Sealed transmission segments. The first 8 bytes of a segment belong to the channel agent and
// travel unchanged; the rest is sealed for the partner:
//
//   offset size
//   0      8    the plain segment's first 8 bytes
//   8      1    a zero byte
//   9      10   "<MESSAGE>" and a zero byte
//   19     272  the SealedBlock
//   291    4    n, the ciphertext length, 32-bit little-endian
//   295    n    the ciphertext of the plain segment's bytes 8 to its end
//
// A plain segment of L bytes seals to 295 + ((L - 8) div 8 + 1) * 8 bytes, at most L + 295.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/envelope.h"
#include "keys/key_files.h"
#include "mq/mq.h"

namespace karvelin {

inline constexpr std::size_t kAgentHeaderSize = 8;
inline constexpr char kSegmentMarker[] = "<MESSAGE>";  // stored with its zero byte: 10 bytes
inline constexpr std::size_t kSegmentMarkerOffset = kAgentHeaderSize + 1;
inline constexpr std::size_t kSealedSegmentHeaderSize =
    kSegmentMarkerOffset + sizeof kSegmentMarker + kSealedBlockSize + 4;
inline constexpr std::size_t kSealedSegmentGrowth = kSealedSegmentHeaderSize;  // L - 8 + 8 bytes of padding at most
inline constexpr std::size_t kMinProtectedSegment = 300;
static_assert(kSealedSegmentHeaderSize == 295);
// The longest segment whose sealed form still has a length an MQLONG can hold.
inline constexpr MQLONG kMaxSealableSegment = 0x7FFFFFFF - static_cast<MQLONG>(kSealedSegmentGrowth);

// What a seal or open gives back: a new exit buffer holding the result, or none.
struct SegmentResult {
  int status = 0;
  std::uint8_t* buffer = nullptr;  // an exit buffer (AllocateExitBuffer); the caller owns it
  MQLONG length = 0;
  bool noMemory = false;           // no buffer could be had
  BlockFingerprint fingerprint{};  // of an opened segment's SealedBlock
};

// Seals a segment of `length` bytes (at least 300). On success the agent's segment bytes from
// offset 8 on are overwritten with zeros. A failure gives no buffer: kSegmentTooLong past
// kMaxSealableSegment, the status of SealContent, or noMemory.
SegmentResult SealSegment(std::uint8_t* segment, MQLONG length, const KeyStore& keys);

// Whether a received segment carries the zero byte and the marker of a sealed segment.
bool IsSealedSegment(const std::uint8_t* segment, MQLONG length);

// Whether a received segment carries the marker at its place, whatever byte 8 holds: a sealed
// segment, or one damaged there.
bool CarriesSegmentMarker(const std::uint8_t* segment, MQLONG length);

// Restores a sealed segment (IsSealedSegment is true), with the fingerprint of its SealedBlock. A
// failure gives no buffer: kHamLength when the declared ciphertext does not fit what arrived, the
// status of OpenContent, or noMemory.
SegmentResult OpenSegment(const std::uint8_t* segment, MQLONG length, const KeyStore& keys);

}  // namespace karvelin
