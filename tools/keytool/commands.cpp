#include "keytool/commands.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/bytes.h"
#include "base/secure.h"
#include "base/status.h"
#include "keys/key_files.h"

namespace karvelin::keytool {

namespace fs = std::filesystem;

namespace {

void Warn(const std::string& message) { std::cerr << kProgramName << ": warning: " << message << '\n'; }

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Clears a string that held key material before its memory goes back to the allocator.
void WipeString(std::string* text) {
  Wipe(text->data(), text->size());
  text->clear();
}

// A string of key material, wiped when it goes out of scope.
struct SecretText {
  std::string text;
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { WipeString(&text); }
};

// MQ object names: 1 to `fieldSize` characters of A-Z, a-z, 0-9 and . / _ %.
bool CheckName(const char* what, const std::string& name, std::size_t fieldSize, std::string* error) {
  const auto allowed = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '/' || c == '_' || c == '%';
  };
  if (name.empty()) {
    *error = std::string(what) + " is empty";
  } else if (name.size() > fieldSize) {
    *error = std::string(what) + " \"" + name + "\" is too long (" + std::to_string(name.size()) +
             " characters, at most " + std::to_string(fieldSize) + ")";
  } else if (const auto bad = std::find_if_not(name.begin(), name.end(), allowed); bad != name.end()) {
    *error = std::string(what) + " \"" + name + "\" has a character other than A-Z, a-z, 0-9, '.', '/', '_', '%'";
  } else if (!FitsNameField(name, fieldSize)) {
    *error = std::string(what) + " \"" + name + "\" does not fit its field";
  } else {
    return true;
  }
  return false;
}

// Reads a PEM key: a key pair when `privateKey`, otherwise a public key or the public half of a key
// pair. Warns when a private key sits in a file that others may read.
PkeyHandle LoadPemKey(const std::string& path, bool privateKey, std::string* error) {
  SecretText pem;
  if (!ReadFile(path, &pem.text, error)) return nullptr;
  bool wasPrivate = false;
  std::string why;
  PkeyHandle key = ParsePem(pem.text, privateKey, &why, &wasPrivate);
  if (key == nullptr) {
    *error = path + ": " + why;
    return nullptr;
  }
  if (wasPrivate && ReadableByOthers(path)) {
    Warn(path + " holds a private key and is readable by others than its owner");
  }
  return key;
}

bool LoadPublicRecord(const std::string& path, RsaPublicKeyRecord* record, std::string* error) {
  const PkeyHandle key = LoadPemKey(path, false, error);
  if (key == nullptr) return false;
  if (ToPublicRecord(key.get(), record, error)) return true;
  *error = path + ": " + *error;
  return false;
}

bool LoadPrivateRecord(const std::string& path, RsaPrivateKeyRecord* record, std::string* error) {
  const PkeyHandle key = LoadPemKey(path, true, error);
  if (key == nullptr) return false;
  if (ToPrivateRecord(key.get(), record, error)) return true;
  *error = path + ": " + *error;
  return false;
}

// "1024 bits, SHA-256 ab:cd:..." for a stored key.
std::string DescribeRecord(const RsaPublicKeyRecord& record) {
  const PkeyHandle key = FromPublicRecord(record);
  if (key == nullptr) return "unusable key record (" + std::to_string(record.modulusBits) + " bits declared)";
  return std::to_string(record.modulusBits) + " bits, SHA-256 " + Fingerprint(key.get());
}

enum class FileKind { kPrivateKeyFile, kPublicKeyFile, kPem, kUnknown };

bool StartsWith(const std::string& contents, std::span<const std::uint8_t> tag) {
  ByteReader reader(Bytes(contents));
  return reader.Expect(tag);
}

// By the leading tag or PEM armour; failing those, by the file's extension.
FileKind KindOf(const fs::path& path, const std::string& contents) {
  if (StartsWith(contents, TagBytes(kQueueManagerTag))) return FileKind::kPrivateKeyFile;
  if (StartsWith(contents, TagBytes(kChannelTag))) return FileKind::kPublicKeyFile;
  if (contents.find("-----BEGIN ") != std::string::npos) return FileKind::kPem;
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (extension == kPrivateKeyFileSuffix) return FileKind::kPrivateKeyFile;
  if (extension == kPublicKeyFileSuffix) return FileKind::kPublicKeyFile;
  return FileKind::kUnknown;
}

// A record the exit would take, but for its signature.
bool IsWellFormed(std::span<const std::uint8_t> record, ChannelRecordView* view) {
  return ParseChannelRecord(record, KeySizes::kSound, view) == status::kOk;
}

// The field a private key file that ParsePrivateKeyFile found short ends inside, by its size.
const char* FieldCutShort(std::size_t size) {
  constexpr std::size_t kNameEnd = sizeof kQueueManagerTag + kNameFieldQueueManager;
  constexpr std::size_t kAuthorityKeyEnd = kNameEnd + sizeof kAuthorityKeyTag + kRsaPublicKeyRecordSize;
  constexpr std::size_t kOwnPublicKeyEnd = kAuthorityKeyEnd + sizeof kPublicKeyTag + kRsaPublicKeyRecordSize;
  if (size < kNameEnd) return "queue manager name";
  if (size < kAuthorityKeyEnd) return "authority key";
  if (size < kOwnPublicKeyEnd) return "own public key";
  return "own private key";
}

// Splits a private key file by its layout alone, so that a file whose keys the exit would refuse
// is still shown; false with the reason in `error`.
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

// The records of a public key file, which must be a whole number of well-formed records.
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
      *error = name + ": record " + std::to_string(records->size() + 1) + " is malformed";
      return false;
    }
    records->push_back(view);
  }
  return true;
}

// The first record of `channel`; with `partner`, the first record of that channel and partner.
std::optional<std::size_t> FindChannel(const std::vector<ChannelRecordView>& records, std::string_view channel,
                                       std::optional<std::string_view> partner = std::nullopt) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (NameFieldText(records[i].channelName) != channel) continue;
    if (!partner || NameFieldText(records[i].partnerName) == *partner) return i;
  }
  return std::nullopt;
}

int ShowPrivateKeyFile(const std::string& name, const std::string& contents, const PkeyHandle& authority,
                       const std::string& authorityPath) {
  PrivateKeyFileFields view;
  std::string error;
  if (!SplitPrivateKeyFile(Bytes(contents), &view, &error)) return Fail(name + ": " + error);
  int problems = 0;
  std::cout << name << ": private key file\n"
            << "  queue manager: " << NameFieldText(view.queueManagerName) << '\n'
            << "  authority key: " << DescribeRecord(view.authorityKey) << '\n'
            << "  own public key: " << DescribeRecord(view.ownPublicKey) << '\n';
  if (!(view.ownPublicKey == PublicPart(view.ownPrivateKey))) {
    std::cout << "  own key pair: INCONSISTENT (the public key is not the private key's)\n";
    ++problems;
  }
  if (authority != nullptr) {
    RsaPublicKeyRecord expected;
    const bool same = ToPublicRecord(authority.get(), &expected, &error) && expected == view.authorityKey;
    std::cout << "  authority: " << (same ? "matches " : "DIFFERENT from ") << authorityPath << '\n';
    if (!same) ++problems;
  }
  return problems == 0 ? 0 : Fail(name + ": the file failed its checks");
}

int ShowPublicKeyFile(const std::string& name, const std::string& contents, const PkeyHandle& authority) {
  const std::span<const std::uint8_t> bytes = Bytes(contents);
  const std::size_t count = bytes.size() / kChannelRecordSize;
  const std::size_t trailing = bytes.size() % kChannelRecordSize;
  std::optional<PublicKey> authorityKey;
  if (authority != nullptr) {
    RsaPublicKeyRecord record;
    std::string error;
    if (!ToPublicRecord(authority.get(), &record, &error)) return Fail("authority key: " + error);
    authorityKey = PublicKey::FromRecord(record);
  }

  std::size_t failed = 0;
  std::cout << name << ": public key file, " << count << (count == 1 ? " record\n" : " records\n");
  for (std::size_t i = 0; i < count; ++i) {
    std::cout << "  record " << i + 1 << ":\n";
    ChannelRecordView view;
    if (ParseChannelRecord(bytes.subspan(i * kChannelRecordSize, kChannelRecordSize), KeySizes::kAsStored, &view) !=
        status::kOk) {
      std::cout << "    MALFORMED (a tag is missing)\n";
      ++failed;
      continue;
    }
    std::cout << "    channel: " << NameFieldText(view.channelName) << '\n'
              << "    partner queue manager: " << NameFieldText(view.partnerName) << '\n'
              << "    partner key: " << DescribeRecord(view.partnerKey) << '\n';
    bool sound = HasSoundSize(view.partnerKey.modulusBits, view.partnerKey.modulus);
    if (authorityKey) {
      const int verified = VerifyChannelRecord(view, *authorityKey);
      if (verified == status::kOk) {
        std::cout << "    signature: valid\n";
      } else {
        std::cout << "    signature: INVALID (" << status::StatusText(verified) << ")\n";
        sound = false;
      }
    } else {
      std::cout << "    signature: not checked (no --authority)\n";
    }
    if (!sound) ++failed;
  }
  if (trailing != 0) std::cout << "  " << trailing << " bytes after the last whole record\n";
  if (failed == 0 && trailing == 0) return 0;
  std::string summary = name + ": ";
  if (failed != 0) summary += std::to_string(failed) + " of " + std::to_string(count) + " records failed the check";
  if (failed != 0 && trailing != 0) summary += ", and ";
  if (trailing != 0) summary += "the file ends inside a record";
  return Fail(summary);
}

int ShowPem(const std::string& name, const std::string& contents) {
  bool wasPrivate = false;
  std::string error;
  const PkeyHandle key = ParsePem(contents, false, &error, &wasPrivate);
  if (key == nullptr) return Fail(name + ": " + error);
  if (wasPrivate && ReadableByOthers(name)) {
    Warn(name + " holds a private key and is readable by others than its owner");
  }
  std::cout << name << ": PEM " << (wasPrivate ? "key pair" : "public key") << '\n'
            << "  key: " << EVP_PKEY_get_bits(key.get()) << " bits, SHA-256 " << Fingerprint(key.get()) << '\n';
  return 0;
}

bool WriteText(const fs::path& path, const std::string& text, bool replace, bool ownerOnly, std::string* error) {
  return WriteFileAtomically(path, Bytes(text), replace, ownerOnly, error);
}

}  // namespace

int Fail(const std::string& message) {
  std::cerr << kProgramName << ": " << message << '\n';
  return 1;
}

int RunGenkey(const GenkeyOptions& options) {
  std::string error;
  const PkeyHandle key = GenerateKeyPair(options.bits, &error);
  if (key == nullptr) return Fail(error);
  SecretText pem;
  pem.text = PrivateKeyPem(key.get());
  if (pem.text.empty()) return Fail("the key cannot be written as PEM");
  if (!WriteText(options.out, pem.text, options.force, true, &error)) return Fail(error);
  std::cout << options.out << ": " << options.bits << "-bit RSA key pair, SHA-256 " << Fingerprint(key.get()) << '\n';
  return 0;
}

int RunPrivateFile(const PrivateFileOptions& options) {
  std::string error;
  if (!CheckName("queue manager name", options.queueManager, kNameFieldQueueManager, &error)) return Fail(error);
  RsaPrivateKeyRecord ownKey;
  RsaPublicKeyRecord authorityKey;
  if (!LoadPrivateRecord(options.key, &ownKey, &error)) return Fail(error);
  if (!LoadPublicRecord(options.authority, &authorityKey, &error)) return Fail(error);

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

int RunAddChannel(const AddChannelOptions& options) {
  std::string error;
  if (!CheckName("channel name", options.channel, kNameFieldChannel, &error) ||
      !CheckName("partner queue manager name", options.partnerQueueManager, kNameFieldQueueManager, &error)) {
    return Fail(error);
  }
  RsaPrivateKeyRecord authorityRecord;
  RsaPublicKeyRecord partnerKey;
  if (!LoadPrivateRecord(options.authorityKey, &authorityRecord, &error)) return Fail(error);
  if (!LoadPublicRecord(options.partnerKey, &partnerKey, &error)) return Fail(error);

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
  std::cout << options.file << ": " << (existing ? "replaced" : "added") << " record " << index + 1 << " for channel "
            << options.channel << " (partner queue manager " << options.partnerQueueManager << ", "
            << DescribeRecord(partnerKey) << ")\n";
  return 0;
}

int RunShow(const ShowOptions& options) {
  std::string error;
  PkeyHandle authority;
  if (!options.authority.empty()) {
    authority = LoadPemKey(options.authority, false, &error);
    if (authority == nullptr) return Fail(error);
  }
  SecretText contents;
  if (!ReadFile(options.file, &contents.text, &error)) return Fail(error);
  switch (KindOf(options.file, contents.text)) {
    case FileKind::kPrivateKeyFile:
      if (ReadableByOthers(options.file)) {
        Warn(options.file + " holds a private key and is readable by others than its owner");
      }
      return ShowPrivateKeyFile(options.file, contents.text, authority, options.authority);
    case FileKind::kPublicKeyFile:
      return ShowPublicKeyFile(options.file, contents.text, authority);
    case FileKind::kPem:
      if (authority != nullptr) return Fail("--authority applies to key files only");
      return ShowPem(options.file, contents.text);
    case FileKind::kUnknown:
      break;
  }
  return Fail(options.file + ": neither a key file nor a PEM key");
}

int RunExportPublic(const ExportPublicOptions& options) {
  std::string error;
  SecretText contents;
  if (!ReadFile(options.in, &contents.text, &error)) return Fail(error);
  const FileKind kind = KindOf(options.in, contents.text);
  if (!options.channel.empty() && kind != FileKind::kPublicKeyFile) {
    return Fail("--channel applies to a public key file only");
  }
  if (options.authority && kind != FileKind::kPrivateKeyFile) {
    return Fail("--authority applies to a private key file only");
  }

  PkeyHandle key;
  switch (kind) {
    case FileKind::kPem:
      key = LoadPemKey(options.in, false, &error);
      if (key == nullptr) return Fail(error);
      break;
    case FileKind::kPrivateKeyFile: {
      if (ReadableByOthers(options.in)) {
        Warn(options.in + " holds a private key and is readable by others than its owner");
      }
      PrivateKeyFileFields view;
      if (!SplitPrivateKeyFile(Bytes(contents.text), &view, &error)) return Fail(options.in + ": " + error);
      key = FromPublicRecord(options.authority ? view.authorityKey : view.ownPublicKey);
      if (key == nullptr) return Fail(options.in + ": the key record is unusable");
      break;
    }
    case FileKind::kPublicKeyFile: {
      std::vector<ChannelRecordView> records;
      if (!SplitPublicKeyFile(options.in, Bytes(contents.text), &records, &error)) return Fail(error);
      if (options.channel.empty()) return Fail(options.in + " holds channel records: choose one with --channel");
      const std::optional<std::size_t> found = FindChannel(records, options.channel);
      if (!found) return Fail(options.in + " has no record for channel " + options.channel);
      key = FromPublicRecord(records[*found].partnerKey);
      if (key == nullptr) return Fail(options.in + ": the key record is unusable");
      break;
    }
    case FileKind::kUnknown:
      return Fail(options.in + ": neither a key file nor a PEM key");
  }

  const std::string pem = PublicKeyPem(key.get());
  if (pem.empty()) return Fail("the key cannot be written as PEM");
  if (!WriteText(options.out, pem, options.force, false, &error)) return Fail(error);
  std::cout << options.out << ": " << EVP_PKEY_get_bits(key.get()) << "-bit RSA public key, SHA-256 "
            << Fingerprint(key.get()) << '\n';
  return 0;
}

}  // namespace karvelin::keytool
