#include "keys/profile2_key_file.h"

#include "base/bytes.h"
#include "base/secure.h"
#include "base/status.h"

namespace karvelin {

int ParseProfile2KeyFile(std::span<const std::uint8_t> bytes, Profile2KeyFileFields* fields) {
  ByteReader reader(bytes);
  if (int failed = ReadProfile2Head(reader, kProfile2KeyFileMarker, status::kProfile2KeyFileMarker,
                                    status::kProfile2KeyFileVersion, status::kProfile2KeyFileShort)) {
    return failed;
  }
  if (int failed = ReadProfile2Name(reader, kNameFieldQueueManager, status::kProfile2KeyFileName,
                                    status::kProfile2KeyFileShort, &fields->queueManagerName)) {
    return failed;
  }
  std::span<const std::uint8_t> privateKey;
  if (!reader.ReadView(kX25519KeySize, &privateKey) || !reader.ReadBytes(fields->ownPublicKey) ||
      !reader.ReadBytes(fields->authorityKey)) {
    return status::kProfile2KeyFileShort;
  }
  fields->ownPrivateKey = privateKey.first<kX25519KeySize>();
  return reader.remaining() == 0 ? status::kOk : status::kProfile2KeyFileLong;
}

int CheckProfile2KeyFile(const Profile2KeyFileFields& fields, std::optional<std::string_view> queueManagerName) {
  if (queueManagerName && fields.queueManagerName != *queueManagerName) return status::kProfile2QueueManagerMismatch;
  SecretBytes<kX25519KeySize> derived;
  if (int failed =
          X25519PublicFromPrivate(fields.ownPrivateKey, std::span<std::uint8_t, kX25519KeySize>(derived.bytes))) {
    return failed;
  }
  if (!EqualInConstantTime(derived.data(), fields.ownPublicKey.data(), kX25519KeySize)) {
    return status::kProfile2OwnKeyMismatch;
  }
  return CheckEd25519PublicKey(fields.authorityKey);
}

int BuildProfile2KeyFile(std::string_view queueManagerName, std::span<const std::uint8_t, kX25519KeySize> ownPrivateKey,
                         std::span<const std::uint8_t, kEd25519KeySize> authorityKey,
                         std::span<std::uint8_t, kProfile2KeyFileMaxSize> out, std::size_t* length) {
  if (!StorableProfile2Name(queueManagerName, kNameFieldQueueManager)) return status::kNameDoesNotFit;
  std::array<std::uint8_t, kX25519KeySize> ownPublicKey{};
  if (int failed = X25519PublicFromPrivate(ownPrivateKey, ownPublicKey)) return failed;
  ByteWriter writer(out);
  WriteProfile2Head(writer, kProfile2KeyFileMarker);
  WriteProfile2Name(writer, queueManagerName);
  writer.WriteBytes(ownPrivateKey);
  writer.WriteBytes(ownPublicKey);
  writer.WriteBytes(authorityKey);
  *length = writer.written();
  return status::kOk;  // the name fits, so the layout fits the span
}

}  // namespace karvelin
