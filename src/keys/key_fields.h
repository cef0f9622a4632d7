// What the two key file formats share: their tags and name fields.
//
// Tags are stored with their terminating zero byte and compared over their full length. A name
// field holds the name followed by zero bytes; a reader also takes a blank as the name's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"

namespace karvelin {

inline constexpr char kQueueManagerTag[] = "<QUEUEMANAGER NAME>";
inline constexpr char kAuthorityKeyTag[] = "<DRAV PUBLIC KEY>";
inline constexpr char kPublicKeyTag[] = "<QMGR PUBLIC KEY>";
inline constexpr char kPrivateKeyTag[] = "<QMGR PRIVATE KEY>";
inline constexpr char kChannelTag[] = "<CHANNEL NAME>";
inline constexpr char kSignatureTag[] = "<DIGITAL SIGNATURE>";
inline constexpr std::size_t kNameFieldQueueManager = 48;
inline constexpr std::size_t kNameFieldChannel = 20;

// Whether a parser refuses key records of impossible size or numbers (the exit, which would use
// the keys) or
// takes them as stored (the key tool, which shows them).
enum class KeySizes { kAsStored, kSound };

// Whether a stored name field holds exactly `name`: its first bytes are the name and the field
// ends there or goes on with a zero byte or a blank. An empty name matches only an empty field.
bool NameFieldHolds(std::span<const std::uint8_t> field, std::string_view name);

// A name field as text: up to the first zero byte or blank.
std::string_view NameFieldText(std::span<const std::uint8_t> field);

// Whether a builder can store `name` in a field of `fieldSize` bytes so that it reads back the
// same: no longer than the field, without zero bytes or blanks.
[[nodiscard]] bool FitsNameField(std::string_view name, std::size_t fieldSize);

// Writes a name and the zero bytes that fill its field; the name must fit (FitsNameField).
void WriteNameField(ByteWriter& writer, std::string_view name, std::size_t fieldSize);

}  // namespace karvelin
