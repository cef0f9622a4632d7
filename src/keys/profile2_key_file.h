// Profile 2's key file of a queue manager, NAME.P2K: its own key pair and the authority's key
// (written with mode 0600; 108 to 155 bytes). Every integer is little-endian; a file is refused
// whole when any byte of it is wrong, trailing bytes included.
//
//   0   8  marker "KARVP2K" and a zero byte
//   8   2  version, 1
//   10  1  queue manager name length n, 1 to 48
//   11  n  queue manager name (no zero byte, no blank)
//   +0  32 own X25519 private key
//   +32 32 own X25519 public key, the private key's
//   +64 32 the authority's Ed25519 public key
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/curve25519.h"
#include "keys/key_fields.h"
#include "keys/profile2_fields.h"

namespace karvelin {

inline constexpr char kProfile2KeyFileMarker[] = "KARVP2K";
static_assert(sizeof kProfile2KeyFileMarker == kProfile2MarkerSize);

inline constexpr std::size_t kProfile2KeyFileMaxSize =
    kProfile2FileHeadSize + 1 + kNameFieldQueueManager + 2 * kX25519KeySize + kEd25519KeySize;
static_assert(kProfile2KeyFileMaxSize == 155);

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

}  // namespace karvelin
