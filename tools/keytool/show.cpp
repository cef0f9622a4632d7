#include "keytool/show.h"

#include <CLI/CLI.hpp>
#include <openssl/evp.h>

#include <iostream>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/status.h"
#include "keys/key_files.h"
#include "keys/profile2_keys.h"
#include "keytool/inputs.h"
#include "keytool/private_file.h"
#include "keytool/profile2.h"
#include "keytool/public_file.h"
#include "keytool/rsa_keys.h"

namespace karvelin::keytool {

namespace {

// Each kind of file: what it holds, and what the library would refuse in it. Each returns the
// command's exit status.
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
  const PkeyHandle key = ParsePem(contents, false, &error, &wasPrivate, GivenPassphrase());
  if (key == nullptr) return Fail(name + ": " + error);
  if (wasPrivate && ReadableByOthers(name)) {
    Warn(name + " holds a private key and is readable by others than its owner");
  }
  std::cout << name << ": PEM " << (wasPrivate ? "key pair" : "public key") << '\n'
            << "  key: " << EVP_PKEY_get_bits(key.get()) << " bits, SHA-256 " << Fingerprint(key.get()) << '\n';
  return 0;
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

// A profile 2 key file shown as `show` shows the others; nothing for a file of another kind.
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

}  // namespace

void AddShowOptions(CLI::App* app, ShowOptions* options) {
  app->add_option("FILE", options->file, "A .PRV, .PUB, .P2K or .P2P key file, or a PEM key")->required();
  app->add_option("--authority", options->authority,
                  "The authority's public key or key pair (PEM; for .P2K and .P2P its Ed25519 key, or a .P2K): "
                  "check signatures and the stored authority key");
  AddPassinOption(app);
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

}  // namespace karvelin::keytool
