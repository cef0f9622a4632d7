// Profile 2's partner file of a queue manager, NAME.P2P: the partners' public keys, each vouched
// for by the authority. Every integer is little-endian; a file is refused whole when any byte of
// it is wrong, trailing bytes included.
//
//   0   8  marker "KARVP2P" and a zero byte
//   8   2  version, 1
//   10  2  record count, 0 to 1024
//   12     the records, one after the other, each:
//          1  channel name length c, 1 to 20
//          c  channel name
//          1  partner queue manager name length q, 1 to 48
//          q  partner queue manager name
//          32 partner's X25519 public key
//          64 Ed25519 signature by the authority over the record's signed form
// A record's signed form is the tag "karvelin profile 2 partner key" with its zero byte, followed by
// the record's fields before the signature exactly as stored (both lengths, both names, the key).
// No two records may name the same channel and partner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/curve25519.h"
#include "keys/key_fields.h"
#include "keys/profile2_fields.h"

namespace karvelin {

inline constexpr char kProfile2PartnerFileMarker[] = "KARVP2P";
static_assert(sizeof kProfile2PartnerFileMarker == kProfile2MarkerSize);
inline constexpr char kProfile2RecordSignedTag[] = "karvelin profile 2 partner key";
inline constexpr std::size_t kProfile2MaxRecords = 1024;

inline constexpr std::size_t kProfile2RecordMaxSize =
    1 + kNameFieldChannel + 1 + kNameFieldQueueManager + kX25519KeySize + kEd25519SignatureSize;
inline constexpr std::size_t kProfile2PartnerFileMaxSize =
    kProfile2FileHeadSize + 2 + kProfile2MaxRecords * kProfile2RecordMaxSize;
static_assert(kProfile2RecordMaxSize == 166);

// One record of a partner file.
struct Profile2PartnerRecord {
  std::string channelName;
  std::string partnerName;
  std::array<std::uint8_t, kX25519KeySize> partnerKey{};
  std::array<std::uint8_t, kEd25519SignatureSize> signature{};
};

// Splits a partner file by its layout into `records`, which it replaces: 0, or
// kProfile2PartnerFileMarker, kProfile2PartnerFileVersion, kProfile2PartnerFileCount,
// kProfile2PartnerFileName, kProfile2PartnerFileShort, kProfile2PartnerFileLong or
// kProfile2DuplicateRecord. Neither keys nor signatures are looked at (CheckProfile2Record).
[[nodiscard]] int ParseProfile2PartnerFile(std::span<const std::uint8_t> bytes,
                                           std::vector<Profile2PartnerRecord>* records);

// 0 when the record's key may be used (CheckX25519PublicKey: kProfile2PartnerKeyBad) and its
// signature is the authority's (kProfile2SignatureInvalid).
[[nodiscard]] int CheckProfile2Record(const Profile2PartnerRecord& record,
                                      std::span<const std::uint8_t, kEd25519KeySize> authorityKey);

// Signs a record with the authority's private key. 0, kNameDoesNotFit when a name does not fit
// its field (or is empty), kProfile2PartnerKeyBad for a key of low order, or a toolkit status.
[[nodiscard]] int SignProfile2Record(std::string_view channelName, std::string_view partnerName,
                                     std::span<const std::uint8_t, kX25519KeySize> partnerKey,
                                     std::span<const std::uint8_t, kEd25519KeySize> authorityPrivateKey,
                                     Profile2PartnerRecord* record);

// The partner file of `records`, in their order: 0, kNameDoesNotFit when a name does not fit,
// kProfile2PartnerFileCount for more than kProfile2MaxRecords, kProfile2DuplicateRecord.
[[nodiscard]] int BuildProfile2PartnerFile(std::span<const Profile2PartnerRecord> records,
                                           std::vector<std::uint8_t>* out);

}  // namespace karvelin
