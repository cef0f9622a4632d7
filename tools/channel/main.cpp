// karvelin-channel: one end of a channel between two queue managers, in a process of its own.
//   karvelin-channel receive --listen 127.0.0.1:PORT --qmgr QM2 --channel TO.QM2 --keys DIR --logs DIR
//   karvelin-channel send --connect 127.0.0.1:PORT --qmgr QM1 --channel TO.QM2 --keys DIR --logs DIR --count 1000
// With --profile 2 at both ends the channel runs in profile 2 (the keys' .P2K and .P2P files).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "agent/channel_definition.h"
#include "channel/channel_program.h"
#include "karvelin/version.h"

namespace karvelin::channel {
namespace {

constexpr char kProgram[] = "karvelin-channel";

bool SplitAddress(const std::string& text, Options* options, std::string* error) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    *error = "'" + text + "' is not HOST:PORT";
    return false;
  }
  options->host = text.substr(0, colon);
  try {
    std::size_t used = 0;
    const int port = std::stoi(text.substr(colon + 1), &used);
    if (used != text.size() - colon - 1 || port < 0 || port > 65535) throw std::out_of_range("port");
    options->port = port;
  } catch (...) {
    *error = "'" + text + "' has no valid port";
    return false;
  }
  return true;
}

// Profile 2 is asked for by the word PROFILE2 among the blank-separated words of the security exit
// data; it goes after what --scydata gave, so that DEBUG stays first.
void AddProfile2(std::string* securityData) {
  std::size_t at = 0;
  while (at < securityData->size()) {
    const std::size_t end = std::min(securityData->find(' ', at), securityData->size());
    if (securityData->compare(at, end - at, "PROFILE2") == 0) return;
    at = end + 1;
  }
  *securityData += securityData->empty() ? "PROFILE2" : " PROFILE2";
}

// The --type names of the types at the sending or the receiving end of their pairs, in the
// library's order, as the help names them.
std::string TypesAtEnd(bool sending) {
  std::vector<std::string> names;
  for (const agent::ChannelType& row : agent::ChannelTypes()) {
    if (agent::IsSendingType(row.type) == sending) names.emplace_back(row.option);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  }
  return text;
}

void CommonOptions(CLI::App* app, Options* options, std::string* type, int* profile) {
  app->add_option("--qmgr", options->queueManager, "This end's queue manager name")->required();
  app->add_option("--channel", options->channelName, "The channel name, as the key files name it")->required();
  app->add_option("--type", *type, "The channel type of this end")->capture_default_str();
  app->add_option("--keys", options->keyFolder, "Key folder (given to the exit as ZOLTA_KEYFILEPATH)")->required();
  app->add_option("--logs", options->logFolder, "Log folder (given to the exit as ZOLTA_LOGFILEPATH)")->required();
  app->add_option("--scydata", options->securityData, "The security exit data; DEBUG turns on trace lines");
  app->add_option("--profile", *profile,
                  "The protection: 1, or 2 (the word PROFILE2 added to the security exit data); both ends "
                  "must be given the same")
      ->check(CLI::Range(1, 2))
      ->capture_default_str();
  app->add_option("--rcvdata", options->receiveData,
                  "The receive exit data; ALLOWUNSEALED lets segments without the seal through at a receiving end");
  app->add_option("--exit", options->exitName,
                  "The exit as a channel definition names it, [path]library(function), with the library "
                  "file named as it is installed (a bare name is looked for where the system's loader looks)")
      ->capture_default_str();
  app->add_option("--max-segment", options->maxSegment, "Maximum segment length")
      ->check(CLI::Range(1024, 4 << 20))
      ->capture_default_str();
  app->add_option("--max-message", options->maxMessage, "Maximum message length")
      ->check(CLI::Range(0u, 100u << 20))
      ->capture_default_str();
  app->add_option("--timeout", options->timeoutSeconds, "Seconds to wait for the partner")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app->add_option("--tamper", options->tamper,
                  "Alter one byte of what this end sends: 'security' (its security message) or "
                  "'segment[:N]' (the first sealed segment from segment N on); or 'unseal[:N]': send every "
                  "segment sealed from segment N on as the plain segment it was, as a man in the middle would; or "
                  "'repeat[:N]': send the first sealed segment from segment N on twice, as a replay");
}

int Main(int argc, char** argv) {
  CLI::App app("Runs one end of a channel between two queue managers through the karvelin exit.", kProgram);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string(kProgram) + " " KARVELIN_VERSION);
  Options send;
  Options receive;
  // The library built with the program, or the installed file the build names, by its file's full name.
  send.exitName = receive.exitName = std::string(KARVELIN_DEFAULT_EXIT_LIBRARY) + "(ChannelExit)";
  std::string sendAddress;
  std::string receiveAddress;
  std::string sendType = "sender";
  std::string receiveType = "receiver";
  int sendProfile = 1;
  int receiveProfile = 1;

  CLI::App* sending = app.add_subcommand("send", "The sending end (" + TypesAtEnd(true) + " channel)");
  sending->add_option("--connect", sendAddress, "The receiving end's address, HOST:PORT")->required();
  CommonOptions(sending, &send, &sendType, &sendProfile);
  sending->add_option("--count", send.count, "How many generated messages to send")->check(CLI::NonNegativeNumber);
  sending->add_option("--size", send.sizes, "Size of each generated message in bytes, or 'mixed'")
      ->capture_default_str();
  sending->add_option("--seed", send.seed, "Seed of the generated messages");
  sending->add_option("--duration", send.durationSeconds, "Send generated messages for this many seconds")
      ->check(CLI::Range(1, 7 * 24 * 3600));
  sending->add_option("--file", send.files, "Send a file as one message (repeatable)")->check(CLI::ExistingFile);
  sending->add_option("--window", send.window, "How many segments may be in flight before the partner answers")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  sending->add_flag("--stdin", send.fromStdin, "Send standard input as one message");
  sending->add_flag("!--no-progress", send.progress, "No progress bar");

  CLI::App* receiving = app.add_subcommand("receive", "The receiving end (" + TypesAtEnd(false) + " channel)");
  receiving->add_option("--listen", receiveAddress, "Where to listen, HOST:PORT (port 0: any free port)")->required();
  CommonOptions(receiving, &receive, &receiveType, &receiveProfile);
  receiving->add_option("--out", receive.outFolder, "Write each message that arrives into this folder")
      ->check(CLI::ExistingDirectory);
  receiving->add_option("--port-file", receive.portFile, "Write the port listened on into this file");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& failed) {
    std::fprintf(stderr, "%s: %s\n", kProgram, failed.what());
    return kExitUsage;
  }

  const bool isSend = sending->parsed();
  Options& options = isSend ? send : receive;
  options.role = isSend ? Role::kSend : Role::kReceive;
  const std::string& type = isSend ? sendType : receiveType;
  if ((isSend ? sendProfile : receiveProfile) == 2) AddProfile2(&options.securityData);
  std::string error;
  if (!SplitAddress(isSend ? sendAddress : receiveAddress, &options, &error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kExitUsage;
  }
  // The sending end's type is one whose messages go out, the receiving end's one whose messages
  // come in; the partner names its own type when the two connect.
  const auto channelType = agent::FindChannelType(type);
  if (channelType && agent::IsSendingType(channelType->type) == isSend) {
    options.channelType = channelType->type;
  } else {
    std::string types;
    for (const agent::ChannelType& row : agent::ChannelTypes()) {
      if (agent::IsSendingType(row.type) != isSend) continue;
      types += (types.empty() ? "'" : ", '") + std::string(row.option) + "'";
    }
    std::fprintf(stderr, "%s: --type for the %s end is one of %s\n", kProgram, isSend ? "sending" : "receiving",
                 types.c_str());
    return kExitUsage;
  }
  if (isSend && options.count == 0 && options.durationSeconds == 0 && options.files.empty() && !options.fromStdin) {
    std::fprintf(stderr, "%s: nothing to send: give --count, --duration, --file or --stdin\n", kProgram);
    return kExitUsage;
  }
  return Run(options);
}

}  // namespace
}  // namespace karvelin::channel

int main(int argc, char** argv) {
  try {
    return karvelin::channel::Main(argc, argv);
  } catch (const std::exception& failed) {
    std::fprintf(stderr, "karvelin-channel: %s\n", failed.what());
    return karvelin::channel::kExitUsage;
  }
}
