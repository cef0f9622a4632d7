#include "keys/key_record.h"

namespace karvelin {

bool ReadPublicKeyRecord(ByteReader& reader, RsaPublicKeyRecord* record) {
  if (reader.remaining() < kRsaPublicKeyRecordSize) return false;
  RsaPublicKeyRecord read;
  const bool ok =
      reader.ReadU16LE(&read.modulusBits) && reader.ReadBytes(read.modulus) && reader.ReadBytes(read.publicExponent);
  if (ok) *record = read;
  return ok;
}

bool ReadPrivateKeyRecord(ByteReader& reader, RsaPrivateKeyRecord* record) {
  if (reader.remaining() < kRsaPrivateKeyRecordSize) return false;
  const bool ok = reader.ReadU16LE(&record->modulusBits) && reader.ReadBytes(record->modulus) &&
                  reader.ReadBytes(record->publicExponent) && reader.ReadBytes(record->privateExponent) &&
                  reader.ReadBytes(record->prime1) && reader.ReadBytes(record->prime2) &&
                  reader.ReadBytes(record->exponent1) && reader.ReadBytes(record->exponent2) &&
                  reader.ReadBytes(record->coefficient);
  return ok;  // the size was checked first, so every read succeeds
}

void WritePublicKeyRecord(ByteWriter& writer, const RsaPublicKeyRecord& record) {
  writer.WriteU16LE(record.modulusBits);
  writer.WriteBytes(record.modulus);
  writer.WriteBytes(record.publicExponent);
}

void WritePrivateKeyRecord(ByteWriter& writer, const RsaPrivateKeyRecord& record) {
  writer.WriteU16LE(record.modulusBits);
  writer.WriteBytes(record.modulus);
  writer.WriteBytes(record.publicExponent);
  writer.WriteBytes(record.privateExponent);
  writer.WriteBytes(record.prime1);
  writer.WriteBytes(record.prime2);
  writer.WriteBytes(record.exponent1);
  writer.WriteBytes(record.exponent2);
  writer.WriteBytes(record.coefficient);
}

}  // namespace karvelin
