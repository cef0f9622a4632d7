// The two key files of a queue manager and the keys loaded from them.
//
// Private key file QMGR.PRV, 1345 bytes (bytes after them are not read):
//   0    20  "<QUEUEMANAGER NAME>"        344  18  "<QMGR PUBLIC KEY>"
//   20   48  queue manager name           362 258  own public key
//   68   18  "<DRAV PUBLIC KEY>"          620  19  "<QMGR PRIVATE KEY>"
//   86  258  authority's public key       639 706  own private key
//
// Public key file QMGR.PUB, records of 531 bytes, one per channel, nothing between them:
//   0    15  "<CHANNEL NAME>"             121 258  partner public key
//   15   20  channel name                 379  20  "<DIGITAL SIGNATURE>"
//   35   20  "<QUEUEMANAGER NAME>"        399   4  signature length, 32-bit little-endian
//   55   48  partner queue manager name   403 128  signature (its first length bytes)
//   103  18  "<QMGR PUBLIC KEY>"
// The signature is MD5 with RSA by the authority over the channel name field, the partner name
// field and the partner key record (bytes 15-34, 55-102 and 121-378), exactly as stored.
//
// Tags are stored with their terminating zero byte and compared over their full length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "keys/key_record.h"
#include "crypto/toolkit.h"

namespace karvelin {

inline constexpr char kQueueManagerTag[] = "<QUEUEMANAGER NAME>";
inline constexpr char kAuthorityKeyTag[] = "<DRAV PUBLIC KEY>";
inline constexpr char kPublicKeyTag[] = "<QMGR PUBLIC KEY>";
inline constexpr char kPrivateKeyTag[] = "<QMGR PRIVATE KEY>";
inline constexpr char kChannelTag[] = "<CHANNEL NAME>";
inline constexpr char kSignatureTag[] = "<DIGITAL SIGNATURE>";
inline constexpr std::size_t kNameFieldQueueManager = 48;
inline constexpr std::size_t kNameFieldChannel = 20;
inline constexpr std::size_t kPrivateKeyFileSize = sizeof kQueueManagerTag + kNameFieldQueueManager +
                                                   sizeof kAuthorityKeyTag + kRsaPublicKeyRecordSize +
                                                   sizeof kPublicKeyTag + kRsaPublicKeyRecordSize +
                                                   sizeof kPrivateKeyTag + kRsaPrivateKeyRecordSize;
inline constexpr std::size_t kChannelRecordHeadSize = sizeof kChannelTag + kNameFieldChannel;
inline constexpr std::size_t kChannelRecordSize = kChannelRecordHeadSize + sizeof kQueueManagerTag +
                                                  kNameFieldQueueManager + sizeof kPublicKeyTag +
                                                  kRsaPublicKeyRecordSize + sizeof kSignatureTag + 4 + kMaxSignatureSize;
inline constexpr std::size_t kChannelRecordTailSize = kChannelRecordSize - kChannelRecordHeadSize;
static_assert(kPrivateKeyFileSize == 1345);
static_assert(kChannelRecordSize == 531);
static_assert(kChannelRecordTailSize == 496);

inline constexpr char kPrivateKeyFileSuffix[] = ".PRV";
inline constexpr char kPublicKeyFileSuffix[] = ".PUB";

// The keys of one queue manager and channel, as stored and as prepared for the toolkit.
struct KeyStore {
  RsaPrivateKeyRecord ownPrivateKey;
  RsaPublicKeyRecord ownPublicKey;
  RsaPublicKeyRecord authorityKey;
  RsaPublicKeyRecord partnerPublicKey;
  std::array<std::uint8_t, kNameFieldQueueManager> partnerQueueManagerName{};

  // Made from the records once, when they are loaded; an all-zero store has unusable keys.
  PrivateKey ownPrivate;
  PublicKey partnerPublic;
};

// Where LoadKeys finds the files and which record it looks for.
struct KeySource {
  std::string_view keyDirectory;
  std::string_view queueManagerName;
  std::string_view channelName;
};

// Reads both files into `store`: all or nothing, so a failed load leaves `store` exactly as it
// was. Returns 0 or the status of the step that failed (base/status.h); writes no line on failure.
[[nodiscard]] int LoadKeys(const KeySource& source, KeyStore* store);

// Loads the keys of `channelName` from the key directory and queue manager of the process state
// and, on success, installs them as that channel's keys.
[[nodiscard]] int LoadKeys(std::string_view channelName);

// The two readers. Each fills only its own fields of `store`, possibly partly on failure.
[[nodiscard]] int ReadPrivateKeyFile(const KeySource& source, KeyStore* store);
[[nodiscard]] int ReadPublicKeyFile(const KeySource& source, KeyStore* store);

// Whether a stored name field holds exactly `name`: its first bytes are the name and the field
// ends there or goes on with a zero byte or a blank. An empty name matches only an empty field.
bool NameFieldHolds(std::span<const std::uint8_t> field, std::string_view name);

// Prepares the toolkit keys of a store from its records.
void PrepareKeys(KeyStore* store);

}  // namespace karvelin
