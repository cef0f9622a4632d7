#include "support/channel_keys.h"

#include <fstream>
#include <span>

namespace karvelin::test {

namespace {

template <std::size_t N>
bool WriteWhole(const std::filesystem::path& path, const std::array<std::uint8_t, N>& bytes, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (out.good()) return true;
  *error = path.string() + " cannot be written";
  return false;
}

// One queue manager's two files: its private key file, and one record for `channel` signed by
// `signer`.
bool WriteEnd(const std::filesystem::path& folder, const std::string& queueManager, const KeyRecords& own,
              const KeyRecords& authority, const std::string& channel, const std::string& partner,
              const KeyRecords& partnerKey, const KeyRecords& signer, std::string* error) {
  PrivateKeyFileBytes privateFile{};
  ChannelRecordBytes record{};
  if (!MakePrivateKeyFile(queueManager, own, authority, &privateFile)) {
    *error = "no private key file for '" + queueManager + "'";
    return false;
  }
  if (!MakeChannelRecord(channel, partner, partnerKey, signer, &record)) {
    *error = "no record of '" + channel + "' for '" + queueManager + "'";
    return false;
  }
  return WriteWhole(folder / (queueManager + kPrivateKeyFileSuffix), privateFile, error) &&
         WriteWhole(folder / (queueManager + kPublicKeyFileSuffix), record, error);
}

}  // namespace

KeyStore EndKeys(const KeyRecords& own, const KeyRecords& partner, const KeyRecords* authority) {
  KeyStore keys;
  keys.ownPrivateKey = own.privateRecord;
  keys.ownPublicKey = own.publicRecord;
  keys.partnerPublicKey = partner.publicRecord;
  if (authority != nullptr) keys.authorityKey = authority->publicRecord;
  PrepareKeys(&keys);
  return keys;
}

bool MakePrivateKeyFile(std::string_view queueManager, const KeyRecords& own, const KeyRecords& authority,
                        PrivateKeyFileBytes* bytes) {
  bytes->fill(0);
  return BuildPrivateKeyFile(queueManager, authority.publicRecord, own.privateRecord, *bytes) == 0;
}

bool MakeChannelRecord(std::string_view channel, std::string_view partner, const KeyRecords& partnerKey,
                       const KeyRecords& signer, ChannelRecordBytes* bytes) {
  bytes->fill(0);
  return BuildChannelRecord(channel, partner, partnerKey.publicRecord, PrivateKey::FromRecord(signer.privateRecord),
                            *bytes) == 0;
}

bool WriteEndKeyFiles(const std::filesystem::path& folder, const std::string& queueManager, const KeyRecords& own,
                      const std::string& channel, const std::string& partner, const KeyRecords& partnerKey,
                      const KeyRecords& authority, std::string* error) {
  return WriteEnd(folder, queueManager, own, authority, channel, partner, partnerKey, authority, error);
}

bool WriteChannelKeyFiles(const std::filesystem::path& folder, const ChannelKeyFiles& files, std::string* error) {
  for (int end = 0; end < 2; ++end) {
    const int partner = 1 - end;
    const KeyRecords* partnerKey =
        files.recordedPartnerKey[end] != nullptr ? files.recordedPartnerKey[end] : files.keys[partner];
    const KeyRecords* signer = files.recordSigner[end] != nullptr ? files.recordSigner[end] : files.authority;
    if (!WriteEnd(folder, files.queueManagers[end], *files.keys[end], *files.authority, files.channel,
                  files.queueManagers[partner], *partnerKey, *signer, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace karvelin::test
