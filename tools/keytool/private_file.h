// A queue manager's private key file NAME.PRV as the key tool splits it, and the subcommands that
// write it: private-file for one queue manager, rotate-authority for a folder of them (with their
// public key files) moving to a new authority key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keys/private_key_file.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelin::keytool {

// Splits a private key file by its layout alone, so that a file whose keys the exit would refuse
// is still shown; false with the reason in `error`.
bool SplitPrivateKeyFile(std::span<const std::uint8_t> contents, PrivateKeyFileFields* fields, std::string* error);

// The own public key of the private key file beside a public key file (QM1.PRV beside QM1.PUB),
// when there is one the tool can split.
std::optional<RsaPublicKeyRecord> OwnKeyBeside(const std::filesystem::path& publicFile);

struct PrivateFileOptions {
  std::string queueManager;
  std::string key;        // the queue manager's key pair, PEM
  std::string authority;  // the authority's public key (or key pair), PEM
  std::string out;        // a file, or a folder to hold NAME.PRV
  bool force = false;
  bool allowShortKeys = false;  // take keys of fewer than kTrustedKeyBits bits
};
void AddPrivateFileOptions(CLI::App* app, PrivateFileOptions* options);
int RunPrivateFile(const PrivateFileOptions& options);

struct RotateAuthorityOptions {
  std::string newAuthorityKey;  // the new authority's key pair, PEM
  std::string folder;           // FOLDER/QM/QM.PUB (and QM.PRV) for each queue manager
  std::string oldAuthority;     // checks the old records first; empty with noCheck
  bool noCheck = false;
  std::vector<std::string> ownKeys;  // QM=PATH: the key pair a queue manager's new .PRV is built from
  bool dryRun = false;
  bool allowShortKeys = false;  // take keys of fewer than kTrustedKeyBits bits
};
void AddRotateAuthorityOptions(CLI::App* app, RotateAuthorityOptions* options);
int RunRotateAuthority(const RotateAuthorityOptions& options);

}  // namespace karvelin::keytool
