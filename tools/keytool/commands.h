// The subcommands of karvelin-keytool. Each takes its parsed options, writes what it did on
// standard output and any failure as one line on standard error, and returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "keytool/key_material.h"

namespace karvelin::keytool {

inline constexpr char kProgramName[] = "karvelin-keytool";
inline constexpr int kDefaultKeyBits = kMaxKeyBits;

struct GenkeyOptions {
  int bits = kDefaultKeyBits;
  std::string out;
  bool force = false;
  bool allowShortKeys = false;  // take keys of fewer than kTrustedKeyBits bits
};

struct PrivateFileOptions {
  std::string queueManager;
  std::string key;        // the queue manager's key pair, PEM
  std::string authority;  // the authority's public key (or key pair), PEM
  std::string out;        // a file, or a folder to hold NAME.PRV
  bool force = false;
  bool allowShortKeys = false;  // take keys of fewer than kTrustedKeyBits bits
};

struct AddChannelOptions {
  std::string authorityKey;  // the authority's key pair, PEM
  std::string channel;
  std::string partnerQueueManager;
  std::string partnerKey;  // the partner's public key (or key pair), PEM
  std::string file;        // the public key file to extend
  bool replace = false;
  // The channel has a record for each of several partners (a cluster receiver, a server connection
  // many clients share): the record of this channel and partner is added or replaced, the others stay.
  bool shared = false;
  bool allowShortKeys = false;  // take keys of fewer than kTrustedKeyBits bits
};

struct ShowOptions {
  std::string file;
  std::string authority;  // optional: checks signatures and the stored authority key against it
};

struct ExportPublicOptions {
  std::string in;
  std::string out;
  std::string channel;     // which record of a public key file
  bool authority = false;  // from a private key file: the authority's key instead of its own
  bool force = false;
};

struct ListOptions {
  std::string file;
  std::string format = "text";  // "text" or "tsv"
};

struct RemoveOptions {
  std::string file;
  std::string channel;
  std::string partnerQueueManager;  // optional: only the record of this partner
  bool all = false;                 // every record of the channel
};

struct CheckOptions {
  std::string keyFolder;
  std::string queueManager;
  std::string channel;
};

struct FindOptions {
  std::string key;  // a public key or key pair, PEM
  std::vector<std::string> files;
};

struct ResignOptions {
  std::string file;
  std::string oldAuthority;  // its public key (PEM or .PRV); empty with noCheck
  bool noCheck = false;
  std::string authorityKey;     // the new authority's key pair, PEM
  bool allowShortKeys = false;  // take keys of fewer than kTrustedKeyBits bits
};

struct RotateAuthorityOptions {
  std::string newAuthorityKey;  // the new authority's key pair, PEM
  std::string folder;           // FOLDER/QM/QM.PUB (and QM.PRV) for each queue manager
  std::string oldAuthority;     // checks the old records first; empty with noCheck
  bool noCheck = false;
  std::vector<std::string> ownKeys;  // QM=PATH: the key pair a queue manager's new .PRV is built from
  bool dryRun = false;
  bool allowShortKeys = false;  // take keys of fewer than kTrustedKeyBits bits
};

// Profile 2: X25519 key pairs of queue managers, the authority's Ed25519 key pair, and the key
// files NAME.P2K and NAME.P2P (keys/profile2_keys.h).
struct Profile2GenkeyOptions {
  std::string type = "x25519";  // "x25519" (a queue manager's) or "ed25519" (the authority's)
  std::string out;
  bool force = false;
};

struct Profile2ExportPublicOptions {
  std::string in;  // a PEM X25519 or Ed25519 key pair
  std::string out;
  bool force = false;
};

struct Profile2KeyFileOptions {
  std::string queueManager;
  std::string key;        // the queue manager's X25519 key pair, PEM
  std::string authority;  // the authority's Ed25519 public key (or key pair), PEM
  std::string out;        // a file, or a folder to hold NAME.P2K
  bool force = false;
};

struct Profile2AddPartnerOptions {
  std::string authorityKey;  // the authority's Ed25519 key pair, PEM
  std::string channel;
  std::string partnerQueueManager;
  std::string partnerKey;  // the partner's X25519 public key (or key pair), PEM
  std::string file;        // the partner file to extend, made when missing
  bool replace = false;    // replace the record of this channel and partner in place
};

struct Profile2CheckOptions {
  std::string keyFolder;
  std::string queueManager;
  std::string channel;  // optional: also load the channel's keys as the exit does
};

int RunGenkey(const GenkeyOptions& options);
int RunPrivateFile(const PrivateFileOptions& options);
int RunAddChannel(const AddChannelOptions& options);
int RunShow(const ShowOptions& options);
int RunExportPublic(const ExportPublicOptions& options);
int RunList(const ListOptions& options);
int RunRemove(const RemoveOptions& options);
int RunCheck(const CheckOptions& options);
int RunFind(const FindOptions& options);
int RunResign(const ResignOptions& options);
int RunRotateAuthority(const RotateAuthorityOptions& options);
int RunProfile2Genkey(const Profile2GenkeyOptions& options);
int RunProfile2ExportPublic(const Profile2ExportPublicOptions& options);
int RunProfile2KeyFile(const Profile2KeyFileOptions& options);
int RunProfile2AddPartner(const Profile2AddPartnerOptions& options);
int RunProfile2Check(const Profile2CheckOptions& options);

// Reads the pass phrase `source` names (as openssl's -passin takes it) once, for every encrypted
// PEM key the command reads; false with a reason in `error`.
bool UsePassin(const std::string& source, std::string* error);

// "karvelin-keytool: <message>" on standard error; returns 1, the status of a failed command.
int Fail(const std::string& message);

}  // namespace karvelin::keytool
