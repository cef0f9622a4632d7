#include "segment/profile2_segment.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/bytes.h"
#include "base/secure.h"
#include "base/status.h"

namespace karvelin {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The marker and n, as they follow the ciphertext.
constexpr std::size_t kTrailerSize = 1 + 8;
static_assert(kProfile2SealSize == kTrailerSize + noise::kTagSize);

// The associated data: the header bytes in clear, the marker and the 8 bytes of n.
struct AssociatedData {
  std::array<std::uint8_t, kProfile2ClearHeader + kTrailerSize> bytes{};
  std::size_t length = 0;
  Bytes view() const { return Bytes(bytes.data(), length); }
};

AssociatedData MakeAssociatedData(Bytes header, std::uint64_t number) {
  AssociatedData ad;
  ByteWriter writer(ad.bytes);
  writer.WriteBytes(header);
  writer.WriteU8(kProfile2SealMarker);
  writer.WriteU64LE(number);
  ad.length = writer.written();
  return ad;
}

bool SameStart(Bytes a, std::span<std::uint8_t> b) { return a.data() == b.data(); }

}  // namespace

int Profile2SealedLength(std::size_t plainLength, std::size_t maxSegmentLength, std::size_t* sealedLength) {
  *sealedLength = 0;
  if (maxSegmentLength < kProfile2SealSize || plainLength > maxSegmentLength - kProfile2SealSize) {
    return status::kProfile2SegmentTooLong;
  }
  *sealedLength = plainLength + kProfile2SealSize;
  return status::kOk;
}

int SealProfile2Segment(Profile2Stream* direction, std::span<const std::uint8_t> plain, std::span<std::uint8_t> out,
                        Profile2SegmentResult* result) {
  *result = Profile2SegmentResult{};
  const int unusable = direction->Unusable();
  if (unusable != status::kOk) return unusable;
  const std::uint64_t number = direction->next();
  if (direction->Exhausted()) return status::kProfile2SequenceExhausted;
  const std::size_t length = plain.size();
  if (out.size() < kProfile2SealSize || out.size() - kProfile2SealSize < length) return status::kNoiseNoRoom;

  const std::size_t clear = std::min(length, kProfile2ClearHeader);
  const AssociatedData ad = MakeAssociatedData(plain.first(clear), number);
  const std::span<std::uint8_t> sealed = out.first(length + kProfile2SealSize);
  // The header, copied unless sealing in place, and the trailer: both are associated data.
  if (!SameStart(plain, out) && clear != 0) std::memcpy(sealed.data(), plain.data(), clear);
  ByteWriter trailer(sealed.subspan(length, kTrailerSize));
  trailer.WriteBytes(ad.view().subspan(clear));
  if (!trailer.ok()) {
    Wipe(sealed.data(), sealed.size());
    return status::kNoiseNoRoom;
  }
  const std::span<std::uint8_t, noise::kTagSize> tag = sealed.last<noise::kTagSize>();
  const int sealedStatus =
      direction->Seal(ad.view(), plain.subspan(clear), sealed.subspan(clear, length - clear), tag, &result->rekeyed);
  if (sealedStatus != status::kOk) {
    Wipe(sealed.data(), sealed.size());
    result->rekeyed = false;
    return sealedStatus;
  }
  result->length = sealed.size();
  result->number = number;
  return status::kOk;
}

int OpenProfile2Segment(Profile2Stream* direction, std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out,
                        Profile2SegmentResult* result) {
  *result = Profile2SegmentResult{};
  const int unusable = direction->Unusable();
  if (unusable != status::kOk) return unusable;
  if (sealed.size() < kProfile2SealSize) return status::kProfile2SegmentShort;
  const std::size_t length = sealed.size() - kProfile2SealSize;
  const std::size_t clear = std::min(length, kProfile2ClearHeader);

  ByteReader reader(sealed);
  Bytes header;
  Bytes body;
  std::uint8_t marker = 0;
  std::uint64_t carried = 0;
  Bytes tag;
  if (!reader.ReadView(clear, &header) || !reader.ReadView(length - clear, &body) || !reader.ReadU8(&marker) ||
      !reader.ReadU64LE(&carried) || !reader.ReadView(noise::kTagSize, &tag) || reader.remaining() != 0) {
    return status::kProfile2SegmentShort;
  }
  if (marker != kProfile2SealMarker) return status::kProfile2Unsealed;
  result->number = carried;
  result->numberRead = true;
  // The number only tells a repeat from a gap; the nonce is always the one due.
  const std::uint64_t due = direction->next();
  if (carried < due) return status::kProfile2SegmentRepeat;
  if (carried > due) return status::kProfile2SegmentGap;
  if (direction->Exhausted()) return status::kProfile2SequenceExhausted;
  if (out.size() < length) return status::kNoiseNoRoom;

  const AssociatedData ad = MakeAssociatedData(header, due);
  const std::span<std::uint8_t> opened = out.first(length);
  if (!SameStart(sealed, out) && clear != 0) std::memcpy(opened.data(), header.data(), clear);
  int openedStatus = direction->Open(ad.view(), body, std::span<const std::uint8_t, noise::kTagSize>(tag),
                                     opened.subspan(clear), &result->rekeyed);
  if (openedStatus == status::kNoiseOpenFailed) openedStatus = status::kProfile2SegmentOpenFailed;
  if (openedStatus != status::kOk) {
    Wipe(opened.data() + clear, length - clear);
    if (!SameStart(sealed, out)) Wipe(opened.data(), clear);
    result->rekeyed = false;
    return openedStatus;
  }
  result->length = length;
  return status::kOk;
}

}  // namespace karvelin
