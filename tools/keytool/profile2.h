// Profile 2's keys as the key tool reads and describes them (X25519 key pairs of queue managers,
// the authority's Ed25519 key pair), and the subcommands of their files NAME.P2K
// (keys/profile2_key_file.h) and NAME.P2P (keys/profile2_partner_file.h): p2-genkey,
// p2-export-public, p2-key-file, p2-add-partner and p2-check.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace karvelin::keytool {

using Profile2Key = std::array<std::uint8_t, 32>;

// "X25519, SHA-256 ab:cd:..." for a raw public key of `type` (EVP_PKEY_X25519 or EVP_PKEY_ED25519):
// the fingerprint of its SubjectPublicKeyInfo, as for the RSA keys.
std::string DescribeProfile2Key(int type, std::span<const std::uint8_t, 32> key);

// Whether the file begins with a profile 2 file's marker.
bool HasMarker(const std::string& contents, const char (&marker)[8]);

// The authority's Ed25519 public key from a PEM key (public key or key pair) or from a profile 2
// key file, whose stored authority key is taken. A key of small order is refused: any record
// would pass a check with it.
bool LoadProfile2Authority(const std::string& path, Profile2Key* key, std::string* error);

struct Profile2GenkeyOptions {
  std::string type = "x25519";  // "x25519" (a queue manager's) or "ed25519" (the authority's)
  std::string out;
  bool force = false;
};
void AddProfile2GenkeyOptions(CLI::App* app, Profile2GenkeyOptions* options);
int RunProfile2Genkey(const Profile2GenkeyOptions& options);

struct Profile2ExportPublicOptions {
  std::string in;  // a PEM X25519 or Ed25519 key pair
  std::string out;
  bool force = false;
};
void AddProfile2ExportPublicOptions(CLI::App* app, Profile2ExportPublicOptions* options);
int RunProfile2ExportPublic(const Profile2ExportPublicOptions& options);

struct Profile2KeyFileOptions {
  std::string queueManager;
  std::string key;        // the queue manager's X25519 key pair, PEM
  std::string authority;  // the authority's Ed25519 public key (or key pair), PEM
  std::string out;        // a file, or a folder to hold NAME.P2K
  bool force = false;
};
void AddProfile2KeyFileOptions(CLI::App* app, Profile2KeyFileOptions* options);
int RunProfile2KeyFile(const Profile2KeyFileOptions& options);

struct Profile2AddPartnerOptions {
  std::string authorityKey;  // the authority's Ed25519 key pair, PEM
  std::string channel;
  std::string partnerQueueManager;
  std::string partnerKey;  // the partner's X25519 public key (or key pair), PEM
  std::string file;        // the partner file to extend, made when missing
  bool replace = false;    // replace the record of this channel and partner in place
};
void AddProfile2AddPartnerOptions(CLI::App* app, Profile2AddPartnerOptions* options);
int RunProfile2AddPartner(const Profile2AddPartnerOptions& options);

struct Profile2CheckOptions {
  std::string keyFolder;
  std::string queueManager;
  std::string channel;  // optional: also load the channel's keys as the exit does
};
void AddProfile2CheckOptions(CLI::App* app, Profile2CheckOptions* options);
int RunProfile2Check(const Profile2CheckOptions& options);

}  // namespace karvelin::keytool
