// Profile 2's key files, kept in the key folder beside NAME.PRV and NAME.PUB, and the keys loaded
// from them. Every integer is little-endian; a file is refused whole when any byte of it is wrong,
// trailing bytes included.
//
// NAME.P2K, the queue manager's own key pair (written with mode 0600; 108 to 155 bytes):
//   0   8  marker "KARVP2K" and a zero byte
//   8   2  version, 1
//   10  1  queue manager name length n, 1 to 48
//   11  n  queue manager name (no zero byte, no blank)
//   +0  32 own X25519 private key
//   +32 32 own X25519 public key, the private key's
//   +64 32 the authority's Ed25519 public key
//
// NAME.P2P, the partners' public keys, each vouched for by the authority:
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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure.h"
#include "crypto/curve25519.h"
#include "keys/key_fields.h"
#include "keys/key_files.h"

namespace karvelin {

inline constexpr char kProfile2KeyFileSuffix[] = ".P2K";
inline constexpr char kProfile2PartnerFileSuffix[] = ".P2P";
inline constexpr char kProfile2KeyFileMarker[] = "KARVP2K";
inline constexpr char kProfile2PartnerFileMarker[] = "KARVP2P";
inline constexpr char kProfile2RecordSignedTag[] = "karvelin profile 2 partner key";
inline constexpr std::uint16_t kProfile2FileVersion = 1;
inline constexpr std::size_t kProfile2MaxRecords = 1024;

inline constexpr std::size_t kProfile2FileHeadSize = sizeof kProfile2KeyFileMarker + 2;
inline constexpr std::size_t kProfile2KeyFileMaxSize =
    kProfile2FileHeadSize + 1 + kNameFieldQueueManager + 2 * kX25519KeySize + kEd25519KeySize;
inline constexpr std::size_t kProfile2RecordMaxSize =
    1 + kNameFieldChannel + 1 + kNameFieldQueueManager + kX25519KeySize + kEd25519SignatureSize;
inline constexpr std::size_t kProfile2PartnerFileMaxSize =
    kProfile2FileHeadSize + 2 + kProfile2MaxRecords * kProfile2RecordMaxSize;
static_assert(kProfile2KeyFileMaxSize == 155);
static_assert(kProfile2RecordMaxSize == 166);

// The fields of a key file; the name and the private key are views into the file's bytes.
struct Profile2KeyFileFields {
  static constexpr std::array<std::uint8_t, kX25519KeySize> kNone{};
  std::string_view queueManagerName;
  std::span<const std::uint8_t, kX25519KeySize> ownPrivateKey{kNone};
  std::array<std::uint8_t, kX25519KeySize> ownPublicKey{};
  std::array<std::uint8_t, kEd25519KeySize> authorityKey{};
};

// Splits a key file by its layout: 0, or kProfile2KeyFileMarker, kProfile2KeyFileVersion,
// kProfile2KeyFileName, kProfile2KeyFileShort or kProfile2KeyFileLong for the first field that
// fails. The keys are not looked at (CheckProfile2KeyFile).
[[nodiscard]] int ParseProfile2KeyFile(std::span<const std::uint8_t> bytes, Profile2KeyFileFields* fields);

// What the exit checks of a split key file besides its layout: the name, when given, is
// `queueManagerName` exactly (kProfile2QueueManagerMismatch); the own public key is the private
// key's (kProfile2OwnKeyMismatch); the authority key is of no small order (kProfile2AuthorityKeyBad).
[[nodiscard]] int CheckProfile2KeyFile(const Profile2KeyFileFields& fields,
                                       std::optional<std::string_view> queueManagerName);

// The key file of `queueManagerName` with the private key's own public key; `length` is the
// count of bytes written to `out`. 0, kNameDoesNotFit for a name that does not fit (FitsNameField,
// or empty), or the status of the toolkit.
[[nodiscard]] int BuildProfile2KeyFile(std::string_view queueManagerName,
                                       std::span<const std::uint8_t, kX25519KeySize> ownPrivateKey,
                                       std::span<const std::uint8_t, kEd25519KeySize> authorityKey,
                                       std::span<std::uint8_t, kProfile2KeyFileMaxSize> out, std::size_t* length);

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

// A partner of a channel, as its record names it.
struct Profile2Partner {
  std::string queueManagerName;
  std::array<std::uint8_t, kX25519KeySize> publicKey{};
};

// The profile 2 keys of one queue manager and channel.
struct Profile2KeyStore {
  std::string queueManagerName;
  std::string channelName;
  SecretBytes<kX25519KeySize> ownPrivateKey;
  std::array<std::uint8_t, kX25519KeySize> ownPublicKey{};
  std::array<std::uint8_t, kEd25519KeySize> authorityKey{};
  std::vector<Profile2Partner> partners;  // the channel's records, in the file's order; never empty

  // The partner MQ names (blank-trimmed), as ChannelKeys::ForPartner chooses: the one record's
  // where the channel has one; where it has several, that of the record that names `partner`, or
  // null when none does.
  const Profile2Partner* ForPartner(std::string_view partner) const;
};

// Reads NAME.P2K and NAME.P2P of the source's queue manager from its key directory, all or
// nothing. The key file is read straight into memory that is wiped, split and checked
// (CheckProfile2KeyFile with the source's queue manager); every record of the partner file, of
// every channel, is checked with the key file's authority key (CheckProfile2Record), so that one
// bad record refuses the file whole; then the channel's records become the store's partners.
// Returns 0 or the status of the step that failed: kProfile2KeyFileUnreadable and
// kProfile2PartnerFileUnreadable for a file that does not open (the source's report says why),
// kProfile2NoChannelRecord when no record names the channel, kProfile2NoMemory, or a status of
// the parsers and checks. Writes no line.
[[nodiscard]] int LoadProfile2Keys(const KeySource& source, std::unique_ptr<const Profile2KeyStore>* store);

}  // namespace karvelin
