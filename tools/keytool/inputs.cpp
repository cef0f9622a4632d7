#include "keytool/inputs.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <system_error>

#include "base/bytes.h"
#include "base/secure.h"
#include "keys/key_files.h"
#include "platform/platform.h"

namespace karvelin::keytool {

namespace fs = std::filesystem;

namespace {

// Clears a string that held key material before its memory goes back to the allocator.
void WipeString(std::string* text) {
  Wipe(text->data(), text->size());
  text->clear();
}

// The --passin source as given, and the pass phrase once read; wiped when the process ends.
struct Passin {
  std::string source;
  bool given = false;
  SecretText text;
};

Passin& GivenPassin() {
  static Passin passin;
  return passin;
}

}  // namespace

int Fail(const std::string& message) {
  std::cerr << kProgramName << ": " << message << '\n';
  return 1;
}

void Warn(const std::string& message) { std::cerr << kProgramName << ": warning: " << message << '\n'; }

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

SecretText::~SecretText() { WipeString(&text); }

void AddPassinOption(CLI::App* app) {
  app->add_option("--passin", GivenPassin().source,
                  "The pass phrase of encrypted PEM keys, as openssl takes it: pass:TEXT, env:VARIABLE, "
                  "file:PATH, fd:NUMBER or stdin (without it, an encrypted key is refused)");
}

bool ReadGivenPassin(std::string* error) {
  Passin& passin = GivenPassin();
  if (passin.source.empty()) return true;
  passin.given = ReadPassphrase(passin.source, &passin.text.text, error);
  return passin.given;
}

const std::string* GivenPassphrase() {
  const Passin& passin = GivenPassin();
  return passin.given ? &passin.text.text : nullptr;
}

PkeyHandle LoadPemKey(const std::string& path, bool privateKey, std::string* error) {
  SecretText pem;
  if (!ReadFile(path, &pem.text, error)) return nullptr;
  bool wasPrivate = false;
  std::string why;
  PkeyHandle key = ParsePem(pem.text, privateKey, &why, &wasPrivate, GivenPassphrase());
  if (key == nullptr) {
    *error = path + ": " + why;
    return nullptr;
  }
  if (wasPrivate && ReadableByOthers(path)) {
    Warn(path + " holds a private key and is readable by others than its owner");
  }
  return key;
}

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

void WarnIfLowerCase(const char* what, const std::string& name) {
  if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::islower(c) != 0; })) {
    Warn(std::string(what) + " \"" + name +
         "\" has lower-case letters: MQSC folds names to upper case unless they are quoted");
  }
}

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

bool StartsWith(const std::string& contents, std::span<const std::uint8_t> tag) {
  ByteReader reader(Bytes(contents));
  return reader.Expect(tag);
}

bool HasSuffix(const std::string& path, const char* suffix) {
  std::string extension = fs::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return extension == suffix;
}

FileKind KindOf(const fs::path& path, const std::string& contents) {
  if (StartsWith(contents, TagBytes(kQueueManagerTag))) return FileKind::kPrivateKeyFile;
  if (StartsWith(contents, TagBytes(kChannelTag))) return FileKind::kPublicKeyFile;
  if (contents.find("-----BEGIN ") != std::string::npos) return FileKind::kPem;
  if (HasSuffix(path.string(), kPrivateKeyFileSuffix)) return FileKind::kPrivateKeyFile;
  if (HasSuffix(path.string(), kPublicKeyFileSuffix)) return FileKind::kPublicKeyFile;
  return FileKind::kUnknown;
}

bool WriteText(const fs::path& path, const std::string& text, bool replace, bool ownerOnly, std::string* error) {
  return WriteFileAtomically(path, Bytes(text), replace, ownerOnly, error);
}

void WarnIfWritableByOthers(const fs::path& path, const char* what) {
  if (WritableByOthers(path)) Warn(path.string() + " (" + what + ") is writable by others than its owner");
}

PublicFileLock::PublicFileLock(const std::string& path) : folder_(fs::path(path).parent_path()) {
  if (folder_.empty()) folder_ = ".";
  // A folder that is not there has no file to lose: the command fails later as it would anyway.
  std::error_code failed;
  absent_ = !fs::is_directory(folder_, failed);
  if (!absent_) handle_ = tools::platform::TakeFolderLock(folder_, &reason_);
}

PublicFileLock::~PublicFileLock() { tools::platform::ReleaseFolderLock(handle_); }

}  // namespace karvelin::keytool
