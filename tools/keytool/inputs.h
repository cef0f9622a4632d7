// What every subcommand of karvelin-keytool reads and writes with: its failure and warning lines,
// the --passin pass phrase and the PEM keys it decrypts, the names given on its command line, what
// kind of file a path holds, the lock of a folder of public key files, and files written whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "keytool/key_material.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelin::keytool {

inline constexpr char kProgramName[] = "karvelin-keytool";

// "karvelin-keytool: <message>" on standard error; returns 1, the status of a failed command.
int Fail(const std::string& message);
// "karvelin-keytool: warning: <message>" on standard error; the command goes on.
void Warn(const std::string& message);

std::span<const std::uint8_t> Bytes(const std::string& text);

// A string of key material, wiped when it goes out of scope.
struct SecretText {
  std::string text;
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();
};

// The --passin option of a subcommand that reads PEM keys. Every subcommand's option names the one
// source that ReadGivenPassin reads, after the command line is parsed.
void AddPassinOption(CLI::App* app);
// Reads the pass phrase that --passin names (as openssl's -passin takes it), once, for every
// encrypted PEM key the command reads; true without reading when no --passin was given, false with
// a reason in `error`.
bool ReadGivenPassin(std::string* error);
// The pass phrase read, or null without --passin.
const std::string* GivenPassphrase();

// Reads a PEM key: a key pair when `privateKey`, otherwise a public key or the public half of a key
// pair. Warns when a private key sits in a file that others may read.
PkeyHandle LoadPemKey(const std::string& path, bool privateKey, std::string* error);

// MQ object names: 1 to `fieldSize` characters of A-Z, a-z, 0-9 and . / _ %.
bool CheckName(const char* what, const std::string& name, std::size_t fieldSize, std::string* error);
// Unquoted MQSC names are folded to upper case, and the library compares names exactly.
void WarnIfLowerCase(const char* what, const std::string& name);

// A name read from a key file as the tool prints it: every byte that is not printable ASCII, and
// the backslash, as \xHH (the backslash as \\), so that a crafted file cannot send control
// sequences to the terminal.
std::string Shown(std::string_view name);

enum class FileKind { kPrivateKeyFile, kPublicKeyFile, kPem, kUnknown };

bool StartsWith(const std::string& contents, std::span<const std::uint8_t> tag);
// Whether the path's extension is `suffix` (".PRV"), in any case.
bool HasSuffix(const std::string& path, const char* suffix);
// By the leading tag or PEM armour; failing those, by the file's extension.
FileKind KindOf(const std::filesystem::path& path, const std::string& contents);

bool WriteText(const std::filesystem::path& path, const std::string& text, bool replace, bool ownerOnly,
               std::string* error);

// Whoever can write a public key file, or the folder that holds it, can remove records or put
// others of the same authority in their place.
void WarnIfWritableByOthers(const std::filesystem::path& path, const char* what);

// While it lives, this process alone changes the public key files of the folder of `path`: tools
// that read such a file, change it and put the new file in place take turns at a lock of the
// folder, so that none of them writes back a file without another's change.
class PublicFileLock {
 public:
  explicit PublicFileLock(const std::string& path);
  ~PublicFileLock();
  PublicFileLock(const PublicFileLock&) = delete;
  PublicFileLock& operator=(const PublicFileLock&) = delete;
  bool held() const { return absent_ || handle_ != -1; }
  std::string error() const { return folder_.string() + ": " + reason_; }

 private:
  std::filesystem::path folder_;
  bool absent_ = false;
  std::string reason_;
  std::intptr_t handle_ = -1;
};

}  // namespace karvelin::keytool
