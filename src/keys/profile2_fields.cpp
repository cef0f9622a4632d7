#include "keys/profile2_fields.h"

#include <algorithm>
#include <span>

#include "base/status.h"
#include "keys/key_fields.h"

namespace karvelin {

bool StorableProfile2Name(std::string_view name, std::size_t fieldSize) {
  return !name.empty() && FitsNameField(name, fieldSize);
}

int ReadProfile2Head(ByteReader& reader, const char (&marker)[kProfile2MarkerSize], int markerMissing, int wrongVersion,
                     int cutShort) {
  if (!reader.Expect(TagBytes(marker))) {
    std::span<const std::uint8_t> rest;
    if (reader.remaining() >= sizeof marker || !reader.ReadView(reader.remaining(), &rest)) return markerMissing;
    return std::equal(rest.begin(), rest.end(), TagBytes(marker).begin()) ? cutShort : markerMissing;
  }
  std::uint16_t version = 0;
  if (!reader.ReadU16LE(&version)) return cutShort;
  return version == kProfile2FileVersion ? status::kOk : wrongVersion;
}

void WriteProfile2Head(ByteWriter& writer, const char (&marker)[kProfile2MarkerSize]) {
  writer.WriteBytes(TagBytes(marker));
  writer.WriteU16LE(kProfile2FileVersion);
}

int ReadProfile2Name(ByteReader& reader, std::size_t fieldSize, int badName, int cutShort, std::string_view* name) {
  std::uint8_t length = 0;
  if (!reader.ReadU8(&length)) return cutShort;
  if (length == 0 || length > fieldSize) return badName;
  std::span<const std::uint8_t> bytes;
  if (!reader.ReadView(length, &bytes)) return cutShort;
  *name = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return StorableProfile2Name(*name, fieldSize) ? status::kOk : badName;
}

void WriteProfile2Name(ByteWriter& writer, std::string_view name) {
  writer.WriteU8Prefixed(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

}  // namespace karvelin
