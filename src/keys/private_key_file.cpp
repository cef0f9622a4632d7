#include "keys/private_key_file.h"

#include "base/status.h"

namespace karvelin {

namespace {

// Reads a public key record of the file and, when asked, checks that its numbers are possible.
int ReadPublicKey(ByteReader& reader, KeySizes keySizes, RsaPublicKeyRecord* record) {
  if (!ReadPublicKeyRecord(reader, record)) return status::kPrivateKeyFileShort;
  if (keySizes == KeySizes::kSound && !HasSoundNumbers(*record)) return status::kPrivateKeyFileBadKey;
  return status::kOk;
}

}  // namespace

int ParsePrivateKeyFile(std::span<const std::uint8_t> bytes, const PrivateKeyFileChecks& checks,
                        PrivateKeyFileFields* fields) {
  ByteReader reader(bytes);
  if (!reader.Expect(TagBytes(kQueueManagerTag))) return status::kQueueManagerTagMissing;
  if (!reader.ReadView(kNameFieldQueueManager, &fields->queueManagerName)) return status::kPrivateKeyFileShort;
  if (checks.queueManagerName && !NameFieldHolds(fields->queueManagerName, *checks.queueManagerName)) {
    return status::kQueueManagerMismatch;
  }
  if (!reader.Expect(TagBytes(kAuthorityKeyTag))) return status::kAuthorityKeyTagMissing;
  if (int failed = ReadPublicKey(reader, checks.keySizes, &fields->authorityKey)) return failed;
  if (!reader.Expect(TagBytes(kPublicKeyTag))) return status::kOwnPublicKeyTagMissing;
  if (int failed = ReadPublicKey(reader, checks.keySizes, &fields->ownPublicKey)) return failed;
  if (!reader.Expect(TagBytes(kPrivateKeyTag))) return status::kOwnPrivateKeyTagMissing;
  if (!ReadPrivateKeyRecord(reader, &fields->ownPrivateKey)) return status::kPrivateKeyFileShort;
  // The private record's own copy of the public exponent takes no part in its key (PrepareKeys
  // takes the own public key's), so only its modulus is checked here.
  if (checks.keySizes == KeySizes::kSound &&
      (!HasSoundSize(fields->ownPrivateKey.modulusBits, fields->ownPrivateKey.modulus) ||
       (fields->ownPrivateKey.modulus.back() & 1) == 0)) {
    return status::kPrivateKeyFileBadKey;
  }
  return status::kOk;
}

int BuildPrivateKeyFile(std::string_view queueManagerName, const RsaPublicKeyRecord& authorityKey,
                        const RsaPrivateKeyRecord& ownKey, std::span<std::uint8_t, kPrivateKeyFileSize> out) {
  if (!FitsNameField(queueManagerName, kNameFieldQueueManager)) return status::kNameDoesNotFit;
  ByteWriter writer(out);
  writer.WriteBytes(TagBytes(kQueueManagerTag));
  WriteNameField(writer, queueManagerName, kNameFieldQueueManager);
  writer.WriteBytes(TagBytes(kAuthorityKeyTag));
  WritePublicKeyRecord(writer, authorityKey);
  writer.WriteBytes(TagBytes(kPublicKeyTag));
  WritePublicKeyRecord(writer, PublicPart(ownKey));
  writer.WriteBytes(TagBytes(kPrivateKeyTag));
  WritePrivateKeyRecord(writer, ownKey);
  return status::kOk;  // the layout is exactly the span's size
}

}  // namespace karvelin
