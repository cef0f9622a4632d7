#include "keytool/private_file.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <map>
#include <system_error>

#include "base/secure.h"
#include "base/status.h"
#include "keys/key_files.h"
#include "keytool/inputs.h"
#include "keytool/public_file.h"
#include "keytool/rsa_keys.h"

namespace karvelin::keytool {

namespace fs = std::filesystem;

namespace {

// The field a private key file that ParsePrivateKeyFile found short ends inside: the one before
// the next tag of the layout (a file that ends inside a tag is refused for that tag instead).
const char* FieldCutShort(std::size_t size) {
  if (size < kPrivateKeyFileAuthorityTagOffset) return "queue manager name";
  if (size < kPrivateKeyFileOwnPublicTagOffset) return "authority key";
  if (size < kPrivateKeyFileOwnPrivateTagOffset) return "own public key";
  return "own private key";
}

}  // namespace

bool SplitPrivateKeyFile(std::span<const std::uint8_t> contents, PrivateKeyFileFields* fields, std::string* error) {
  const char* missing = nullptr;
  switch (ParsePrivateKeyFile(contents, {}, fields)) {
    case status::kOk:
      return true;
    case status::kQueueManagerTagMissing:
      missing = kQueueManagerTag;
      break;
    case status::kAuthorityKeyTagMissing:
      missing = kAuthorityKeyTag;
      break;
    case status::kOwnPublicKeyTagMissing:
      missing = kPublicKeyTag;
      break;
    case status::kOwnPrivateKeyTagMissing:
      missing = kPrivateKeyTag;
      break;
    default:
      missing = FieldCutShort(contents.size());
      break;  // kPrivateKeyFileShort
  }
  *error = std::string("no ") + missing + " where expected";
  return false;
}

std::optional<RsaPublicKeyRecord> OwnKeyBeside(const fs::path& publicFile) {
  fs::path privateFile = publicFile;
  privateFile.replace_extension(kPrivateKeyFileSuffix);
  std::error_code failed;
  if (!fs::is_regular_file(privateFile, failed)) return std::nullopt;
  SecretText contents;
  std::string error;
  PrivateKeyFileFields view;
  if (!ReadFile(privateFile, &contents.text, &error, kPrivateKeyFileSize) ||
      !SplitPrivateKeyFile(Bytes(contents.text), &view, &error)) {
    return std::nullopt;
  }
  return view.ownPublicKey;
}

void AddPrivateFileOptions(CLI::App* app, PrivateFileOptions* options) {
  app->add_option("--qmgr", options->queueManager, "Queue manager name (up to 48 characters)")->required();
  app->add_option("--key", options->key, "The queue manager's key pair (PEM)")->required();
  app->add_option("--authority", options->authority, "The authority's public key or key pair (PEM)")->required();
  app->add_option("--out", options->out, "The file to write, or a folder to hold NAME.PRV")->required();
  app->add_flag("--force", options->force, "Replace an existing file");
  AddPassinOption(app);
  app->add_flag("--allow-short-keys", options->allowShortKeys, "Take RSA keys of fewer than 1024 bits (tests only)");
}

int RunPrivateFile(const PrivateFileOptions& options) {
  std::string error;
  if (!CheckName("queue manager name", options.queueManager, kNameFieldQueueManager, &error)) return Fail(error);
  RsaPrivateKeyRecord ownKey;
  RsaPublicKeyRecord authorityKey;
  const Trust trust = TrustFor(options.allowShortKeys);
  if (!LoadPrivateRecord(options.key, &ownKey, &error, trust)) return Fail(error);
  if (!LoadPublicRecord(options.authority, &authorityKey, &error, trust)) return Fail(error);
  WarnIfLowerCase("queue manager name", options.queueManager);

  const std::string fileName = options.queueManager + kPrivateKeyFileSuffix;
  std::error_code failed;
  fs::path out = options.out;
  if (fs::is_directory(out, failed)) out /= fileName;
  SecretBytes<kPrivateKeyFileSize> contents;
  if (BuildPrivateKeyFile(options.queueManager, authorityKey, ownKey,
                          std::span<std::uint8_t, kPrivateKeyFileSize>(contents.data(), contents.size())) !=
      status::kOk) {
    return Fail("the private key file cannot be built");
  }
  if (!WriteFileAtomically(out, std::span<const std::uint8_t>(contents.data(), contents.size()), options.force, true,
                           &error)) {
    return Fail(error);
  }
  if (out.filename() != fileName) Warn("the exit reads " + fileName + "; rename " + out.string() + " before use");
  std::cout << out.string() << ": private key file of queue manager " << options.queueManager << '\n';
  return 0;
}

namespace {

// What rotate-authority writes for one queue manager of the folder.
struct Rotation {
  std::string queueManager;
  fs::path publicFile;
  bool hasPublicFile = false;
  std::string publicContents;
  std::size_t records = 0;
  fs::path privateFile;
  std::string privateSource;  // where the own key pair comes from; empty when no .PRV is made
  SecretBytes<kPrivateKeyFileSize> privateContents;
};

// The own key pair of a queue manager's existing private key file, checked as the exit checks it.
bool OwnKeyFromPrivateFile(const fs::path& path, const std::string& queueManager, RsaPrivateKeyRecord* ownKey,
                           std::string* error) {
  SecretText contents;
  if (!ReadFile(path, &contents.text, error)) return false;
  PrivateKeyFileFields view;
  const int parsed =
      ParsePrivateKeyFile(Bytes(contents.text), PrivateKeyFileChecks{queueManager, KeySizes::kSound}, &view);
  if (parsed != status::kOk) {
    *error = path.string() + ": " + status::StatusText(parsed);
    return false;
  }
  if (!(view.ownPublicKey == PublicPart(view.ownPrivateKey))) {
    *error = path.string() + ": the own key pair is inconsistent";
    return false;
  }
  *ownKey = view.ownPrivateKey;
  return true;
}

}  // namespace

void AddRotateAuthorityOptions(CLI::App* app, RotateAuthorityOptions* options) {
  app->add_option("--new-authority-key", options->newAuthorityKey, "The new authority's key pair (PEM)")->required();
  app->add_option("--folder", options->folder, "The folder holding a folder NAME per queue manager")->required();
  CLI::Option* old = app->add_option("--old-authority", options->oldAuthority,
                                     "The old authority's public key (PEM, or a .PRV): check each record first");
  app->add_flag("--no-check", options->noCheck, "Do not check the old records' signatures")->excludes(old);
  app->add_option("--own-key", options->ownKeys,
                  "QMGR=PATH: build QMGR's new .PRV from this key pair (PEM) rather than from its old .PRV");
  app->add_flag("--dry-run", options->dryRun, "Say what would be written, and write nothing");
  AddPassinOption(app);
  app->add_flag("--allow-short-keys", options->allowShortKeys, "Take RSA keys of fewer than 1024 bits (tests only)");
}

int RunRotateAuthority(const RotateAuthorityOptions& options) {
  std::string error;
  std::optional<PublicKey> old;
  if (!OldAuthority(options.oldAuthority, options.noCheck, &old, &error)) return Fail(error);
  RsaPrivateKeyRecord authorityRecord;
  if (!LoadPrivateRecord(options.newAuthorityKey, &authorityRecord, &error, TrustFor(options.allowShortKeys))) {
    return Fail(error);
  }
  const RsaPublicKeyRecord authorityKey = PublicPart(authorityRecord);

  std::map<std::string, std::string> ownKeys;  // queue manager, key pair PEM
  for (const std::string& given : options.ownKeys) {
    const std::size_t equals = given.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == given.size()) {
      return Fail("--own-key \"" + given + "\" is not QMGR=PATH");
    }
    if (!ownKeys.emplace(given.substr(0, equals), given.substr(equals + 1)).second) {
      return Fail("--own-key names queue manager " + given.substr(0, equals) + " twice");
    }
  }

  // Every queue manager of the folder: a sub-folder NAME holding NAME.PUB or NAME.PRV.
  std::error_code failed;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(options.folder, failed)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    std::string ignored;
    if (!CheckName("queue manager name", name, kNameFieldQueueManager, &ignored)) continue;
    if (fs::exists(entry.path() / (name + kPublicKeyFileSuffix)) ||
        fs::exists(entry.path() / (name + kPrivateKeyFileSuffix))) {
      names.push_back(name);
    }
  }
  if (failed) return Fail(options.folder + ": " + failed.message());
  if (names.empty()) return Fail(options.folder + " has no folder NAME holding NAME.PUB or NAME.PRV");
  std::sort(names.begin(), names.end());
  for (const auto& [name, path] : ownKeys) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return Fail("--own-key names queue manager " + name + ", which has no folder in " + options.folder);
    }
  }

  // Everything is built and checked before the first file is written.
  std::vector<Rotation> rotations(names.size());
  for (std::size_t q = 0; q < names.size(); ++q) {
    Rotation& rotation = rotations[q];
    rotation.queueManager = names[q];
    const fs::path folder = fs::path(options.folder) / names[q];
    rotation.publicFile = folder / (names[q] + kPublicKeyFileSuffix);
    rotation.privateFile = folder / (names[q] + kPrivateKeyFileSuffix);
    rotation.hasPublicFile = fs::exists(rotation.publicFile);
    if (rotation.hasPublicFile) {
      PublicKeyFile file;
      if (!ReadPublicKeyFile(rotation.publicFile.string(), &file, &error) ||
          !ResignRecords(file, old, authorityRecord, &rotation.publicContents, &error)) {
        return Fail(error);
      }
      rotation.records = file.records.size();
    }
    RsaPrivateKeyRecord ownKey;
    if (const auto given = ownKeys.find(names[q]); given != ownKeys.end()) {
      if (!LoadPrivateRecord(given->second, &ownKey, &error, TrustFor(options.allowShortKeys))) return Fail(error);
      rotation.privateSource = given->second;
    } else if (fs::exists(rotation.privateFile)) {
      if (!OwnKeyFromPrivateFile(rotation.privateFile, names[q], &ownKey, &error)) return Fail(error);
      rotation.privateSource = rotation.privateFile.string();
    } else {
      continue;
    }
    if (BuildPrivateKeyFile(names[q], authorityKey, ownKey,
                            std::span<std::uint8_t, kPrivateKeyFileSize>(
                                rotation.privateContents.data(), rotation.privateContents.size())) != status::kOk) {
      return Fail(rotation.privateFile.string() + ": the private key file cannot be built");
    }
  }

  const char* prefix = options.dryRun ? "would write " : "";
  for (Rotation& rotation : rotations) {
    if (rotation.hasPublicFile) {
      if (!options.dryRun && !WriteText(rotation.publicFile, rotation.publicContents, true, false, &error)) {
        return Fail(error);
      }
      std::cout << prefix << rotation.publicFile.string() << ": " << rotation.records
                << (rotation.records == 1 ? " record" : " records") << " re-signed\n";
    }
    if (rotation.privateSource.empty()) {
      std::cout << rotation.queueManager << ": no " << rotation.privateFile.filename().string()
                << " and no --own-key: make its private key file at the queue manager (private-file)\n";
      continue;
    }
    if (!options.dryRun && !WriteFileAtomically(rotation.privateFile,
                                                std::span<const std::uint8_t>(rotation.privateContents.data(),
                                                                              rotation.privateContents.size()),
                                                true, true, &error)) {
      return Fail(error);
    }
    std::cout << prefix << rotation.privateFile.string() << ": private key file of queue manager "
              << rotation.queueManager << " (own key from " << rotation.privateSource << ")\n";
  }
  std::cout << (options.dryRun ? "would rotate to" : "rotated to") << " the authority key "
            << DescribeRecord(authorityKey) << '\n';
  return 0;
}

}  // namespace karvelin::keytool
