#include "keytool/commands.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/bytes.h"
#include "base/exit_state.h"
#include "base/secure.h"
#include "base/status.h"
#include "keys/key_files.h"
#include "keys/profile2_keys.h"
#include "log/messages.h"
#include "platform/platform.h"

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

// While it lives, this process alone changes the public key files of the folder of `path`: tools
// that read such a file, change it and put the new file in place take turns at a lock of the
// folder, so that none of them writes back a file without another's change.
class PublicFileLock {
 public:
  explicit PublicFileLock(const std::string& path) : folder_(fs::path(path).parent_path()) {
    if (folder_.empty()) folder_ = ".";
    // A folder that is not there has no file to lose: the command fails later as it would anyway.
    std::error_code failed;
    absent_ = !fs::is_directory(folder_, failed);
    if (!absent_) handle_ = tools::platform::TakeFolderLock(folder_, &reason_);
  }
  ~PublicFileLock() { tools::platform::ReleaseFolderLock(handle_); }
  PublicFileLock(const PublicFileLock&) = delete;
  PublicFileLock& operator=(const PublicFileLock&) = delete;
  bool held() const { return absent_ || handle_ != -1; }
  std::string error() const { return folder_.string() + ": " + reason_; }

 private:
  fs::path folder_;
  bool absent_ = false;
  std::string reason_;
  std::intptr_t handle_ = -1;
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

// The --passin pass phrase, once read; wiped when the process ends.
struct Passin {
  bool given = false;
  SecretText text;
};

Passin& GivenPassin() {
  static Passin passin;
  return passin;
}

// Reads a PEM key: a key pair when `privateKey`, otherwise a public key or the public half of a key
// pair. Warns when a private key sits in a file that others may read.
PkeyHandle LoadPemKey(const std::string& path, bool privateKey, std::string* error) {
  SecretText pem;
  if (!ReadFile(path, &pem.text, error)) return nullptr;
  bool wasPrivate = false;
  std::string why;
  const Passin& passin = GivenPassin();
  PkeyHandle key = ParsePem(pem.text, privateKey, &why, &wasPrivate, passin.given ? &passin.text.text : nullptr);
  if (key == nullptr) {
    *error = path + ": " + why;
    return nullptr;
  }
  if (wasPrivate && ReadableByOthers(path)) {
    Warn(path + " holds a private key and is readable by others than its owner");
  }
  return key;
}

// Which keys a command takes: any it can store (to look one up), or only keys the library should
// trust (to sign them into a record or build a key file with them), short ones too when allowed.
enum class Trust { kAny, kTrusted, kTrustedShortAllowed };

Trust TrustFor(bool allowShortKeys) { return allowShortKeys ? Trust::kTrustedShortAllowed : Trust::kTrusted; }

bool CheckTrust(const std::string& path, EVP_PKEY* key, Trust trust, std::string* error) {
  if (trust == Trust::kAny || CheckTrustworthy(key, trust == Trust::kTrustedShortAllowed, error)) return true;
  *error = path + ": " + *error;
  return false;
}

bool LoadPublicRecord(const std::string& path, RsaPublicKeyRecord* record, std::string* error,
                      Trust trust = Trust::kAny) {
  const PkeyHandle key = LoadPemKey(path, false, error);
  if (key == nullptr) return false;
  if (ToPublicRecord(key.get(), record, error)) return CheckTrust(path, key.get(), trust, error);
  *error = path + ": " + *error;
  return false;
}

bool LoadPrivateRecord(const std::string& path, RsaPrivateKeyRecord* record, std::string* error,
                       Trust trust = Trust::kAny) {
  const PkeyHandle key = LoadPemKey(path, true, error);
  if (key == nullptr) return false;
  if (ToPrivateRecord(key.get(), record, error)) return CheckTrust(path, key.get(), trust, error);
  *error = path + ": " + *error;
  return false;
}

// Unquoted MQSC names are folded to upper case, and the library compares names exactly.
void WarnIfLowerCase(const char* what, const std::string& name) {
  if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::islower(c) != 0; })) {
    Warn(std::string(what) + " \"" + name +
         "\" has lower-case letters: MQSC folds names to upper case unless they are quoted");
  }
}

// "1024 bits, SHA-256 ab:cd:..." for a stored key.
std::string DescribeRecord(const RsaPublicKeyRecord& record) {
  const PkeyHandle key = FromPublicRecord(record);
  if (key == nullptr) return "unusable key record (" + std::to_string(record.modulusBits) + " bits declared)";
  return std::to_string(record.modulusBits) + " bits, SHA-256 " + Fingerprint(key.get());
}

// A name read from a key file as the tool prints it: every byte that is not printable ASCII, and
// the backslash, as \xHH (the backslash as \\), so that a crafted file cannot send control
// sequences to the terminal.
std::string Shown(std::string_view name) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      text += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7F) {
      text += "\\x";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 15];
    } else {
      text += c;
    }
  }
  return text;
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

// The field a private key file that ParsePrivateKeyFile found short ends inside: the one before
// the next tag of the layout (a file that ends inside a tag is refused for that tag instead).
const char* FieldCutShort(std::size_t size) {
  if (size < kPrivateKeyFileAuthorityTagOffset) return "queue manager name";
  if (size < kPrivateKeyFileOwnPublicTagOffset) return "authority key";
  if (size < kPrivateKeyFileOwnPrivateTagOffset) return "own public key";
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
            << "  queue manager: " << Shown(NameFieldText(view.queueManagerName)) << '\n'
            << "  authority key: " << DescribeRecord(view.authorityKey) << '\n'
            << "  own public key: " << DescribeRecord(view.ownPublicKey) << '\n';
  for (const auto& [what, record] :
       {std::pair{"authority key", &view.authorityKey}, std::pair{"own public key", &view.ownPublicKey}}) {
    // Keys of impossible size are shown as unusable above; others the library refuses are named.
    const std::string unsound = UnsoundNumbersText(*record);
    if (unsound.empty() || !HasSoundSize(record->modulusBits, record->modulus)) continue;
    std::cout << "  " << what << ": REFUSED (" << unsound << ")\n";
    ++problems;
  }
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
    std::cout << "    channel: " << Shown(NameFieldText(view.channelName)) << '\n'
              << "    partner queue manager: " << Shown(NameFieldText(view.partnerName)) << '\n'
              << "    partner key: " << DescribeRecord(view.partnerKey) << '\n';
    bool sound = HasSoundSize(view.partnerKey.modulusBits, view.partnerKey.modulus);
    if (const std::string unsound = UnsoundNumbersText(view.partnerKey); sound && !unsound.empty()) {
      std::cout << "    partner key: REFUSED (" << unsound << ")\n";
      sound = false;
    }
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
  const Passin& passin = GivenPassin();
  const PkeyHandle key = ParsePem(contents, false, &error, &wasPrivate, passin.given ? &passin.text.text : nullptr);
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

// The authority's public key from a PEM key (public key or key pair) or from a private key file,
// whose stored authority key is taken.
PkeyHandle LoadAuthorityPublicKey(const std::string& path, std::string* error) {
  SecretText contents;
  if (!ReadFile(path, &contents.text, error)) return nullptr;
  // An authority key the library would refuse makes no check: any forged record would pass it.
  if (KindOf(path, contents.text) != FileKind::kPrivateKeyFile) {
    PkeyHandle key = LoadPemKey(path, false, error);
    if (key != nullptr && !CheckTrust(path, key.get(), Trust::kTrustedShortAllowed, error)) return nullptr;
    return key;
  }
  if (ReadableByOthers(path)) Warn(path + " holds a private key and is readable by others than its owner");
  PrivateKeyFileFields view;
  if (!SplitPrivateKeyFile(Bytes(contents.text), &view, error)) {
    *error = path + ": " + *error;
    return nullptr;
  }
  PkeyHandle key = FromPublicRecord(view.authorityKey);
  if (key == nullptr) {
    *error = path + ": the authority key record is unusable";
  } else if (const std::string unsound = UnsoundNumbersText(view.authorityKey); !unsound.empty()) {
    *error = path + ": the authority key is refused: " + unsound;
    key.reset();
  }
  return key;
}

// Whoever can write a public key file, or the folder that holds it, can remove records or put
// others of the same authority in their place.
void WarnIfWritableByOthers(const fs::path& path, const char* what) {
  if (WritableByOthers(path)) Warn(path.string() + " (" + what + ") is writable by others than its owner");
}

// The own public key of the private key file beside a public key file (QM1.PRV beside QM1.PUB),
// when there is one the tool can split.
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

// A record of a queue manager's own public key file carries its partner's key; its own key there
// is a record meant for the partner's file.
void WarnOfOwnKey(const fs::path& publicFile, std::string_view channel, std::string_view partner,
                  const RsaPublicKeyRecord& partnerKey) {
  const std::optional<RsaPublicKeyRecord> own = OwnKeyBeside(publicFile);
  if (!own || !(*own == partnerKey)) return;
  fs::path privateFile = publicFile;
  privateFile.replace_extension(kPrivateKeyFileSuffix);
  Warn(publicFile.string() + ": the record of channel " + Shown(channel) + " for partner " + Shown(partner) +
       " carries the own public key of " + privateFile.string());
}

// A profile 2 key file shown as `show` shows the others; nothing for a file of another kind.
std::optional<int> ShowProfile2File(const ShowOptions& options);

}  // namespace

bool UsePassin(const std::string& source, std::string* error) {
  Passin& passin = GivenPassin();
  passin.given = ReadPassphrase(source, &passin.text.text, error);
  return passin.given;
}

int Fail(const std::string& message) {
  std::cerr << kProgramName << ": " << message << '\n';
  return 1;
}

int RunGenkey(const GenkeyOptions& options) {
  if (options.bits < kTrustedKeyBits && !options.allowShortKeys) return Fail(TooShortText(options.bits));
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

int RunShow(const ShowOptions& options) {
  if (const std::optional<int> shown = ShowProfile2File(options)) return *shown;
  std::string error;
  PkeyHandle authority;
  if (!options.authority.empty()) {
    authority = LoadAuthorityPublicKey(options.authority, &error);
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
    case FileKind::kPublicKeyFile: {
      WarnIfWritableByOthers(options.file, "a public key file");
      std::vector<ChannelRecordView> records;
      if (SplitPublicKeyFile(options.file, Bytes(contents.text), &records, &error)) {
        for (const ChannelRecordView& record : records) {
          WarnOfOwnKey(options.file, NameFieldText(record.channelName), NameFieldText(record.partnerName),
                       record.partnerKey);
        }
      }
      return ShowPublicKeyFile(options.file, contents.text, authority);
    }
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
      const RsaPublicKeyRecord& record = options.authority ? view.authorityKey : view.ownPublicKey;
      key = FromPublicRecord(record);
      if (key == nullptr) return Fail(options.in + ": the key record is unusable");
      if (const std::string unsound = UnsoundNumbersText(record); !unsound.empty()) {
        return Fail(options.in + ": the " + (options.authority ? "authority" : "own public") +
                    " key is refused: " + unsound);
      }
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

namespace {

std::string ChannelOf(const ChannelRecordView& view) { return std::string(NameFieldText(view.channelName)); }
std::string PartnerOf(const ChannelRecordView& view) { return std::string(NameFieldText(view.partnerName)); }

// A public key file read whole and split into its records, which view `contents`.
struct PublicKeyFile {
  std::string path;
  std::string contents;
  std::vector<ChannelRecordView> records;
};

bool ReadPublicKeyFile(const std::string& path, PublicKeyFile* file, std::string* error) {
  file->path = path;
  return ReadFile(path, &file->contents, error) &&
         SplitPublicKeyFile(path, Bytes(file->contents), &file->records, error);
}

// The SHA-256 fingerprint of a stored key, as `show` prints it; "-" for a record that is no key.
std::string FingerprintOf(const RsaPublicKeyRecord& record) {
  const PkeyHandle key = FromPublicRecord(record);
  return key != nullptr ? Fingerprint(key.get()) : std::string("-");
}

// The public key of a PEM key pair or public key, as stored in the key files.
bool LoadAuthorityPublicRecord(const std::string& path, RsaPublicKeyRecord* record, std::string* error) {
  const PkeyHandle key = LoadAuthorityPublicKey(path, error);
  if (key == nullptr) return false;
  if (ToPublicRecord(key.get(), record, error)) return true;
  *error = path + ": " + *error;
  return false;
}

// Signs every record of `file` again with `authorityRecord`, each first checked with `old` when
// given, into `contents`; nothing is written. False with the reason in `error`.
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

// The old authority's public key, to check records with, or none with --no-check.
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

// LoadKeys as the exit runs it. The tool is not a queue manager: the lines the library logs while
// it loads (and the banner of its first line on standard output) go to the null device.
int LoadKeysQuietly(const KeySource& source, KeyStore* store, std::vector<KeyStore>* further) {
  static constexpr char kNullDevice[] = "/dev/null";
  ExitState& state = GetExitState();
  std::snprintf(state.logPath, sizeof state.logPath, "%s", kNullDevice);
  std::cout.flush();
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open(kNullDevice, O_WRONLY);
  if (saved >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
  const int status = LoadKeys(source, store, further);
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  if (null >= 0) close(null);
  return status;
}

// "Error code: 0x0032", as the exit's log lines print a status.
std::string ErrorCodeText(int status) {
  char text[32];
  std::snprintf(text, sizeof text, "Error code: 0x%04lX", ErrorCode(status));
  return text;
}

}  // namespace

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

namespace {

// The key folder as the exit joins file names to it: as it stands, since ZOLTA_KEYFILEPATH ends in a
// separator; the current folder when none is given.
std::string FolderAsTheExitJoinsIt(std::string folder) {
  if (folder.empty()) folder = ".";
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

int RunCheck(const CheckOptions& options) {
  std::string error;
  if (!CheckName("queue manager name", options.queueManager, kNameFieldQueueManager, &error) ||
      !CheckName("channel name", options.channel, kNameFieldChannel, &error)) {
    return Fail(error);
  }
  const std::string folder = FolderAsTheExitJoinsIt(options.keyFolder);
  const fs::path publicFile = folder + options.queueManager + kPublicKeyFileSuffix;
  const fs::path privateFile = folder + options.queueManager + kPrivateKeyFileSuffix;
  WarnIfWritableByOthers(options.keyFolder.empty() ? fs::path(".") : fs::path(options.keyFolder), "the key folder");
  WarnIfWritableByOthers(publicFile, "the public key file");
  if (ReadableByOthers(privateFile)) {
    Warn(privateFile.string() + " holds a private key and is readable by others than its owner");
  }

  KeyStore store;
  std::vector<KeyStore> further;
  const int loaded = LoadKeysQuietly(KeySource{folder, options.queueManager, options.channel}, &store, &further);
  if (loaded != status::kOk) {
    return Fail(folder + ": the keys of " + options.queueManager + " for channel " + options.channel +
                " do not load: " + ErrorCodeText(loaded) + " (" + status::StatusText(loaded) + ")");
  }
  std::cout << folder << ": the keys of " << options.queueManager << " for channel " << options.channel << " load\n"
            << "  authority key: " << DescribeRecord(store.authorityKey) << '\n'
            << "  own public key: " << DescribeRecord(store.ownPublicKey) << '\n';
  further.insert(further.begin(), store);
  for (const KeyStore& partner : further) {
    const std::string name(NameFieldText(partner.partnerQueueManagerName));
    std::cout << "  partner " << name << ": " << DescribeRecord(partner.partnerPublicKey) << '\n';
    if (partner.partnerPublicKey == store.ownPublicKey) {
      Warn("the record of channel " + options.channel + " for partner " + name + " carries " + options.queueManager +
           "'s own public key");
    }
  }
  return 0;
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

namespace {

using Profile2Key = std::array<std::uint8_t, 32>;

const char* Profile2KeyName(int type) { return type == EVP_PKEY_X25519 ? "X25519" : "Ed25519"; }

// "X25519, SHA-256 ab:cd:..." for a raw public key: the fingerprint of its SubjectPublicKeyInfo,
// as for the RSA keys.
std::string DescribeProfile2Key(int type, std::span<const std::uint8_t, 32> key) {
  const PkeyHandle pkey(EVP_PKEY_new_raw_public_key(type, nullptr, key.data(), key.size()), EVP_PKEY_free);
  const std::string fingerprint = pkey != nullptr ? Fingerprint(pkey.get()) : std::string();
  return std::string(Profile2KeyName(type)) + ", SHA-256 " + (fingerprint.empty() ? "-" : fingerprint);
}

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

bool HasMarker(const std::string& contents, const char (&marker)[8]) { return StartsWith(contents, TagBytes(marker)); }

bool HasSuffix(const std::string& path, const char* suffix) {
  std::string extension = fs::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return extension == suffix;
}

// The authority's Ed25519 public key from a PEM key (public key or key pair) or from a profile 2
// key file, whose stored authority key is taken. A key of small order is refused: any record
// would pass a check with it.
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

int ShowProfile2KeyFile(const std::string& name, const std::string& contents,
                        const std::optional<Profile2Key>& authority, const std::string& authorityPath) {
  Profile2KeyFileFields fields;
  if (const int parsed = ParseProfile2KeyFile(Bytes(contents), &fields); parsed != status::kOk) {
    return Fail(name + ": " + status::StatusText(parsed));
  }
  int problems = 0;
  std::cout << name << ": profile 2 key file\n"
            << "  queue manager: " << Shown(fields.queueManagerName) << '\n'
            << "  authority key: " << DescribeProfile2Key(EVP_PKEY_ED25519, fields.authorityKey) << '\n'
            << "  own public key: " << DescribeProfile2Key(EVP_PKEY_X25519, fields.ownPublicKey) << '\n';
  if (const int checked = CheckProfile2KeyFile(fields, std::nullopt); checked != status::kOk) {
    std::cout << (checked == status::kProfile2AuthorityKeyBad ? "  authority key: REFUSED ("
                                                              : "  own key pair: INCONSISTENT (")
              << status::StatusText(checked) << ")\n";
    ++problems;
  }
  if (authority) {
    const bool same = *authority == fields.authorityKey;
    std::cout << "  authority: " << (same ? "matches " : "DIFFERENT from ") << authorityPath << '\n';
    if (!same) ++problems;
  }
  return problems == 0 ? 0 : Fail(name + ": the file failed its checks");
}

int ShowProfile2PartnerFile(const std::string& name, const std::string& contents,
                            const std::optional<Profile2Key>& authority) {
  std::vector<Profile2PartnerRecord> records;
  if (const int parsed = ParseProfile2PartnerFile(Bytes(contents), &records); parsed != status::kOk) {
    return Fail(name + ": " + status::StatusText(parsed));
  }
  std::size_t failed = 0;
  std::cout << name << ": profile 2 partner file, " << records.size()
            << (records.size() == 1 ? " record\n" : " records\n");
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Profile2PartnerRecord& record = records[i];
    std::cout << "  record " << i + 1 << ":\n"
              << "    channel: " << Shown(record.channelName) << '\n'
              << "    partner queue manager: " << Shown(record.partnerName) << '\n'
              << "    partner key: " << DescribeProfile2Key(EVP_PKEY_X25519, record.partnerKey) << '\n';
    bool sound = true;
    if (CheckX25519PublicKey(record.partnerKey) != status::kOk) {
      std::cout << "    partner key: REFUSED (" << status::StatusText(status::kProfile2PartnerKeyBad) << ")\n";
      sound = false;
    }
    if (authority) {
      const int verified = CheckProfile2Record(record, *authority);
      if (verified == status::kOk) {
        std::cout << "    signature: valid\n";
      } else if (sound) {
        std::cout << "    signature: INVALID (" << status::StatusText(verified) << ")\n";
        sound = false;
      }
    } else {
      std::cout << "    signature: not checked (no --authority)\n";
    }
    if (!sound) ++failed;
  }
  if (failed == 0) return 0;
  return Fail(name + ": " + std::to_string(failed) + " of " + std::to_string(records.size()) +
              " records failed the check");
}

std::optional<int> ShowProfile2File(const ShowOptions& options) {
  // By the marker; failing that, for a file of no other kind, by the extension. A file that
  // cannot be read is left to the other kinds' reading, which says why.
  SecretText contents;
  std::string ignored;
  if (!ReadFile(options.file, &contents.text, &ignored)) return std::nullopt;
  const bool otherwise = KindOf(options.file, contents.text) == FileKind::kUnknown;
  const bool asKeyFile = HasMarker(contents.text, kProfile2KeyFileMarker) ||
                         (otherwise && HasSuffix(options.file, kProfile2KeyFileSuffix));
  const bool asPartnerFile = HasMarker(contents.text, kProfile2PartnerFileMarker) ||
                             (otherwise && HasSuffix(options.file, kProfile2PartnerFileSuffix));
  if (!asKeyFile && !asPartnerFile) return std::nullopt;

  std::string error;
  std::optional<Profile2Key> authority;
  if (!options.authority.empty()) {
    Profile2Key key{};
    if (!LoadProfile2Authority(options.authority, &key, &error)) return Fail(error);
    authority = key;
  }
  SecretText text;
  if (!ReadFile(options.file, &text.text, &error)) return Fail(error);
  if (asKeyFile) {
    if (ReadableByOthers(options.file)) {
      Warn(options.file + " holds a private key and is readable by others than its owner");
    }
    return ShowProfile2KeyFile(options.file, text.text, authority, options.authority);
  }
  WarnIfWritableByOthers(options.file, "a profile 2 partner file");
  return ShowProfile2PartnerFile(options.file, text.text, authority);
}

int Profile2Type(const std::string& type) {
  if (type == "x25519") return EVP_PKEY_X25519;
  if (type == "ed25519") return EVP_PKEY_ED25519;
  return EVP_PKEY_NONE;
}

}  // namespace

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
