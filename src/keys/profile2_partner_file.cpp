#include "keys/profile2_partner_file.h"

#include <algorithm>
#include <utility>

#include "base/bytes.h"
#include "base/status.h"

namespace karvelin {

namespace {

std::size_t RecordSize(const Profile2PartnerRecord& record) {
  return 1 + record.channelName.size() + 1 + record.partnerName.size() + kX25519KeySize + kEd25519SignatureSize;
}

// The bytes the authority signs for a record: the tag, then the record's fields before the
// signature as they are stored. `length` is the count written.
constexpr std::size_t kSignedFormMaxSize =
    sizeof kProfile2RecordSignedTag + kProfile2RecordMaxSize - kEd25519SignatureSize;

bool SignedForm(std::string_view channelName, std::string_view partnerName,
                std::span<const std::uint8_t, kX25519KeySize> partnerKey,
                std::span<std::uint8_t, kSignedFormMaxSize> out, std::size_t* length) {
  ByteWriter writer(out);
  writer.WriteBytes(TagBytes(kProfile2RecordSignedTag));
  WriteProfile2Name(writer, channelName);
  WriteProfile2Name(writer, partnerName);
  writer.WriteBytes(partnerKey);
  *length = writer.written();
  return writer.ok();
}

bool SameChannelAndPartner(const Profile2PartnerRecord& a, const Profile2PartnerRecord& b) {
  return a.channelName == b.channelName && a.partnerName == b.partnerName;
}

bool HasDuplicate(std::span<const Profile2PartnerRecord> records) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      if (SameChannelAndPartner(records[i], records[j])) return true;
    }
  }
  return false;
}

}  // namespace

int ParseProfile2PartnerFile(std::span<const std::uint8_t> bytes, std::vector<Profile2PartnerRecord>* records) {
  ByteReader reader(bytes);
  if (int failed = ReadProfile2Head(reader, kProfile2PartnerFileMarker, status::kProfile2PartnerFileMarker,
                                    status::kProfile2PartnerFileVersion, status::kProfile2PartnerFileShort)) {
    return failed;
  }
  std::uint16_t count = 0;
  if (!reader.ReadU16LE(&count)) return status::kProfile2PartnerFileShort;
  if (count > kProfile2MaxRecords) return status::kProfile2PartnerFileCount;
  std::vector<Profile2PartnerRecord> read(count);
  for (Profile2PartnerRecord& record : read) {
    std::string_view channelName;
    std::string_view partnerName;
    if (int failed = ReadProfile2Name(reader, kNameFieldChannel, status::kProfile2PartnerFileName,
                                      status::kProfile2PartnerFileShort, &channelName)) {
      return failed;
    }
    if (int failed = ReadProfile2Name(reader, kNameFieldQueueManager, status::kProfile2PartnerFileName,
                                      status::kProfile2PartnerFileShort, &partnerName)) {
      return failed;
    }
    if (!reader.ReadBytes(record.partnerKey) || !reader.ReadBytes(record.signature)) {
      return status::kProfile2PartnerFileShort;
    }
    record.channelName = channelName;
    record.partnerName = partnerName;
  }
  if (reader.remaining() != 0) return status::kProfile2PartnerFileLong;
  if (HasDuplicate(read)) return status::kProfile2DuplicateRecord;
  *records = std::move(read);
  return status::kOk;
}

int CheckProfile2Record(const Profile2PartnerRecord& record,
                        std::span<const std::uint8_t, kEd25519KeySize> authorityKey) {
  if (int failed = CheckX25519PublicKey(record.partnerKey)) return failed;
  std::array<std::uint8_t, kSignedFormMaxSize> form{};
  std::size_t length = 0;
  if (!StorableProfile2Name(record.channelName, kNameFieldChannel) ||
      !StorableProfile2Name(record.partnerName, kNameFieldQueueManager) ||
      !SignedForm(record.channelName, record.partnerName, record.partnerKey, form, &length)) {
    return status::kProfile2PartnerFileName;
  }
  return Ed25519Verify(authorityKey, std::span<const std::uint8_t>(form.data(), length), record.signature);
}

int SignProfile2Record(std::string_view channelName, std::string_view partnerName,
                       std::span<const std::uint8_t, kX25519KeySize> partnerKey,
                       std::span<const std::uint8_t, kEd25519KeySize> authorityPrivateKey,
                       Profile2PartnerRecord* record) {
  if (!StorableProfile2Name(channelName, kNameFieldChannel) ||
      !StorableProfile2Name(partnerName, kNameFieldQueueManager)) {
    return status::kNameDoesNotFit;
  }
  if (int failed = CheckX25519PublicKey(partnerKey)) return failed;
  std::array<std::uint8_t, kSignedFormMaxSize> form{};
  std::size_t length = 0;
  if (!SignedForm(channelName, partnerName, partnerKey, form, &length)) return status::kNameDoesNotFit;
  Profile2PartnerRecord made;
  made.channelName = channelName;
  made.partnerName = partnerName;
  std::copy(partnerKey.begin(), partnerKey.end(), made.partnerKey.begin());
  if (int failed =
          Ed25519Sign(authorityPrivateKey, std::span<const std::uint8_t>(form.data(), length), made.signature)) {
    return failed;
  }
  *record = std::move(made);
  return status::kOk;
}

int BuildProfile2PartnerFile(std::span<const Profile2PartnerRecord> records, std::vector<std::uint8_t>* out) {
  if (records.size() > kProfile2MaxRecords) return status::kProfile2PartnerFileCount;
  std::size_t size = kProfile2FileHeadSize + 2;
  for (const Profile2PartnerRecord& record : records) {
    if (!StorableProfile2Name(record.channelName, kNameFieldChannel) ||
        !StorableProfile2Name(record.partnerName, kNameFieldQueueManager)) {
      return status::kNameDoesNotFit;
    }
    size += RecordSize(record);
  }
  if (HasDuplicate(records)) return status::kProfile2DuplicateRecord;
  std::vector<std::uint8_t> bytes(size);
  ByteWriter writer(bytes);
  WriteProfile2Head(writer, kProfile2PartnerFileMarker);
  writer.WriteU16LE(static_cast<std::uint16_t>(records.size()));
  for (const Profile2PartnerRecord& record : records) {
    WriteProfile2Name(writer, record.channelName);
    WriteProfile2Name(writer, record.partnerName);
    writer.WriteBytes(record.partnerKey);
    writer.WriteBytes(record.signature);
  }
  if (!writer.ok() || writer.written() != size) return status::kNameDoesNotFit;
  *out = std::move(bytes);
  return status::kOk;
}

}  // namespace karvelin
