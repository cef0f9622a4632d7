#include "keys/key_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/exit_state.h"
#include "base/secure.h"
#include "base/status.h"
#include "log/log.h"
#include "port/port.h"

namespace karvelin {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

void ReportOpenFailure(const KeySource& source, int osError) {
  if (source.report != nullptr) source.report->osError = osError;
}

FileHandle OpenKeyFile(const KeySource& source, const char* suffix) {
  std::string path;
  if (!KeyFilePath(source, suffix, &path)) return nullptr;
  errno = 0;
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) ReportOpenFailure(source, errno);
  return file;
}

// An open public key file, read where the search asks.
class PublicKeyFileOnDisk final : public PublicKeyFileSource {
 public:
  explicit PublicKeyFileOnDisk(std::FILE* file) : file_(file) {}

  std::size_t Read(std::span<std::uint8_t> out) override { return std::fread(out.data(), 1, out.size(), file_); }
  bool Skip(std::size_t count) override { return std::fseek(file_, static_cast<long>(count), SEEK_CUR) == 0; }

 private:
  std::FILE* file_;
};

// 0 when the store's keys are ready for the toolkit, or the status of the one that is not.
int Unusable(const KeyStore& store) {
  if (!store.ownPrivate.usable()) return status::kPrivateKeyFailed;
  if (!store.partnerPublic.usable()) return status::kPublicKeyFailed;
  return status::kOk;
}

// The private record as the private key is made from it: the private record's own copy of the
// public exponent takes no part in the key, so the own public key's stands in its place (a backend
// may use e beside the Chinese remainder numbers, as OpenSSL does to blind its operations).
RsaPrivateKeyRecord OperatingRecord(const KeyStore& store) {
  RsaPrivateKeyRecord record = store.ownPrivateKey;
  record.publicExponent = store.ownPublicKey.publicExponent;
  return record;
}

}  // namespace

bool KeyFilePath(const KeySource& source, const char* suffix, std::string* path) {
  *path = std::string(source.keyDirectory) + std::string(source.queueManagerName) + suffix;
  KeyFileReport* report = source.report;
  if (report != nullptr) *report = KeyFileReport{.path = *path};
  if (path->size() >= kPathBufferSize) {
    if (report != nullptr) report->pathTooLong = true;
    return false;
  }
  return true;
}

bool ReadKeyFileInto(const KeySource& source, const char* suffix, std::span<std::uint8_t> out, std::size_t* length) {
  std::string path;
  if (!KeyFilePath(source, suffix, &path)) return false;
  int osError = 0;
  if (port::ReadFileInto(path.c_str(), out, length, &osError)) return true;
  ReportOpenFailure(source, osError);
  return false;
}

void PrepareKeys(KeyStore* store) {
  store->ownPrivate = PrivateKey::FromRecord(OperatingRecord(*store));
  store->partnerPublic = PublicKey::FromRecord(store->partnerPublicKey);
}

int ReadPrivateKeyFile(const KeySource& source, KeyStore* store) {
  LogMessage(Msg::kOpeningPrivateKeyFile);
  // The private file is read straight into a buffer that is wiped here, not through a C stream,
  // whose own buffer would keep a copy of the whole file once freed. The public file holds
  // nothing secret and is searched through a stream.
  SecretBytes<kPrivateKeyFileSize> contents;
  std::size_t got = 0;
  if (!ReadKeyFileInto(source, kPrivateKeyFileSuffix, std::span<std::uint8_t>(contents.data(), contents.size()),
                       &got)) {
    return status::kPrivateKeyFileUnreadable;
  }
  PrivateKeyFileFields fields;
  if (int failed =
          ParsePrivateKeyFile(std::span<const std::uint8_t>(contents.data(), got),
                              {.queueManagerName = source.queueManagerName, .keySizes = KeySizes::kSound}, &fields)) {
    return failed;
  }
  store->authorityKey = fields.authorityKey;
  store->ownPublicKey = fields.ownPublicKey;
  store->ownPrivateKey = fields.ownPrivateKey;
  return status::kOk;
}

namespace {

// Splits the record found and checks its signature with the authority key in `store`; on success
// the record's partner becomes the store's.
int TakeChannelRecord(std::span<const std::uint8_t> record, KeyStore* store) {
  ChannelRecordView view;
  if (int failed = ParseChannelRecord(record, KeySizes::kSound, &view)) return failed;
  if (int failed = VerifyChannelRecord(view, PublicKey::FromRecord(store->authorityKey))) return failed;
  std::memcpy(store->partnerQueueManagerName.data(), view.partnerName.data(), view.partnerName.size());
  store->partnerPublicKey = view.partnerKey;
  return status::kOk;
}

}  // namespace

int ReadPublicKeyFile(const KeySource& source, KeyStore* store, std::vector<KeyStore>* further) {
  LogMessage(Msg::kOpeningPublicKeyFile);
  FileHandle file = OpenKeyFile(source, kPublicKeyFileSuffix);
  if (file == nullptr) return status::kPublicKeyFileUnreadable;

  PublicKeyFileOnDisk onDisk(file.get());
  ChannelRecordBytes record{};
  std::size_t length = 0;
  if (int failed = FindChannelRecord(onDisk, source.channelName, record, &length)) return failed;
  KeyStore first = *store;
  if (int failed = TakeChannelRecord(std::span<const std::uint8_t>(record.data(), length), &first)) return failed;
  if (further != nullptr) {
    // The records after the first are looked for only as far as the file holds whole records: the
    // search ends quietly where it no longer finds one, as the first search would have. A record of
    // the channel that is found must be sound like the first.
    std::vector<KeyStore> found;
    while (FindChannelRecord(onDisk, source.channelName, record, &length) == status::kOk) {
      KeyStore next = *store;
      if (int failed = TakeChannelRecord(std::span<const std::uint8_t>(record.data(), length), &next)) return failed;
      found.push_back(next);
    }
    *further = std::move(found);
  }
  *store = first;
  return status::kOk;
}

bool KeyFileDidNotOpen(const KeyFileReport& report) { return report.pathTooLong || report.osError != 0; }

std::string KeyFileReason(const KeyFileReport& report, int loaded) {
  if (report.pathTooLong) return "the path is longer than 255 characters";
  if (report.osError != 0) return port::DescribeError(report.osError);
  return status::StatusText(loaded);
}

int LoadKeys(const KeySource& source, KeyStore* store, std::vector<KeyStore>* further) {
  auto fresh = std::make_unique<KeyStore>();
  if (int failed = ReadPrivateKeyFile(source, fresh.get())) return failed;
  LogMessage(Msg::kPrivateKeysRead);
  std::vector<KeyStore> more;
  if (int failed = ReadPublicKeyFile(source, fresh.get(), further != nullptr ? &more : nullptr)) return failed;
  PrepareKeys(fresh.get());
  for (KeyStore& next : more) PrepareKeys(&next);
  // Sound records that the toolkit could not take (no memory) give keys that work nowhere: the
  // load fails rather than let the channel start on them.
  if (int failed = Unusable(*fresh)) return failed;
  // A private key that does not sign for the own public key would sign segments no partner can
  // verify: the private key file is refused as one with a bad key record.
  if (!KeyPairAgrees(OperatingRecord(*fresh), fresh->ownPrivate, PublicKey::FromRecord(fresh->ownPublicKey))) {
    return status::kPrivateKeyFileBadKey;
  }
  for (const KeyStore& next : more) {
    if (int failed = Unusable(next)) return failed;
  }
  *store = *fresh;
  if (further != nullptr) *further = std::move(more);
  LogMessage(Msg::kPublicKeysRead);
  return status::kOk;
}

}  // namespace karvelin
