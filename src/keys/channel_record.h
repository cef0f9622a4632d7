// The public key file of a queue manager, NAME.PUB: records of 531 bytes, one per channel,
// nothing between them.
//
//   0    15  "<CHANNEL NAME>"             121 258  partner public key
//   15   20  channel name                 379  20  "<DIGITAL SIGNATURE>"
//   35   20  "<QUEUEMANAGER NAME>"        399   4  signature length, 32-bit little-endian
//   55   48  partner queue manager name   403 128  signature (its first length bytes)
//   103  18  "<QMGR PUBLIC KEY>"
// The signature is MD5 with RSA by the authority over the channel name field, the partner name
// field and the partner key record (bytes 15-34, 55-102 and 121-378), exactly as stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/toolkit.h"
#include "keys/key_fields.h"
#include "keys/key_record.h"

namespace karvelin {

inline constexpr std::size_t kChannelRecordHeadSize = sizeof kChannelTag + kNameFieldChannel;
inline constexpr std::size_t kChannelRecordSize =
    kChannelRecordHeadSize + sizeof kQueueManagerTag + kNameFieldQueueManager + sizeof kPublicKeyTag +
    kRsaPublicKeyRecordSize + sizeof kSignatureTag + 4 + kMaxSignatureSize;
inline constexpr std::size_t kChannelRecordTailSize = kChannelRecordSize - kChannelRecordHeadSize;
static_assert(kChannelRecordSize == 531);
static_assert(kChannelRecordTailSize == 496);

using ChannelRecordBytes = std::array<std::uint8_t, kChannelRecordSize>;

// The fields of a channel record; the spans are views into the record's bytes.
struct ChannelRecordView {
  std::span<const std::uint8_t> channelName;      // 20 bytes, as stored
  std::span<const std::uint8_t> partnerName;      // 48 bytes, as stored
  std::span<const std::uint8_t> partnerKeyBytes;  // 258 bytes, as stored
  RsaPublicKeyRecord partnerKey;
  std::uint32_t signatureLength = 0;
  std::span<const std::uint8_t> signature;  // 128 bytes
};

// Splits one record, in the order of the layout, checking each field as it comes. Returns 0 or the
// status of the first field that fails (base/status.h): kChannelTagMissing, kPartnerNameTagMissing,
// kPartnerKeyTagMissing or kSignatureTagMissing for a tag not where expected (also when the bytes
// end inside it), kChannelRecordShort when they end inside another field, and with
// KeySizes::kSound kPartnerKeyBad for a partner key of impossible size or numbers
// (HasSoundNumbers). Bytes after the record are not read; `view` may be filled partly on failure.
[[nodiscard]] int ParseChannelRecord(std::span<const std::uint8_t> record, KeySizes keySizes, ChannelRecordView* view);

// Where the search reads a public key file from.
class PublicKeyFileSource {
 public:
  // Reads the next bytes into `out`, fewer only at the end of the file; returns how many.
  virtual std::size_t Read(std::span<std::uint8_t> out) = 0;
  // Moves past the next `count` bytes; false when it cannot. Moving past the end is no failure:
  // the next Read gives nothing.
  virtual bool Skip(std::size_t count) = 0;

 protected:
  ~PublicKeyFileSource() = default;
};

// Finds the record of `channelName` in a public key file as the exit does: it looks at the first 35
// bytes of one record after the other, its tag and channel name, and skips the other 496 bytes of
// each record that is not the channel's. The first record whose name field holds the name
// (NameFieldHolds) is taken, and nothing after it is looked at. Returns 0 with the record in
// `record` as far as the file has it (`*length` bytes, 35 to 531) for ParseChannelRecord;
// kNoChannelRecord when fewer bytes than a tag's are left where a record would begin;
// kChannelTagMissing for a record without its first tag; kChannelRecordShort when the file ends
// inside a channel name that may still be the channel's (one that already differs is no record of
// it: kNoChannelRecord).
[[nodiscard]] int FindChannelRecord(PublicKeyFileSource& file, std::string_view channelName,
                                    std::span<std::uint8_t, kChannelRecordSize> record, std::size_t* length);

// Checks the signature of a parsed record with the authority's key; a toolkit status.
[[nodiscard]] int VerifyChannelRecord(const ChannelRecordView& view, const PublicKey& authority);

// One record, signed with the authority's private key. Returns 0, kNameDoesNotFit when a name does
// not fit its field (FitsNameField), or a signing status of the toolkit.
[[nodiscard]] int BuildChannelRecord(std::string_view channelName, std::string_view partnerQueueManagerName,
                                     const RsaPublicKeyRecord& partnerKey, const PrivateKey& authority,
                                     std::span<std::uint8_t, kChannelRecordSize> out);

}  // namespace karvelin
