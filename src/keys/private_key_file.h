// The private key file of a queue manager, NAME.PRV: 1345 bytes (bytes after them are not read).
//
//   0    20  "<QUEUEMANAGER NAME>"        344  18  "<QMGR PUBLIC KEY>"
//   20   48  queue manager name           362 258  own public key
//   68   18  "<DRAV PUBLIC KEY>"          620  19  "<QMGR PRIVATE KEY>"
//   86  258  authority's public key       639 706  own private key
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "keys/key_fields.h"
#include "keys/key_record.h"

namespace karvelin {

inline constexpr std::size_t kPrivateKeyFileSize =
    sizeof kQueueManagerTag + kNameFieldQueueManager + sizeof kAuthorityKeyTag + kRsaPublicKeyRecordSize +
    sizeof kPublicKeyTag + kRsaPublicKeyRecordSize + sizeof kPrivateKeyTag + kRsaPrivateKeyRecordSize;
static_assert(kPrivateKeyFileSize == 1345);

// Where the tags after the name start, as in the layout above: a file that ends before one of them
// ends inside the field before it.
inline constexpr std::size_t kPrivateKeyFileAuthorityTagOffset = sizeof kQueueManagerTag + kNameFieldQueueManager;
inline constexpr std::size_t kPrivateKeyFileOwnPublicTagOffset =
    kPrivateKeyFileAuthorityTagOffset + sizeof kAuthorityKeyTag + kRsaPublicKeyRecordSize;
inline constexpr std::size_t kPrivateKeyFileOwnPrivateTagOffset =
    kPrivateKeyFileOwnPublicTagOffset + sizeof kPublicKeyTag + kRsaPublicKeyRecordSize;
static_assert(kPrivateKeyFileAuthorityTagOffset == 68 && kPrivateKeyFileOwnPublicTagOffset == 344 &&
              kPrivateKeyFileOwnPrivateTagOffset == 620);
static_assert(kPrivateKeyFileOwnPrivateTagOffset + sizeof kPrivateKeyTag + kRsaPrivateKeyRecordSize ==
              kPrivateKeyFileSize);

using PrivateKeyFileBytes = std::array<std::uint8_t, kPrivateKeyFileSize>;

// The fields of a private key file.
struct PrivateKeyFileFields {
  std::span<const std::uint8_t> queueManagerName;  // the 48-byte field, as stored
  RsaPublicKeyRecord authorityKey;
  RsaPublicKeyRecord ownPublicKey;
  RsaPrivateKeyRecord ownPrivateKey;
};

// What ParsePrivateKeyFile checks besides the layout. The exit checks both; without them the
// parser takes whatever has the layout, as the key tool does to show any file it can split.
struct PrivateKeyFileChecks {
  std::optional<std::string_view> queueManagerName;  // the name field must hold this name
  KeySizes keySizes = KeySizes::kAsStored;
};

// Splits the first 1345 bytes of `bytes` into `fields`, in the order of the layout, checking each
// field as it comes. Returns 0 or the status of the first field that fails (base/status.h): a tag
// not where expected, also when the bytes end inside it; kPrivateKeyFileShort when they end
// inside another field; kQueueManagerMismatch and kPrivateKeyFileBadKey by the checks. `fields`
// may be filled partly on failure; its name field is a view into `bytes`.
[[nodiscard]] int ParsePrivateKeyFile(std::span<const std::uint8_t> bytes, const PrivateKeyFileChecks& checks,
                                      PrivateKeyFileFields* fields);

// The private key file of `queueManagerName`: 0, or kNameDoesNotFit when the name does not fit its
// 48 bytes (FitsNameField).
[[nodiscard]] int BuildPrivateKeyFile(std::string_view queueManagerName, const RsaPublicKeyRecord& authorityKey,
                                      const RsaPrivateKeyRecord& ownKey,
                                      std::span<std::uint8_t, kPrivateKeyFileSize> out);

}  // namespace karvelin
