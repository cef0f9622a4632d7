#include "keys/profile2_keys.h"

#include <algorithm>
#include <new>
#include <span>
#include <utility>

#include "base/status.h"

namespace karvelin {

const Profile2Partner* Profile2KeyStore::ForPartner(std::string_view partner) const {
  if (partners.size() == 1) return &partners.front();
  for (const Profile2Partner& candidate : partners) {
    if (candidate.queueManagerName == partner) return &candidate;
  }
  return nullptr;
}

namespace {

int ReadKeyFile(const KeySource& source, Profile2KeyStore* store) {
  // One byte more than a sound file holds, so that a longer file is seen to have bytes after its end.
  SecretBytes<kProfile2KeyFileMaxSize + 1> contents;
  std::size_t got = 0;
  if (!ReadKeyFileInto(source, kProfile2KeyFileSuffix, std::span<std::uint8_t>(contents.data(), contents.size()),
                       &got)) {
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
  contents.bytes.resize(kProfile2PartnerFileMaxSize + 1);  // one byte more, as for the key file
  std::size_t got = 0;
  if (!ReadKeyFileInto(source, kProfile2PartnerFileSuffix, contents.bytes, &got)) {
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
  if (!backend::kHasProfile2) return status::kProfile2NotInThisBuild;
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
