#include "crypto/key_files.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/secure.h"
#include "base/status.h"
#include "exit/exit_state.h"
#include "log/log.h"

namespace karvelin {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens a key file named by directory, queue manager and suffix joined with nothing between them.
// A path that does not fit 255 characters is refused rather than cut.
FileHandle OpenKeyFile(const KeySource& source, const char* suffix) {
  const std::string path =
      std::string(source.keyDirectory) + std::string(source.queueManagerName) + suffix;
  if (path.size() >= kPathBufferSize) return nullptr;
  return FileHandle(std::fopen(path.c_str(), "rb"));
}

template <std::size_t N>
bool ReadTag(ByteReader& reader, const char (&tag)[N]) {
  std::span<const std::uint8_t> view;
  return reader.ReadView(N, &view) && std::memcmp(view.data(), tag, N) == 0;
}

// Reads a public key record and checks that its size is possible.
int ReadSoundPublicKey(ByteReader& reader, RsaPublicKeyRecord* record, int shortStatus, int badStatus) {
  if (!ReadPublicKeyRecord(reader, record)) return shortStatus;
  return HasSoundSize(record->modulusBits, record->modulus) ? status::kOk : badStatus;
}

}  // namespace

bool NameFieldHolds(std::span<const std::uint8_t> field, std::string_view name) {
  if (name.size() > field.size()) return false;
  if (std::memcmp(field.data(), name.data(), name.size()) != 0) return false;
  return name.size() == field.size() || field[name.size()] == 0 || field[name.size()] == ' ';
}

void PrepareKeys(KeyStore* store) {
  store->ownPrivate = PrivateKey::FromRecord(store->ownPrivateKey);
  store->partnerPublic = PublicKey::FromRecord(store->partnerPublicKey);
}

int ReadPrivateKeyFile(const KeySource& source, KeyStore* store) {
  LogMessage(Msg::kOpeningPrivateKeyFile);
  FileHandle file = OpenKeyFile(source, kPrivateKeyFileSuffix);
  if (file == nullptr) return status::kPrivateKeyFileUnreadable;

  SecretBytes<kPrivateKeyFileSize> contents;
  const std::size_t got = std::fread(contents.data(), 1, contents.size(), file.get());
  ByteReader reader(std::span<const std::uint8_t>(contents.data(), got));

  if (!ReadTag(reader, kQueueManagerTag)) return status::kQueueManagerTagMissing;
  std::span<const std::uint8_t> name;
  if (!reader.ReadView(kNameFieldQueueManager, &name)) return status::kPrivateKeyFileShort;
  if (!NameFieldHolds(name, source.queueManagerName)) return status::kQueueManagerMismatch;

  if (!ReadTag(reader, kAuthorityKeyTag)) return status::kAuthorityKeyTagMissing;
  if (int failed = ReadSoundPublicKey(reader, &store->authorityKey, status::kPrivateKeyFileShort,
                                      status::kPrivateKeyFileBadKey)) {
    return failed;
  }
  if (!ReadTag(reader, kPublicKeyTag)) return status::kOwnPublicKeyTagMissing;
  if (int failed = ReadSoundPublicKey(reader, &store->ownPublicKey, status::kPrivateKeyFileShort,
                                      status::kPrivateKeyFileBadKey)) {
    return failed;
  }
  if (!ReadTag(reader, kPrivateKeyTag)) return status::kOwnPrivateKeyTagMissing;
  if (!ReadPrivateKeyRecord(reader, &store->ownPrivateKey)) return status::kPrivateKeyFileShort;
  if (!HasSoundSize(store->ownPrivateKey.modulusBits, store->ownPrivateKey.modulus)) {
    return status::kPrivateKeyFileBadKey;
  }
  return status::kOk;
}

int ReadPublicKeyFile(const KeySource& source, KeyStore* store) {
  LogMessage(Msg::kOpeningPublicKeyFile);
  FileHandle file = OpenKeyFile(source, kPublicKeyFileSuffix);
  if (file == nullptr) return status::kPublicKeyFileUnreadable;

  // Find the channel's record by the first 35 bytes of each record; skip the rest of the others.
  std::array<std::uint8_t, kChannelRecordHeadSize> head{};
  std::span<const std::uint8_t> channelField;
  for (;;) {
    const std::size_t got = std::fread(head.data(), 1, head.size(), file.get());
    ByteReader reader(std::span<const std::uint8_t>(head.data(), got));
    if (got < sizeof kChannelTag) return status::kNoChannelRecord;
    if (!ReadTag(reader, kChannelTag)) return status::kChannelTagMissing;
    if (!reader.ReadView(kNameFieldChannel, &channelField)) return status::kChannelRecordShort;
    if (NameFieldHolds(channelField, source.channelName)) break;
    if (std::fseek(file.get(), static_cast<long>(kChannelRecordTailSize), SEEK_CUR) != 0) {
      return status::kNoChannelRecord;
    }
  }

  std::array<std::uint8_t, kChannelRecordTailSize> tail{};
  const std::size_t got = std::fread(tail.data(), 1, tail.size(), file.get());
  ByteReader reader(std::span<const std::uint8_t>(tail.data(), got));
  std::span<const std::uint8_t> partnerName;
  std::span<const std::uint8_t> partnerKey;
  std::span<const std::uint8_t> signature;
  std::uint32_t signatureLength = 0;
  if (!ReadTag(reader, kQueueManagerTag)) return status::kPartnerNameTagMissing;
  if (!reader.ReadView(kNameFieldQueueManager, &partnerName)) return status::kChannelRecordShort;
  std::memcpy(store->partnerQueueManagerName.data(), partnerName.data(), partnerName.size());
  if (!ReadTag(reader, kPublicKeyTag)) return status::kPartnerKeyTagMissing;
  if (!reader.ReadView(kRsaPublicKeyRecordSize, &partnerKey)) return status::kChannelRecordShort;
  ByteReader keyReader(partnerKey);
  if (int failed = ReadSoundPublicKey(keyReader, &store->partnerPublicKey, status::kChannelRecordShort,
                                      status::kPartnerKeyBad)) {
    return failed;
  }
  if (!ReadTag(reader, kSignatureTag)) return status::kSignatureTagMissing;
  if (!reader.ReadU32LE(&signatureLength) || !reader.ReadView(kMaxSignatureSize, &signature)) {
    return status::kChannelRecordShort;
  }

  // The authority vouches for exactly these bytes, as they are stored.
  VerifyContext verify;
  verify.Update(channelField);
  verify.Update(partnerName);
  verify.Update(partnerKey);
  return verify.Final(signature.first<kMaxSignatureSize>(), signatureLength,
                      PublicKey::FromRecord(store->authorityKey));
}

int LoadKeys(const KeySource& source, KeyStore* store) {
  auto fresh = std::make_unique<KeyStore>();
  if (int failed = ReadPrivateKeyFile(source, fresh.get())) return failed;
  LogMessage(Msg::kPrivateKeysRead);
  if (int failed = ReadPublicKeyFile(source, fresh.get())) return failed;
  PrepareKeys(fresh.get());
  *store = *fresh;
  LogMessage(Msg::kPublicKeysRead);
  return status::kOk;
}

int LoadKeys(std::string_view channelName) {
  const ExitState& state = GetExitState();
  auto store = std::make_shared<KeyStore>();
  const KeySource source{state.keyDirectory, state.queueManagerName, channelName};
  if (int failed = LoadKeys(source, store.get())) return failed;
  KeysOfChannel(channelName).Install(std::move(store));
  return status::kOk;
}

}  // namespace karvelin
