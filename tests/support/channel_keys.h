// Key material for the tests, the fuzz targets and the benchmarks, made with the library's own
// key file writer from key pairs each of them brings (fixed test keys, generated ones): the keys
// one end of a channel holds, and the key files of two queue managers for a channel. Nothing here
// needs a test framework or a particular cryptographic backend.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "crypto/rsa_key.h"
#include "keys/key_files.h"

namespace karvelin::test {

// A key pair as the library stores it.
struct KeyRecords {
  RsaPrivateKeyRecord privateRecord;
  RsaPublicKeyRecord publicRecord;
};

// The keys of one end of a channel as LoadKeys makes them from its queue manager's key files: its
// own key pair, the partner's public key and, where given, the authority's public key, prepared
// for the toolkit.
KeyStore EndKeys(const KeyRecords& own, const KeyRecords& partner, const KeyRecords* authority = nullptr);

// The private key file of `queueManager`: its own key pair and the authority's public key. False
// when the name does not fit.
[[nodiscard]] bool MakePrivateKeyFile(std::string_view queueManager, const KeyRecords& own, const KeyRecords& authority,
                                      PrivateKeyFileBytes* bytes);
// One record for `channel` naming `partner` and `partnerKey`'s public key, signed by `signer`.
// False when a name does not fit or the signing fails.
[[nodiscard]] bool MakeChannelRecord(std::string_view channel, std::string_view partner, const KeyRecords& partnerKey,
                                     const KeyRecords& signer, ChannelRecordBytes* bytes);

// Writes `queueManager`'s two key files into `folder`, replacing what is there: QMGR.PRV, and
// QMGR.PUB with the one record for `channel` naming `partner` and `partnerKey`, signed by
// `authority`. False with the reason in `error`.
[[nodiscard]] bool WriteEndKeyFiles(const std::filesystem::path& folder, const std::string& queueManager,
                                    const KeyRecords& own, const std::string& channel, const std::string& partner,
                                    const KeyRecords& partnerKey, const KeyRecords& authority, std::string* error);

// The key files of the two queue managers at the ends of one channel, each end's record naming
// the other end and its key, signed by the authority. An end can be made to hold a wrong partner
// key or a record signed by someone else, so that its channel is refused.
struct ChannelKeyFiles {
  std::string channel;
  std::string queueManagers[2];
  const KeyRecords* keys[2] = {nullptr, nullptr};  // each queue manager's own key pair
  const KeyRecords* authority = nullptr;
  const KeyRecords* recordedPartnerKey[2] = {nullptr, nullptr};  // null: the partner's own
  const KeyRecords* recordSigner[2] = {nullptr, nullptr};        // null: the authority
};

// Writes QMGR.PRV and QMGR.PUB of both queue managers into `folder`. False with the reason in
// `error`.
[[nodiscard]] bool WriteChannelKeyFiles(const std::filesystem::path& folder, const ChannelKeyFiles& files,
                                        std::string* error);

}  // namespace karvelin::test
