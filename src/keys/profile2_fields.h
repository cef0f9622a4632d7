// What profile 2's two key file formats share (keys/profile2_key_file.h, keys/profile2_partner_file.h):
// the head of each file, its 8-byte marker and then its 16-bit little-endian version, and names
// stored as a length byte followed by the name's bytes (no zero byte, no blank).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace karvelin {

inline constexpr std::uint16_t kProfile2FileVersion = 1;
inline constexpr std::size_t kProfile2MarkerSize = 8;  // the marker's characters and its zero byte
inline constexpr std::size_t kProfile2FileHeadSize = kProfile2MarkerSize + 2;

// A name the files can hold: 1 to `fieldSize` bytes, none of them a zero byte or a blank.
[[nodiscard]] bool StorableProfile2Name(std::string_view name, std::size_t fieldSize);

// The marker and the version; `marker` is one of the two files' markers. Returns 0,
// `markerMissing`, `wrongVersion`, or `cutShort`; bytes that end inside the marker, and agree with
// it as far as they go, are a file cut short.
[[nodiscard]] int ReadProfile2Head(ByteReader& reader, const char (&marker)[kProfile2MarkerSize], int markerMissing,
                                   int wrongVersion, int cutShort);
void WriteProfile2Head(ByteWriter& writer, const char (&marker)[kProfile2MarkerSize]);

// A name stored as its length byte and its bytes: 0, `badName` for a length out of 1 to
// `fieldSize` or a name that holds a zero byte or blank, `cutShort` when the bytes end first.
// `name` is a view into the reader's bytes.
[[nodiscard]] int ReadProfile2Name(ByteReader& reader, std::size_t fieldSize, int badName, int cutShort,
                                   std::string_view* name);
// The name must be storable (StorableProfile2Name); a longer one sets the writer's error.
void WriteProfile2Name(ByteWriter& writer, std::string_view name);

}  // namespace karvelin
