#include "keytool/public_file.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <system_error>

#include "base/status.h"
#include "keys/key_files.h"
#include "keytool/inputs.h"
#include "keytool/private_file.h"
#include "keytool/rsa_keys.h"

namespace karvelin::keytool {

namespace fs = std::filesystem;

namespace {

// A record the exit would take, but for its signature.
bool IsWellFormed(std::span<const std::uint8_t> record, ChannelRecordView* view) {
  return ParseChannelRecord(record, KeySizes::kSound, view) == status::kOk;
}

std::string ChannelOf(const ChannelRecordView& view) { return std::string(NameFieldText(view.channelName)); }
std::string PartnerOf(const ChannelRecordView& view) { return std::string(NameFieldText(view.partnerName)); }

}  // namespace

bool SplitPublicKeyFile(const std::string& name, std::span<const std::uint8_t> contents,
                        std::vector<ChannelRecordView>* records, std::string* error) {
  if (contents.size() % kChannelRecordSize != 0) {
    *error = name + ": " + std::to_string(contents.size()) + " bytes are not a whole number of " +
             std::to_string(kChannelRecordSize) + "-byte records";
    return false;
  }
  records->clear();
  for (std::size_t offset = 0; offset < contents.size(); offset += kChannelRecordSize) {
    ChannelRecordView view;
    if (!IsWellFormed(contents.subspan(offset, kChannelRecordSize), &view)) {
      const std::string where = name + ": record " + std::to_string(records->size() + 1);
      // A record whose key the exit would refuse says why; any other is malformed.
      const bool laidOut =
          ParseChannelRecord(contents.subspan(offset, kChannelRecordSize), KeySizes::kAsStored, &view) == status::kOk;
      const std::string unsound = laidOut ? UnsoundNumbersText(view.partnerKey) : std::string();
      *error = unsound.empty() || !HasSoundSize(view.partnerKey.modulusBits, view.partnerKey.modulus)
                   ? where + " is malformed"
                   : where + ": the partner key is refused: " + unsound;
      return false;
    }
    records->push_back(view);
  }
  return true;
}

std::optional<std::size_t> FindChannel(const std::vector<ChannelRecordView>& records, std::string_view channel,
                                       std::optional<std::string_view> partner) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (NameFieldText(records[i].channelName) != channel) continue;
    if (!partner || NameFieldText(records[i].partnerName) == *partner) return i;
  }
  return std::nullopt;
}

bool ReadPublicKeyFile(const std::string& path, PublicKeyFile* file, std::string* error) {
  file->path = path;
  return ReadFile(path, &file->contents, error) &&
         SplitPublicKeyFile(path, Bytes(file->contents), &file->records, error);
}

void WarnOfOwnKey(const fs::path& publicFile, std::string_view channel, std::string_view partner,
                  const RsaPublicKeyRecord& partnerKey) {
  const std::optional<RsaPublicKeyRecord> own = OwnKeyBeside(publicFile);
  if (!own || !(*own == partnerKey)) return;
  fs::path privateFile = publicFile;
  privateFile.replace_extension(kPrivateKeyFileSuffix);
  Warn(publicFile.string() + ": the record of channel " + Shown(channel) + " for partner " + Shown(partner) +
       " carries the own public key of " + privateFile.string());
}

bool OldAuthority(const std::string& path, bool noCheck, std::optional<PublicKey>* old, std::string* error) {
  if (noCheck == !path.empty()) {
    *error = "give either --old-authority or --no-check";
    return false;
  }
  if (noCheck) return true;
  RsaPublicKeyRecord record;
  if (!LoadAuthorityPublicRecord(path, &record, error)) return false;
  *old = PublicKey::FromRecord(record);
  return true;
}

bool ResignRecords(const PublicKeyFile& file, const std::optional<PublicKey>& old,
                   const RsaPrivateKeyRecord& authorityRecord, std::string* contents, std::string* error) {
  const PrivateKey authority = PrivateKey::FromRecord(authorityRecord);
  const PublicKey check = PublicKey::FromRecord(PublicPart(authorityRecord));
  contents->clear();
  for (std::size_t i = 0; i < file.records.size(); ++i) {
    const ChannelRecordView& view = file.records[i];
    const std::string where =
        file.path + ": record " + std::to_string(i + 1) + " (channel " + Shown(ChannelOf(view)) + ")";
    if (old) {
      if (const int verified = VerifyChannelRecord(view, *old); verified != status::kOk) {
        *error = where + " does not verify with the old authority key: " + status::StatusText(verified);
        return false;
      }
    }
    ChannelRecordBytes record{};
    if (const int signedStatus = BuildChannelRecord(NameFieldText(view.channelName), NameFieldText(view.partnerName),
                                                    view.partnerKey, authority, record)) {
      *error = where + " cannot be signed: " + status::StatusText(signedStatus);
      return false;
    }
    ChannelRecordView fresh;
    if (!IsWellFormed(record, &fresh) || VerifyChannelRecord(fresh, check) != status::kOk) {
      *error = where + ": the new record does not verify";
      return false;
    }
    contents->append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  return true;
}

void AddAddChannelOptions(CLI::App* app, AddChannelOptions* options) {
  app->add_option("--authority-key", options->authorityKey, "The authority's key pair (PEM)")->required();
  app->add_option("--channel", options->channel, "Channel name (up to 20 characters)")->required();
  app->add_option("--partner-qmgr", options->partnerQueueManager,
                  "The queue manager at the channel's other end (up to 48 characters)")
      ->required();
  app->add_option("--partner-key", options->partnerKey, "The partner's public key or key pair (PEM)")->required();
  app->add_option("--file", options->file, "The public key file (QMGR.PUB), made when missing")->required();
  app->add_flag("--replace", options->replace, "Replace the channel's existing record in place");
  app->add_flag("--shared", options->shared,
                "The channel has one record per partner: add or replace the record of this partner only");
  AddPassinOption(app);
  app->add_flag("--allow-short-keys", options->allowShortKeys, "Take RSA keys of fewer than 1024 bits (tests only)");
}

int RunAddChannel(const AddChannelOptions& options) {
  std::string error;
  if (!CheckName("channel name", options.channel, kNameFieldChannel, &error) ||
      !CheckName("partner queue manager name", options.partnerQueueManager, kNameFieldQueueManager, &error)) {
    return Fail(error);
  }
  RsaPrivateKeyRecord authorityRecord;
  RsaPublicKeyRecord partnerKey;
  const Trust trust = TrustFor(options.allowShortKeys);
  if (!LoadPrivateRecord(options.authorityKey, &authorityRecord, &error, trust)) return Fail(error);
  if (!LoadPublicRecord(options.partnerKey, &partnerKey, &error, trust)) return Fail(error);

  const PublicFileLock lock(options.file);
  if (!lock.held()) return Fail(lock.error());
  std::string contents;
  std::error_code failed;
  if (fs::exists(options.file, failed) && !ReadFile(options.file, &contents, &error)) return Fail(error);
  if (failed) return Fail(options.file + ": " + failed.message());
  std::vector<ChannelRecordView> records;
  if (!SplitPublicKeyFile(options.file, Bytes(contents), &records, &error)) return Fail(error);
  const std::optional<std::size_t> existing = options.shared
                                                  ? FindChannel(records, options.channel, options.partnerQueueManager)
                                                  : FindChannel(records, options.channel);
  if (existing && !options.replace) {
    return Fail(options.file + " already has a record for channel " + options.channel +
                (options.shared ? " and partner queue manager " + options.partnerQueueManager : std::string()) +
                " (use --replace to replace it)");
  }

  ChannelRecordBytes record{};
  const PrivateKey authority = PrivateKey::FromRecord(authorityRecord);
  if (const int signedStatus =
          BuildChannelRecord(options.channel, options.partnerQueueManager, partnerKey, authority, record)) {
    return Fail(std::string("the channel record cannot be signed: ") + status::StatusText(signedStatus));
  }
  // Check the new record as the exit will, before it goes into the file.
  ChannelRecordView view;
  if (!IsWellFormed(record, &view) ||
      VerifyChannelRecord(view, PublicKey::FromRecord(PublicPart(authorityRecord))) != status::kOk) {
    return Fail("the new channel record does not verify");
  }

  // The record replaces the channel's old one in place, or goes at the end.
  const std::size_t index = existing.value_or(records.size());
  const std::size_t offset = index * kChannelRecordSize;
  const std::string recordText(reinterpret_cast<const char*>(record.data()), record.size());
  if (existing) {
    contents.replace(offset, kChannelRecordSize, recordText);
  } else {
    contents += recordText;
  }
  if (!WriteText(options.file, contents, true, false, &error)) return Fail(error);
  WarnIfLowerCase("channel name", options.channel);
  WarnIfLowerCase("partner queue manager name", options.partnerQueueManager);
  WarnOfOwnKey(options.file, options.channel, options.partnerQueueManager, partnerKey);
  std::cout << options.file << ": " << (existing ? "replaced" : "added") << " record " << index + 1 << " for channel "
            << options.channel << " (partner queue manager " << options.partnerQueueManager << ", "
            << DescribeRecord(partnerKey) << ")\n";
  return 0;
}

void AddListOptions(CLI::App* app, ListOptions* options) {
  app->add_option("FILE", options->file, "A .PUB key file")->required();
  app->add_option("--format", options->format,
                  "text, or tsv: index, channel, partner queue manager, key bits and SHA-256 fingerprint "
                  "separated by tabs")
      ->check(CLI::IsMember({"text", "tsv"}))
      ->capture_default_str();
}

int RunList(const ListOptions& options) {
  if (options.format != "text" && options.format != "tsv") return Fail("--format must be text or tsv");
  PublicKeyFile file;
  std::string error;
  if (!ReadPublicKeyFile(options.file, &file, &error)) return Fail(error);
  for (std::size_t i = 0; i < file.records.size(); ++i) {
    const ChannelRecordView& view = file.records[i];
    if (options.format == "tsv") {
      std::cout << i + 1 << '\t' << Shown(ChannelOf(view)) << '\t' << Shown(PartnerOf(view)) << '\t'
                << view.partnerKey.modulusBits << '\t' << FingerprintOf(view.partnerKey) << '\n';
    } else {
      std::cout << i + 1 << ": channel " << Shown(ChannelOf(view)) << ", partner queue manager "
                << Shown(PartnerOf(view)) << ", " << DescribeRecord(view.partnerKey) << '\n';
    }
  }
  return 0;
}

void AddRemoveOptions(CLI::App* app, RemoveOptions* options) {
  app->add_option("--file", options->file, "The public key file (QMGR.PUB)")->required();
  app->add_option("--channel", options->channel, "Channel name")->required();
  CLI::Option* partner = app->add_option("--partner-qmgr", options->partnerQueueManager,
                                         "Of a channel with several records: the partner queue manager's");
  app->add_flag("--all", options->all, "Of a channel with several records: all of them")->excludes(partner);
}

int RunRemove(const RemoveOptions& options) {
  std::string error;
  if (!CheckName("channel name", options.channel, kNameFieldChannel, &error)) return Fail(error);
  const bool byPartner = !options.partnerQueueManager.empty();
  if (byPartner &&
      !CheckName("partner queue manager name", options.partnerQueueManager, kNameFieldQueueManager, &error)) {
    return Fail(error);
  }
  const PublicFileLock lock(options.file);
  if (!lock.held()) return Fail(lock.error());
  PublicKeyFile file;
  if (!ReadPublicKeyFile(options.file, &file, &error)) return Fail(error);
  std::vector<std::size_t> matches;
  for (std::size_t i = 0; i < file.records.size(); ++i) {
    if (ChannelOf(file.records[i]) != options.channel) continue;
    if (!byPartner || PartnerOf(file.records[i]) == options.partnerQueueManager) matches.push_back(i);
  }
  if (matches.empty()) {
    return Fail(options.file + " has no record for channel " + options.channel +
                (byPartner ? " and partner queue manager " + options.partnerQueueManager : std::string()));
  }
  if (matches.size() > 1 && !byPartner && !options.all) {
    return Fail(options.file + " has " + std::to_string(matches.size()) + " records for channel " + options.channel +
                " (choose one with --partner-qmgr, or remove them all with --all)");
  }
  std::string contents;
  std::size_t next = 0;
  for (std::size_t i = 0; i < file.records.size(); ++i) {
    if (next < matches.size() && matches[next] == i) {
      ++next;
      continue;
    }
    contents.append(file.contents, i * kChannelRecordSize, kChannelRecordSize);
  }
  if (!WriteText(options.file, contents, true, false, &error)) return Fail(error);
  for (const std::size_t i : matches) {
    std::cout << options.file << ": removed record " << i + 1 << " for channel " << options.channel
              << " (partner queue manager " << PartnerOf(file.records[i]) << ", "
              << DescribeRecord(file.records[i].partnerKey) << ")\n";
  }
  return 0;
}

void AddFindOptions(CLI::App* app, FindOptions* options) {
  app->add_option("--key", options->key, "A public key or key pair (PEM)")->required();
  app->add_option("FILE", options->files, "Public key files (.PUB)")->required();
  AddPassinOption(app);
}

int RunFind(const FindOptions& options) {
  std::string error;
  RsaPublicKeyRecord key;
  if (!LoadPublicRecord(options.key, &key, &error)) return Fail(error);
  // Every file is read before anything is printed, so that a bad file fails the command whole.
  std::vector<PublicKeyFile> files(options.files.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!ReadPublicKeyFile(options.files[f], &files[f], &error)) return Fail(error);
  }
  std::size_t found = 0;
  for (const PublicKeyFile& file : files) {
    for (std::size_t i = 0; i < file.records.size(); ++i) {
      if (!(file.records[i].partnerKey == key)) continue;
      std::cout << file.path << ": record " << i + 1 << ", channel " << ChannelOf(file.records[i])
                << ", partner queue manager " << PartnerOf(file.records[i]) << '\n';
      ++found;
    }
  }
  if (found == 0) return Fail("no record carries the key of " + options.key);
  return 0;
}

void AddResignOptions(CLI::App* app, ResignOptions* options) {
  app->add_option("--file", options->file, "The public key file (QMGR.PUB)")->required();
  CLI::Option* old = app->add_option("--old-authority", options->oldAuthority,
                                     "The old authority's public key (PEM, or a .PRV): check each record first");
  app->add_flag("--no-check", options->noCheck, "Do not check the old records' signatures")->excludes(old);
  app->add_option("--authority-key", options->authorityKey, "The new authority's key pair (PEM)")->required();
  AddPassinOption(app);
  app->add_flag("--allow-short-keys", options->allowShortKeys, "Take RSA keys of fewer than 1024 bits (tests only)");
}

int RunResign(const ResignOptions& options) {
  std::string error;
  std::optional<PublicKey> old;
  if (!OldAuthority(options.oldAuthority, options.noCheck, &old, &error)) return Fail(error);
  RsaPrivateKeyRecord authorityRecord;
  if (!LoadPrivateRecord(options.authorityKey, &authorityRecord, &error, TrustFor(options.allowShortKeys))) {
    return Fail(error);
  }
  const PublicFileLock lock(options.file);
  if (!lock.held()) return Fail(lock.error());
  PublicKeyFile file;
  if (!ReadPublicKeyFile(options.file, &file, &error)) return Fail(error);
  std::string contents;
  if (!ResignRecords(file, old, authorityRecord, &contents, &error)) return Fail(error);
  if (!WriteText(options.file, contents, true, false, &error)) return Fail(error);
  std::cout << options.file << ": re-signed " << file.records.size()
            << (file.records.size() == 1 ? " record" : " records") << " with the authority key "
            << DescribeRecord(PublicPart(authorityRecord)) << '\n';
  return 0;
}

}  // namespace karvelin::keytool
