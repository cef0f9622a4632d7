#include "keys/channel_record.h"

#include "base/status.h"

namespace karvelin {

namespace {

// The tag and the channel name, the part of a record the search looks at.
int ReadHead(ByteReader& reader, std::span<const std::uint8_t>* channelName) {
  if (!reader.Expect(TagBytes(kChannelTag))) return status::kChannelTagMissing;
  if (!reader.ReadView(kNameFieldChannel, channelName)) return status::kChannelRecordShort;
  return status::kOk;
}

// Whether the first bytes of a name field, the rest of which is missing, may still be a field
// that holds `name` (NameFieldHolds).
bool MayHold(std::span<const std::uint8_t> partial, std::string_view name) {
  const std::size_t common = partial.size() < name.size() ? partial.size() : name.size();
  for (std::size_t i = 0; i < common; ++i) {
    if (partial[i] != static_cast<std::uint8_t>(name[i])) return false;
  }
  return partial.size() <= name.size() || partial[name.size()] == 0 || partial[name.size()] == ' ';
}

}  // namespace

int ParseChannelRecord(std::span<const std::uint8_t> record, KeySizes keySizes, ChannelRecordView* view) {
  ByteReader reader(record);
  if (int failed = ReadHead(reader, &view->channelName)) return failed;
  if (!reader.Expect(TagBytes(kQueueManagerTag))) return status::kPartnerNameTagMissing;
  if (!reader.ReadView(kNameFieldQueueManager, &view->partnerName)) return status::kChannelRecordShort;
  if (!reader.Expect(TagBytes(kPublicKeyTag))) return status::kPartnerKeyTagMissing;
  if (!reader.ReadView(kRsaPublicKeyRecordSize, &view->partnerKeyBytes)) return status::kChannelRecordShort;
  ByteReader keyReader(view->partnerKeyBytes);
  if (!ReadPublicKeyRecord(keyReader, &view->partnerKey)) return status::kChannelRecordShort;
  if (keySizes == KeySizes::kSound && !HasSoundNumbers(view->partnerKey)) {
    return status::kPartnerKeyBad;
  }
  if (!reader.Expect(TagBytes(kSignatureTag))) return status::kSignatureTagMissing;
  if (!reader.ReadU32LE(&view->signatureLength) || !reader.ReadView(kMaxSignatureSize, &view->signature)) {
    return status::kChannelRecordShort;
  }
  return status::kOk;
}

int FindChannelRecord(PublicKeyFileSource& file, std::string_view channelName,
                      std::span<std::uint8_t, kChannelRecordSize> record, std::size_t* length) {
  const std::span<std::uint8_t, kChannelRecordHeadSize> head = record.first<kChannelRecordHeadSize>();
  for (;;) {
    const std::size_t got = file.Read(head);
    if (got < sizeof kChannelTag) return status::kNoChannelRecord;
    ByteReader reader(head.first(got));
    std::span<const std::uint8_t> channelField;
    if (int failed = ReadHead(reader, &channelField)) {
      // A file that ends inside a channel name that already differs holds no record of the channel.
      if (failed == status::kChannelRecordShort && !MayHold(head.first(got).subspan(sizeof kChannelTag), channelName)) {
        return status::kNoChannelRecord;
      }
      return failed;
    }
    if (NameFieldHolds(channelField, channelName)) break;
    if (!file.Skip(kChannelRecordTailSize)) return status::kNoChannelRecord;
  }
  *length = kChannelRecordHeadSize + file.Read(record.subspan<kChannelRecordHeadSize>());
  return status::kOk;
}

int VerifyChannelRecord(const ChannelRecordView& view, const PublicKey& authority) {
  // The authority vouches for exactly these bytes, as they are stored.
  VerifyContext verify;
  verify.Update(view.channelName);
  verify.Update(view.partnerName);
  verify.Update(view.partnerKeyBytes);
  return verify.Final(view.signature.first<kMaxSignatureSize>(), view.signatureLength, authority);
}

int BuildChannelRecord(std::string_view channelName, std::string_view partnerQueueManagerName,
                       const RsaPublicKeyRecord& partnerKey, const PrivateKey& authority,
                       std::span<std::uint8_t, kChannelRecordSize> out) {
  if (!FitsNameField(channelName, kNameFieldChannel) ||
      !FitsNameField(partnerQueueManagerName, kNameFieldQueueManager)) {
    return status::kNameDoesNotFit;
  }
  ByteWriter writer(out);
  writer.WriteBytes(TagBytes(kChannelTag));
  WriteNameField(writer, channelName, kNameFieldChannel);
  writer.WriteBytes(TagBytes(kQueueManagerTag));
  WriteNameField(writer, partnerQueueManagerName, kNameFieldQueueManager);
  writer.WriteBytes(TagBytes(kPublicKeyTag));
  WritePublicKeyRecord(writer, partnerKey);
  writer.WriteBytes(TagBytes(kSignatureTag));

  // The authority signs the channel name field, the partner name field and the key record.
  std::uint8_t covered[kNameFieldChannel + kNameFieldQueueManager + kRsaPublicKeyRecordSize];
  ByteWriter signedPart(covered);
  WriteNameField(signedPart, channelName, kNameFieldChannel);
  WriteNameField(signedPart, partnerQueueManagerName, kNameFieldQueueManager);
  WritePublicKeyRecord(signedPart, partnerKey);
  std::uint8_t signature[kMaxSignatureSize] = {};
  std::uint32_t signatureLength = 0;
  if (int failed = SignBlock(covered, sizeof covered, authority, signature, &signatureLength)) return failed;
  writer.WriteU32LE(signatureLength);
  writer.WriteBytes(signature);
  return status::kOk;  // the names fit, so the layout is exactly the span's size
}

}  // namespace karvelin
