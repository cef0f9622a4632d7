#include "keytool/profile2.h"

#include <CLI/CLI.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <vector>

#include "base/secure.h"
#include "base/status.h"
#include "keys/key_files.h"
#include "keys/profile2_keys.h"
#include "keytool/check.h"
#include "keytool/inputs.h"

namespace karvelin::keytool {

namespace fs = std::filesystem;

namespace {

const char* Profile2KeyName(int type) { return type == EVP_PKEY_X25519 ? "X25519" : "Ed25519"; }

// The raw key of a PEM key of `type`: its private key (a key pair is needed) or its public key (a
// public key or a key pair). False with the reason in `error`.
bool LoadProfile2Key(const std::string& path, int type, bool privateKey, std::span<std::uint8_t, 32> out,
                     std::string* error) {
  const PkeyHandle key = LoadPemKey(path, privateKey, error);
  if (key == nullptr) return false;
  if (EVP_PKEY_get_base_id(key.get()) != type) {
    *error = path + ": not an " + Profile2KeyName(type) + " key";
    return false;
  }
  std::size_t length = out.size();
  const bool read = privateKey ? EVP_PKEY_get_raw_private_key(key.get(), out.data(), &length) == 1
                               : EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) == 1;
  if (!read || length != out.size()) {
    *error = path + ": the " + Profile2KeyName(type) + " key cannot be read";
    return false;
  }
  return true;
}

int Profile2Type(const std::string& type) {
  if (type == "x25519") return EVP_PKEY_X25519;
  if (type == "ed25519") return EVP_PKEY_ED25519;
  return EVP_PKEY_NONE;
}

}  // namespace

std::string DescribeProfile2Key(int type, std::span<const std::uint8_t, 32> key) {
  const PkeyHandle pkey(EVP_PKEY_new_raw_public_key(type, nullptr, key.data(), key.size()), EVP_PKEY_free);
  const std::string fingerprint = pkey != nullptr ? Fingerprint(pkey.get()) : std::string();
  return std::string(Profile2KeyName(type)) + ", SHA-256 " + (fingerprint.empty() ? "-" : fingerprint);
}

bool HasMarker(const std::string& contents, const char (&marker)[8]) { return StartsWith(contents, TagBytes(marker)); }

bool LoadProfile2Authority(const std::string& path, Profile2Key* key, std::string* error) {
  SecretText contents;
  if (!ReadFile(path, &contents.text, error)) return false;
  if (HasMarker(contents.text, kProfile2KeyFileMarker)) {
    Profile2KeyFileFields fields;
    if (const int parsed = ParseProfile2KeyFile(Bytes(contents.text), &fields); parsed != status::kOk) {
      *error = path + ": " + status::StatusText(parsed);
      return false;
    }
    *key = fields.authorityKey;
  } else if (!LoadProfile2Key(path, EVP_PKEY_ED25519, false, *key, error)) {
    return false;
  }
  if (CheckEd25519PublicKey(*key) != status::kOk) {
    *error = path + ": the authority key is refused: " + status::StatusText(status::kProfile2AuthorityKeyBad);
    return false;
  }
  return true;
}

void AddProfile2GenkeyOptions(CLI::App* app, Profile2GenkeyOptions* options) {
  app->add_option("--type", options->type, "x25519 for a queue manager, ed25519 for the authority")
      ->check(CLI::IsMember({"x25519", "ed25519"}))
      ->capture_default_str();
  app->add_option("--out", options->out, "The PEM file to write")->required();
  app->add_flag("--force", options->force, "Replace an existing file");
}

int RunProfile2Genkey(const Profile2GenkeyOptions& options) {
  const int type = Profile2Type(options.type);
  if (type == EVP_PKEY_NONE) return Fail("--type must be x25519 or ed25519");
  const PkeyHandle key(EVP_PKEY_Q_keygen(nullptr, nullptr, type == EVP_PKEY_X25519 ? "X25519" : "ED25519"),
                       EVP_PKEY_free);
  if (key == nullptr) return Fail("key generation failed");
  SecretText pem;
  pem.text = PrivateKeyPem(key.get());
  if (pem.text.empty()) return Fail("the key cannot be written as PEM");
  std::string error;
  if (!WriteText(options.out, pem.text, options.force, true, &error)) return Fail(error);
  std::cout << options.out << ": " << Profile2KeyName(type) << " key pair, SHA-256 " << Fingerprint(key.get()) << '\n';
  return 0;
}

void AddProfile2ExportPublicOptions(CLI::App* app, Profile2ExportPublicOptions* options) {
  app->add_option("--in", options->in, "The key pair (PEM)")->required();
  app->add_option("--out", options->out, "The PEM file to write")->required();
  app->add_flag("--force", options->force, "Replace an existing file");
  AddPassinOption(app);
}

int RunProfile2ExportPublic(const Profile2ExportPublicOptions& options) {
  std::string error;
  const PkeyHandle key = LoadPemKey(options.in, false, &error);
  if (key == nullptr) return Fail(error);
  const int type = EVP_PKEY_get_base_id(key.get());
  if (type != EVP_PKEY_X25519 && type != EVP_PKEY_ED25519) return Fail(options.in + ": not an X25519 or Ed25519 key");
  const std::string pem = PublicKeyPem(key.get());
  if (pem.empty()) return Fail("the key cannot be written as PEM");
  if (!WriteText(options.out, pem, options.force, false, &error)) return Fail(error);
  std::cout << options.out << ": " << Profile2KeyName(type) << " public key, SHA-256 " << Fingerprint(key.get())
            << '\n';
  return 0;
}

void AddProfile2KeyFileOptions(CLI::App* app, Profile2KeyFileOptions* options) {
  app->add_option("--qmgr", options->queueManager, "Queue manager name (up to 48 characters)")->required();
  app->add_option("--key", options->key, "The queue manager's X25519 key pair (PEM)")->required();
  app->add_option("--authority", options->authority, "The authority's Ed25519 public key or key pair (PEM)")
      ->required();
  app->add_option("--out", options->out, "The file to write, or a folder to hold NAME.P2K")->required();
  app->add_flag("--force", options->force, "Replace an existing file");
  AddPassinOption(app);
}

int RunProfile2KeyFile(const Profile2KeyFileOptions& options) {
  std::string error;
  if (!CheckName("queue manager name", options.queueManager, kNameFieldQueueManager, &error)) return Fail(error);
  SecretBytes<kX25519KeySize> ownKey;
  Profile2Key authority{};
  if (!LoadProfile2Key(options.key, EVP_PKEY_X25519, true, std::span<std::uint8_t, 32>(ownKey.bytes), &error) ||
      !LoadProfile2Authority(options.authority, &authority, &error)) {
    return Fail(error);
  }
  WarnIfLowerCase("queue manager name", options.queueManager);

  const std::string fileName = options.queueManager + kProfile2KeyFileSuffix;
  std::error_code failed;
  fs::path out = options.out;
  if (fs::is_directory(out, failed)) out /= fileName;
  SecretBytes<kProfile2KeyFileMaxSize> contents;
  std::size_t length = 0;
  if (const int built =
          BuildProfile2KeyFile(options.queueManager, std::span<const std::uint8_t, 32>(ownKey.bytes), authority,
                               std::span<std::uint8_t, kProfile2KeyFileMaxSize>(contents.bytes), &length)) {
    return Fail(std::string("the profile 2 key file cannot be built: ") + status::StatusText(built));
  }
  if (!WriteFileAtomically(out, std::span<const std::uint8_t>(contents.data(), length), options.force, true, &error)) {
    return Fail(error);
  }
  if (out.filename() != fileName) Warn("the exit reads " + fileName + "; rename " + out.string() + " before use");
  Profile2KeyFileFields fields;
  const bool parsed =
      ParseProfile2KeyFile(std::span<const std::uint8_t>(contents.data(), length), &fields) == status::kOk;
  std::cout << out.string() << ": profile 2 key file of queue manager " << options.queueManager << " (own key "
            << (parsed ? DescribeProfile2Key(EVP_PKEY_X25519, fields.ownPublicKey) : std::string("-")) << ")\n";
  return 0;
}

void AddProfile2AddPartnerOptions(CLI::App* app, Profile2AddPartnerOptions* options) {
  app->add_option("--authority-key", options->authorityKey, "The authority's Ed25519 key pair (PEM)")->required();
  app->add_option("--channel", options->channel, "Channel name (up to 20 characters)")->required();
  app->add_option("--partner-qmgr", options->partnerQueueManager,
                  "The queue manager at the channel's other end (up to 48 characters)")
      ->required();
  app->add_option("--partner-key", options->partnerKey, "The partner's X25519 public key or key pair (PEM)")
      ->required();
  app->add_option("--file", options->file, "The partner file (QMGR.P2P), made when missing")->required();
  app->add_flag("--replace", options->replace, "Replace the record of this channel and partner in place");
  AddPassinOption(app);
}

int RunProfile2AddPartner(const Profile2AddPartnerOptions& options) {
  std::string error;
  if (!CheckName("channel name", options.channel, kNameFieldChannel, &error) ||
      !CheckName("partner queue manager name", options.partnerQueueManager, kNameFieldQueueManager, &error)) {
    return Fail(error);
  }
  SecretBytes<kEd25519KeySize> authorityKey;
  Profile2Key partnerKey{};
  if (!LoadProfile2Key(options.authorityKey, EVP_PKEY_ED25519, true, std::span<std::uint8_t, 32>(authorityKey.bytes),
                       &error) ||
      !LoadProfile2Key(options.partnerKey, EVP_PKEY_X25519, false, partnerKey, &error)) {
    return Fail(error);
  }
  if (CheckX25519PublicKey(partnerKey) != status::kOk) {
    return Fail(options.partnerKey +
                ": the partner key is refused: " + status::StatusText(status::kProfile2PartnerKeyBad));
  }
  Profile2Key authorityPublic{};
  if (Ed25519PublicFromPrivate(std::span<const std::uint8_t, 32>(authorityKey.bytes), authorityPublic) != status::kOk) {
    return Fail(options.authorityKey + ": the Ed25519 key cannot be used");
  }

  const PublicFileLock lock(options.file);
  if (!lock.held()) return Fail(lock.error());
  std::string contents;
  std::error_code failed;
  if (fs::exists(options.file, failed) && !ReadFile(options.file, &contents, &error)) return Fail(error);
  if (failed) return Fail(options.file + ": " + failed.message());
  std::vector<Profile2PartnerRecord> records;
  if (!contents.empty()) {
    if (const int parsed = ParseProfile2PartnerFile(Bytes(contents), &records); parsed != status::kOk) {
      return Fail(options.file + ": " + status::StatusText(parsed));
    }
  }
  const auto existing = std::find_if(records.begin(), records.end(), [&](const Profile2PartnerRecord& record) {
    return record.channelName == options.channel && record.partnerName == options.partnerQueueManager;
  });
  if (existing != records.end() && !options.replace) {
    return Fail(options.file + " already has a record for channel " + options.channel + " and partner queue manager " +
                options.partnerQueueManager + " (use --replace to replace it)");
  }
  if (existing == records.end() && records.size() >= kProfile2MaxRecords) {
    return Fail(options.file + " holds " + std::to_string(kProfile2MaxRecords) + " records, as many as it may");
  }
  Profile2PartnerRecord record;
  if (const int signedStatus = SignProfile2Record(options.channel, options.partnerQueueManager, partnerKey,
                                                  std::span<const std::uint8_t, 32>(authorityKey.bytes), &record)) {
    return Fail(std::string("the partner record cannot be signed: ") + status::StatusText(signedStatus));
  }
  // Check the new record as the exit will, before it goes into the file.
  if (CheckProfile2Record(record, authorityPublic) != status::kOk)
    return Fail("the new partner record does not verify");
  const std::size_t index = static_cast<std::size_t>(existing - records.begin());
  const bool replaced = existing != records.end();
  if (replaced) {
    *existing = record;
  } else {
    records.push_back(record);
  }
  std::vector<std::uint8_t> file;
  if (const int built = BuildProfile2PartnerFile(records, &file)) {
    return Fail(options.file + ": " + status::StatusText(built));
  }
  if (!WriteFileAtomically(options.file, file, true, false, &error)) return Fail(error);
  WarnIfLowerCase("channel name", options.channel);
  WarnIfLowerCase("partner queue manager name", options.partnerQueueManager);
  std::cout << options.file << ": " << (replaced ? "replaced" : "added") << " record " << index + 1 << " for channel "
            << options.channel << " (partner queue manager " << options.partnerQueueManager << ", "
            << DescribeProfile2Key(EVP_PKEY_X25519, partnerKey) << ")\n";
  return 0;
}

void AddProfile2CheckOptions(CLI::App* app, Profile2CheckOptions* options) {
  app->add_option("--key-folder", options->keyFolder, "The key folder (ZOLTA_KEYFILEPATH)")->required();
  app->add_option("--qmgr", options->queueManager, "Queue manager name")->required();
  app->add_option("--channel", options->channel, "Channel name: also load its keys as the exit does");
}

int RunProfile2Check(const Profile2CheckOptions& options) {
  std::string error;
  if (!CheckName("queue manager name", options.queueManager, kNameFieldQueueManager, &error) ||
      (!options.channel.empty() && !CheckName("channel name", options.channel, kNameFieldChannel, &error))) {
    return Fail(error);
  }
  const std::string folder = FolderAsTheExitJoinsIt(options.keyFolder);
  const fs::path keyFile = folder + options.queueManager + kProfile2KeyFileSuffix;
  const fs::path partnerFile = folder + options.queueManager + kProfile2PartnerFileSuffix;
  WarnIfWritableByOthers(options.keyFolder.empty() ? fs::path(".") : fs::path(options.keyFolder), "the key folder");
  WarnIfWritableByOthers(partnerFile, "the profile 2 partner file");
  if (ReadableByOthers(keyFile))
    Warn(keyFile.string() + " holds a private key and is readable by others than its owner");
  const auto refused = [](const fs::path& path, int status) {
    return Fail(path.string() + ": " + ErrorCodeText(status) + " (" + status::StatusText(status) + ")");
  };

  // The key file and every record, with the library's own checks, one by one.
  SecretText keyText;
  // A file longer than the format allows is refused for its bytes after the end, as the exit does.
  std::error_code sized;
  if (fs::file_size(keyFile, sized) > kProfile2KeyFileMaxSize && !sized) {
    return refused(keyFile, status::kProfile2KeyFileLong);
  }
  if (!ReadFile(keyFile, &keyText.text, &error, kProfile2KeyFileMaxSize)) {
    return refused(keyFile, status::kProfile2KeyFileUnreadable);
  }
  Profile2KeyFileFields fields;
  if (const int parsed = ParseProfile2KeyFile(Bytes(keyText.text), &fields)) return refused(keyFile, parsed);
  if (const int checked = CheckProfile2KeyFile(fields, options.queueManager)) return refused(keyFile, checked);
  std::string partnerText;
  if (fs::file_size(partnerFile, sized) > kProfile2PartnerFileMaxSize && !sized) {
    return refused(partnerFile, status::kProfile2PartnerFileLong);
  }
  if (!ReadFile(partnerFile, &partnerText, &error, kProfile2PartnerFileMaxSize)) {
    return refused(partnerFile, status::kProfile2PartnerFileUnreadable);
  }
  std::vector<Profile2PartnerRecord> records;
  if (const int parsed = ParseProfile2PartnerFile(Bytes(partnerText), &records)) return refused(partnerFile, parsed);
  std::cout << folder << ": the profile 2 keys of " << options.queueManager << '\n'
            << "  authority key: " << DescribeProfile2Key(EVP_PKEY_ED25519, fields.authorityKey) << '\n'
            << "  own public key: " << DescribeProfile2Key(EVP_PKEY_X25519, fields.ownPublicKey) << '\n';
  std::size_t failed = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Profile2PartnerRecord& record = records[i];
    const int checked = CheckProfile2Record(record, fields.authorityKey);
    std::cout << "  record " << i + 1 << ": channel " << Shown(record.channelName) << ", partner queue manager "
              << Shown(record.partnerName) << ", " << DescribeProfile2Key(EVP_PKEY_X25519, record.partnerKey) << ": "
              << (checked == status::kOk
                      ? std::string("valid")
                      : "REFUSED, " + ErrorCodeText(checked) + " (" + status::StatusText(checked) + ")")
              << '\n';
    if (checked != status::kOk) ++failed;
    if (record.partnerKey == fields.ownPublicKey) {
      Warn("record " + std::to_string(i + 1) + " carries " + options.queueManager + "'s own public key");
    }
  }
  if (failed != 0) {
    return Fail(partnerFile.string() + ": " + std::to_string(failed) + " of " + std::to_string(records.size()) +
                " records failed the check, so the exit refuses the file for every channel");
  }
  if (options.channel.empty()) return 0;

  // The channel's keys as the exit loads them.
  std::unique_ptr<const Profile2KeyStore> store;
  const int loaded = LoadProfile2Keys(KeySource{folder, options.queueManager, options.channel}, &store);
  if (loaded != status::kOk) {
    return Fail(folder + ": the profile 2 keys of " + options.queueManager + " for channel " + options.channel +
                " do not load: " + ErrorCodeText(loaded) + " (" + status::StatusText(loaded) + ")");
  }
  std::cout << "  channel " << options.channel << " loads, with "
            << (store->partners.size() == 1 ? std::string("1 partner")
                                            : std::to_string(store->partners.size()) + " partners")
            << '\n';
  for (const Profile2Partner& partner : store->partners) {
    std::cout << "    partner " << Shown(partner.queueManagerName) << ": "
              << DescribeProfile2Key(EVP_PKEY_X25519, partner.publicKey) << '\n';
  }
  return 0;
}

}  // namespace karvelin::keytool
