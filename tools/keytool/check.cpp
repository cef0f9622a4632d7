#include "keytool/check.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

#include "base/exit_state.h"
#include "base/status.h"
#include "keys/key_files.h"
#include "keytool/inputs.h"
#include "keytool/rsa_keys.h"
#include "log/messages.h"

namespace karvelin::keytool {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

std::string FolderAsTheExitJoinsIt(std::string folder) {
  if (folder.empty()) folder = ".";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string ErrorCodeText(int status) {
  char text[32];
  std::snprintf(text, sizeof text, "Error code: 0x%04lX", ErrorCode(status));
  return text;
}

void AddCheckOptions(CLI::App* app, CheckOptions* options) {
  app->add_option("--key-folder", options->keyFolder, "The key folder (ZOLTA_KEYFILEPATH)")->required();
  app->add_option("--qmgr", options->queueManager, "Queue manager name")->required();
  app->add_option("--channel", options->channel, "Channel name")->required();
}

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

}  // namespace karvelin::keytool
