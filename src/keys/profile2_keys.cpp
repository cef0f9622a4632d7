#include "keys/profile2_keys.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/exit_state.h"
#include "base/status.h"
#include "port/port.h"

namespace karvelin {

namespace {

std::span<const std::uint8_t> NameBytes(std::string_view name) {
  return {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()};
}

// A name the files can hold: 1 to `fieldSize` bytes, none of them a zero byte or a blank.
bool StorableName(std::string_view name, std::size_t fieldSize) {
  return !name.empty() && FitsNameField(name, fieldSize);
}

// The marker and the version; `marker` is one of the two files' markers. Bytes that end inside
// the marker, and agree with it as far as they go, are a file cut short.
int ReadHead(ByteReader& reader, const char (&marker)[8], int markerMissing, int wrongVersion, int cutShort) {
  if (!reader.Expect(TagBytes(marker))) {
    std::span<const std::uint8_t> rest;
    if (reader.remaining() >= sizeof marker || !reader.ReadView(reader.remaining(), &rest)) return markerMissing;
    return std::equal(rest.begin(), rest.end(), TagBytes(marker).begin()) ? cutShort : markerMissing;
  }
  std::uint16_t version = 0;
  if (!reader.ReadU16LE(&version)) return cutShort;
  return version == kProfile2FileVersion ? status::kOk : wrongVersion;
}

void WriteHead(ByteWriter& writer, const char (&marker)[8]) {
  writer.WriteBytes(TagBytes(marker));
  writer.WriteU16LE(kProfile2FileVersion);
}

// A name stored as its length byte and its bytes: 0, `badName` for a length out of 1 to
// `fieldSize` or a name that holds a zero byte or blank, `cutShort` when the bytes end first.
int ReadName(ByteReader& reader, std::size_t fieldSize, int badName, int cutShort, std::string_view* name) {
  std::span<const std::uint8_t> length;
  if (!reader.ReadView(1, &length)) return cutShort;
  if (length[0] == 0 || length[0] > fieldSize) return badName;
  std::span<const std::uint8_t> bytes;
  if (!reader.ReadView(length[0], &bytes)) return cutShort;
  *name = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return StorableName(*name, fieldSize) ? status::kOk : badName;
}

void WriteName(ByteWriter& writer, std::string_view name) {
  const std::uint8_t length = static_cast<std::uint8_t>(name.size());
  writer.WriteBytes(std::span<const std::uint8_t>(&length, 1));
  writer.WriteBytes(NameBytes(name));
}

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
  WriteName(writer, channelName);
  WriteName(writer, partnerName);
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

int ParseProfile2KeyFile(std::span<const std::uint8_t> bytes, Profile2KeyFileFields* fields) {
  ByteReader reader(bytes);
  if (int failed = ReadHead(reader, kProfile2KeyFileMarker, status::kProfile2KeyFileMarker,
                            status::kProfile2KeyFileVersion, status::kProfile2KeyFileShort)) {
    return failed;
  }
  if (int failed = ReadName(reader, kNameFieldQueueManager, status::kProfile2KeyFileName, status::kProfile2KeyFileShort,
                            &fields->queueManagerName)) {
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
  if (!StorableName(queueManagerName, kNameFieldQueueManager)) return status::kNameDoesNotFit;
  std::array<std::uint8_t, kX25519KeySize> ownPublicKey{};
  if (int failed = X25519PublicFromPrivate(ownPrivateKey, ownPublicKey)) return failed;
  ByteWriter writer(out);
  WriteHead(writer, kProfile2KeyFileMarker);
  WriteName(writer, queueManagerName);
  writer.WriteBytes(ownPrivateKey);
  writer.WriteBytes(ownPublicKey);
  writer.WriteBytes(authorityKey);
  *length = writer.written();
  return status::kOk;  // the name fits, so the layout fits the span
}

int ParseProfile2PartnerFile(std::span<const std::uint8_t> bytes, std::vector<Profile2PartnerRecord>* records) {
  ByteReader reader(bytes);
  if (int failed = ReadHead(reader, kProfile2PartnerFileMarker, status::kProfile2PartnerFileMarker,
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
    if (int failed = ReadName(reader, kNameFieldChannel, status::kProfile2PartnerFileName,
                              status::kProfile2PartnerFileShort, &channelName)) {
      return failed;
    }
    if (int failed = ReadName(reader, kNameFieldQueueManager, status::kProfile2PartnerFileName,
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
  if (!StorableName(record.channelName, kNameFieldChannel) ||
      !StorableName(record.partnerName, kNameFieldQueueManager) ||
      !SignedForm(record.channelName, record.partnerName, record.partnerKey, form, &length)) {
    return status::kProfile2PartnerFileName;
  }
  return Ed25519Verify(authorityKey, std::span<const std::uint8_t>(form.data(), length), record.signature);
}

int SignProfile2Record(std::string_view channelName, std::string_view partnerName,
                       std::span<const std::uint8_t, kX25519KeySize> partnerKey,
                       std::span<const std::uint8_t, kEd25519KeySize> authorityPrivateKey,
                       Profile2PartnerRecord* record) {
  if (!StorableName(channelName, kNameFieldChannel) || !StorableName(partnerName, kNameFieldQueueManager)) {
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
    if (!StorableName(record.channelName, kNameFieldChannel) ||
        !StorableName(record.partnerName, kNameFieldQueueManager)) {
      return status::kNameDoesNotFit;
    }
    size += RecordSize(record);
  }
  if (HasDuplicate(records)) return status::kProfile2DuplicateRecord;
  std::vector<std::uint8_t> bytes(size);
  ByteWriter writer(bytes);
  WriteHead(writer, kProfile2PartnerFileMarker);
  writer.WriteU16LE(static_cast<std::uint16_t>(records.size()));
  for (const Profile2PartnerRecord& record : records) {
    WriteName(writer, record.channelName);
    WriteName(writer, record.partnerName);
    writer.WriteBytes(record.partnerKey);
    writer.WriteBytes(record.signature);
  }
  if (!writer.ok() || writer.written() != size) return status::kNameDoesNotFit;
  *out = std::move(bytes);
  return status::kOk;
}

const Profile2Partner* Profile2KeyStore::ForPartner(std::string_view partner) const {
  if (partners.size() == 1) return &partners.front();
  for (const Profile2Partner& candidate : partners) {
    if (candidate.queueManagerName == partner) return &candidate;
  }
  return nullptr;
}

namespace {

// The path of a key file of the source's queue manager, as key_files.cpp joins it; false for a
// path that does not fit 255 characters. The source's report names the file.
bool Profile2Path(const KeySource& source, const char* suffix, std::string* path) {
  *path = std::string(source.keyDirectory) + std::string(source.queueManagerName) + suffix;
  if (source.report != nullptr) *source.report = KeyFileReport{.path = *path};
  if (path->size() >= kPathBufferSize) {
    if (source.report != nullptr) source.report->pathTooLong = true;
    return false;
  }
  return true;
}

// Reads a whole file, up to one byte more than `out` may hold from a sound file, so that a longer
// file is seen to have bytes after its end.
bool ReadWhole(const KeySource& source, const char* suffix, std::span<std::uint8_t> out, std::size_t* length) {
  std::string path;
  if (!Profile2Path(source, suffix, &path)) return false;
  int osError = 0;
  if (port::ReadFileInto(path.c_str(), out, length, &osError)) return true;
  if (source.report != nullptr) source.report->osError = osError;
  return false;
}

int ReadKeyFile(const KeySource& source, Profile2KeyStore* store) {
  SecretBytes<kProfile2KeyFileMaxSize + 1> contents;
  std::size_t got = 0;
  if (!ReadWhole(source, kProfile2KeyFileSuffix, std::span<std::uint8_t>(contents.data(), contents.size()), &got)) {
    return status::kProfile2KeyFileUnreadable;
  }
  Profile2KeyFileFields fields;
  if (int failed = ParseProfile2KeyFile(std::span<const std::uint8_t>(contents.data(), got), &fields)) return failed;
  if (int failed = CheckProfile2KeyFile(fields, source.queueManagerName)) return failed;
  store->queueManagerName = fields.queueManagerName;
  std::copy(fields.ownPrivateKey.begin(), fields.ownPrivateKey.end(), store->ownPrivateKey.bytes.begin());
  store->ownPublicKey = fields.ownPublicKey;
  store->authorityKey = fields.authorityKey;
  return status::kOk;
}

// The partner file holds nothing secret; its buffer is wiped all the same, as every buffer a key
// file passed through.
struct WipedBuffer {
  std::vector<std::uint8_t> bytes;
  ~WipedBuffer() { Wipe(bytes.data(), bytes.size()); }
};

int ReadPartnerFile(const KeySource& source, Profile2KeyStore* store) {
  WipedBuffer contents;
  contents.bytes.resize(kProfile2PartnerFileMaxSize + 1);
  std::size_t got = 0;
  if (!ReadWhole(source, kProfile2PartnerFileSuffix, contents.bytes, &got)) {
    return status::kProfile2PartnerFileUnreadable;
  }
  std::vector<Profile2PartnerRecord> records;
  if (int failed = ParseProfile2PartnerFile(std::span<const std::uint8_t>(contents.bytes.data(), got), &records)) {
    return failed;
  }
  for (const Profile2PartnerRecord& record : records) {
    if (int failed = CheckProfile2Record(record, store->authorityKey)) return failed;
  }
  for (const Profile2PartnerRecord& record : records) {
    if (record.channelName != source.channelName) continue;
    store->partners.push_back(Profile2Partner{.queueManagerName = record.partnerName, .publicKey = record.partnerKey});
  }
  return store->partners.empty() ? status::kProfile2NoChannelRecord : status::kOk;
}

}  // namespace

int LoadProfile2Keys(const KeySource& source, std::unique_ptr<const Profile2KeyStore>* store) {
  if (!Profile2KeysAvailable()) return status::kProfile2Unavailable;
  try {
    auto fresh = std::make_unique<Profile2KeyStore>();
    fresh->channelName = source.channelName;
    if (int failed = ReadKeyFile(source, fresh.get())) return failed;
    if (int failed = ReadPartnerFile(source, fresh.get())) return failed;
    *store = std::move(fresh);
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kProfile2NoMemory;
  }
}

}  // namespace karvelin
