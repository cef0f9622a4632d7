#include "crypto/key_file_writer.h"

#include <cstring>

#include "base/bytes.h"
#include "base/status.h"

namespace karvelin {

namespace {

template <std::size_t N>
void WriteTag(ByteWriter& writer, const char (&tag)[N]) {
  writer.WriteBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(tag), N));
}

void WriteNameField(ByteWriter& writer, std::string_view name, std::size_t fieldSize) {
  writer.WriteBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  writer.WriteZeros(fieldSize - name.size());
}

template <std::size_t N>
bool ReadTag(ByteReader& reader, const char (&tag)[N]) {
  std::span<const std::uint8_t> view;
  return reader.ReadView(N, &view) && std::memcmp(view.data(), tag, N) == 0;
}

}  // namespace

bool FitsNameField(std::string_view name, std::size_t fieldSize) {
  return name.size() <= fieldSize && name.find('\0') == std::string_view::npos &&
         name.find(' ') == std::string_view::npos;
}

bool BuildPrivateKeyFile(std::string_view queueManagerName, const RsaPublicKeyRecord& authorityKey,
                         const RsaPrivateKeyRecord& ownKey, std::span<std::uint8_t, kPrivateKeyFileSize> out) {
  if (!FitsNameField(queueManagerName, kNameFieldQueueManager)) return false;
  ByteWriter writer(out);
  WriteTag(writer, kQueueManagerTag);
  WriteNameField(writer, queueManagerName, kNameFieldQueueManager);
  WriteTag(writer, kAuthorityKeyTag);
  WritePublicKeyRecord(writer, authorityKey);
  WriteTag(writer, kPublicKeyTag);
  WritePublicKeyRecord(writer, PublicPart(ownKey));
  WriteTag(writer, kPrivateKeyTag);
  WritePrivateKeyRecord(writer, ownKey);
  return writer.ok() && writer.written() == kPrivateKeyFileSize;
}

int BuildChannelRecord(std::string_view channelName, std::string_view partnerQueueManagerName,
                       const RsaPublicKeyRecord& partnerKey, const PrivateKey& authority,
                       std::span<std::uint8_t, kChannelRecordSize> out) {
  if (!FitsNameField(channelName, kNameFieldChannel) ||
      !FitsNameField(partnerQueueManagerName, kNameFieldQueueManager)) {
    return -1;
  }
  ByteWriter writer(out);
  WriteTag(writer, kChannelTag);
  WriteNameField(writer, channelName, kNameFieldChannel);
  WriteTag(writer, kQueueManagerTag);
  WriteNameField(writer, partnerQueueManagerName, kNameFieldQueueManager);
  WriteTag(writer, kPublicKeyTag);
  WritePublicKeyRecord(writer, partnerKey);
  WriteTag(writer, kSignatureTag);

  // The authority signs the channel name field, the partner name field and the key record.
  std::uint8_t covered[kNameFieldChannel + kNameFieldQueueManager + kRsaPublicKeyRecordSize];
  ByteWriter signedPart(covered);
  WriteNameField(signedPart, channelName, kNameFieldChannel);
  WriteNameField(signedPart, partnerQueueManagerName, kNameFieldQueueManager);
  WritePublicKeyRecord(signedPart, partnerKey);
  std::uint8_t signature[kMaxSignatureSize] = {};
  std::uint32_t signatureLength = 0;
  if (!signedPart.ok()) return -1;
  if (int failed = SignBlock(covered, sizeof covered, authority, signature, &signatureLength)) return failed;
  writer.WriteU32LE(signatureLength);
  writer.WriteBytes(signature);
  return writer.ok() && writer.written() == kChannelRecordSize ? status::kOk : -1;
}

bool ParseChannelRecord(std::span<const std::uint8_t> record, ChannelRecordView* view) {
  ByteReader reader(record);
  if (!ReadTag(reader, kChannelTag) || !reader.ReadView(kNameFieldChannel, &view->channelName) ||
      !ReadTag(reader, kQueueManagerTag) || !reader.ReadView(kNameFieldQueueManager, &view->partnerName) ||
      !ReadTag(reader, kPublicKeyTag) || !reader.ReadView(kRsaPublicKeyRecordSize, &view->partnerKeyBytes) ||
      !ReadTag(reader, kSignatureTag)) {
    return false;
  }
  ByteReader keyReader(view->partnerKeyBytes);
  if (!ReadPublicKeyRecord(keyReader, &view->partnerKey)) return false;
  return reader.ReadU32LE(&view->signatureLength) && reader.ReadView(kMaxSignatureSize, &view->signature);
}

int VerifyChannelRecord(const ChannelRecordView& view, const PublicKey& authority) {
  VerifyContext verify;
  verify.Update(view.channelName);
  verify.Update(view.partnerName);
  verify.Update(view.partnerKeyBytes);
  return verify.Final(view.signature.first<kMaxSignatureSize>(), view.signatureLength, authority);
}

std::string_view NameFieldText(std::span<const std::uint8_t> field) {
  std::size_t length = 0;
  while (length < field.size() && field[length] != 0 && field[length] != ' ') ++length;
  return std::string_view(reinterpret_cast<const char*>(field.data()), length);
}

}  // namespace karvelin
