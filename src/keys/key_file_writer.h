// Building the two key files, byte for byte as the readers expect them. The key tool writes its
// files with these, and the tests make their fixtures with them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "keys/key_files.h"

namespace karvelin {

using PrivateKeyFileBytes = std::array<std::uint8_t, kPrivateKeyFileSize>;
using ChannelRecordBytes = std::array<std::uint8_t, kChannelRecordSize>;

// Name fields hold the name followed by zero bytes; a name longer than its field is refused.
[[nodiscard]] bool FitsNameField(std::string_view name, std::size_t fieldSize);

// The private key file of `queueManagerName`. False when the name does not fit its 48 bytes.
[[nodiscard]] bool BuildPrivateKeyFile(std::string_view queueManagerName, const RsaPublicKeyRecord& authorityKey,
                                       const RsaPrivateKeyRecord& ownKey, std::span<std::uint8_t, kPrivateKeyFileSize> out);

// One record of a public key file, signed with the authority's private key. Returns 0, a signing
// status of the toolkit, or -1 when a name does not fit its field.
[[nodiscard]] int BuildChannelRecord(std::string_view channelName, std::string_view partnerQueueManagerName,
                                     const RsaPublicKeyRecord& partnerKey, const PrivateKey& authority,
                                     std::span<std::uint8_t, kChannelRecordSize> out);

// The fields of a stored channel record, for tools that list or check them.
struct ChannelRecordView {
  std::span<const std::uint8_t> channelName;       // 20 bytes, as stored
  std::span<const std::uint8_t> partnerName;       // 48 bytes, as stored
  std::span<const std::uint8_t> partnerKeyBytes;   // 258 bytes, as stored
  RsaPublicKeyRecord partnerKey;
  std::uint32_t signatureLength = 0;
  std::span<const std::uint8_t> signature;         // 128 bytes
};

// Splits a 531-byte record; false when a tag is missing or the record is short.
[[nodiscard]] bool ParseChannelRecord(std::span<const std::uint8_t> record, ChannelRecordView* view);

// Checks a parsed record's signature with the authority's key; a toolkit status.
[[nodiscard]] int VerifyChannelRecord(const ChannelRecordView& view, const PublicKey& authority);

// A name field as text: up to the first zero byte or blank.
std::string_view NameFieldText(std::span<const std::uint8_t> field);

}  // namespace karvelin
