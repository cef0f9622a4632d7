// RSA keys as the key tool takes them from PEM files and describes them, and the subcommands that
// make a key pair (genkey) and write a public key as PEM (export-public).
#pragma once

#include <string>

#include "keytool/key_material.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelin::keytool {

inline constexpr int kDefaultKeyBits = kMaxKeyBits;

// Which keys a command takes: any it can store (to look one up), or only keys the library should
// trust (to sign them into a record or build a key file with them), short ones too when allowed.
enum class Trust { kAny, kTrusted, kTrustedShortAllowed };

Trust TrustFor(bool allowShortKeys);

// The stored records of a PEM key; false with the reason in `error`.
bool LoadPublicRecord(const std::string& path, RsaPublicKeyRecord* record, std::string* error,
                      Trust trust = Trust::kAny);
bool LoadPrivateRecord(const std::string& path, RsaPrivateKeyRecord* record, std::string* error,
                       Trust trust = Trust::kAny);

// The authority's public key from a PEM key (public key or key pair) or from a private key file,
// whose stored authority key is taken.
PkeyHandle LoadAuthorityPublicKey(const std::string& path, std::string* error);
// The same, as stored in the key files.
bool LoadAuthorityPublicRecord(const std::string& path, RsaPublicKeyRecord* record, std::string* error);

// "1024 bits, SHA-256 ab:cd:..." for a stored key.
std::string DescribeRecord(const RsaPublicKeyRecord& record);
// The SHA-256 fingerprint of a stored key, as `show` prints it; "-" for a record that is no key.
std::string FingerprintOf(const RsaPublicKeyRecord& record);

struct GenkeyOptions {
  int bits = kDefaultKeyBits;
  std::string out;
  bool force = false;
  bool allowShortKeys = false;  // take keys of fewer than kTrustedKeyBits bits
};
void AddGenkeyOptions(CLI::App* app, GenkeyOptions* options);
int RunGenkey(const GenkeyOptions& options);

struct ExportPublicOptions {
  std::string in;
  std::string out;
  std::string channel;     // which record of a public key file
  bool authority = false;  // from a private key file: the authority's key instead of its own
  bool force = false;
};
void AddExportPublicOptions(CLI::App* app, ExportPublicOptions* options);
int RunExportPublic(const ExportPublicOptions& options);

}  // namespace karvelin::keytool
