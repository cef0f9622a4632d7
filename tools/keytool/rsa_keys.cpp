#include "keytool/rsa_keys.h"

#include <CLI/CLI.hpp>
#include <openssl/evp.h>

#include <iostream>
#include <optional>
#include <vector>

#include "keys/key_files.h"
#include "keytool/inputs.h"
#include "keytool/private_file.h"
#include "keytool/public_file.h"

namespace karvelin::keytool {

namespace {

bool CheckTrust(const std::string& path, EVP_PKEY* key, Trust trust, std::string* error) {
  if (trust == Trust::kAny || CheckTrustworthy(key, trust == Trust::kTrustedShortAllowed, error)) return true;
  *error = path + ": " + *error;
  return false;
}

}  // namespace

Trust TrustFor(bool allowShortKeys) { return allowShortKeys ? Trust::kTrustedShortAllowed : Trust::kTrusted; }

bool LoadPublicRecord(const std::string& path, RsaPublicKeyRecord* record, std::string* error, Trust trust) {
  const PkeyHandle key = LoadPemKey(path, false, error);
  if (key == nullptr) return false;
  if (ToPublicRecord(key.get(), record, error)) return CheckTrust(path, key.get(), trust, error);
  *error = path + ": " + *error;
  return false;
}

bool LoadPrivateRecord(const std::string& path, RsaPrivateKeyRecord* record, std::string* error, Trust trust) {
  const PkeyHandle key = LoadPemKey(path, true, error);
  if (key == nullptr) return false;
  if (ToPrivateRecord(key.get(), record, error)) return CheckTrust(path, key.get(), trust, error);
  *error = path + ": " + *error;
  return false;
}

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

bool LoadAuthorityPublicRecord(const std::string& path, RsaPublicKeyRecord* record, std::string* error) {
  const PkeyHandle key = LoadAuthorityPublicKey(path, error);
  if (key == nullptr) return false;
  if (ToPublicRecord(key.get(), record, error)) return true;
  *error = path + ": " + *error;
  return false;
}

std::string DescribeRecord(const RsaPublicKeyRecord& record) {
  const PkeyHandle key = FromPublicRecord(record);
  if (key == nullptr) return "unusable key record (" + std::to_string(record.modulusBits) + " bits declared)";
  return std::to_string(record.modulusBits) + " bits, SHA-256 " + Fingerprint(key.get());
}

std::string FingerprintOf(const RsaPublicKeyRecord& record) {
  const PkeyHandle key = FromPublicRecord(record);
  return key != nullptr ? Fingerprint(key.get()) : std::string("-");
}

void AddGenkeyOptions(CLI::App* app, GenkeyOptions* options) {
  app->add_option("--bits", options->bits, "Modulus size in bits")
      ->check(CLI::Range(kMinKeyBits, kMaxKeyBits))
      ->capture_default_str();
  app->add_option("--out", options->out, "The PEM file to write")->required();
  app->add_flag("--force", options->force, "Replace an existing file");
  app->add_flag("--allow-short-keys", options->allowShortKeys, "Take RSA keys of fewer than 1024 bits (tests only)");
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

void AddExportPublicOptions(CLI::App* app, ExportPublicOptions* options) {
  app->add_option("--in", options->in, "A PEM key, a .PRV file or a .PUB file")->required();
  app->add_option("--out", options->out, "The PEM file to write")->required();
  app->add_option("--channel", options->channel, "From a .PUB file: the channel whose partner key to export");
  app->add_flag("--authority", options->authority, "From a .PRV file: the authority's key instead of its own");
  app->add_flag("--force", options->force, "Replace an existing file");
  AddPassinOption(app);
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

}  // namespace karvelin::keytool
