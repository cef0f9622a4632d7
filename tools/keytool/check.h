// The check subcommand: a queue manager's keys for a channel loaded as the exit loads them, and
// what the exit would say; and the words it says them in, which p2-check shares.
#pragma once

#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace karvelin::keytool {

// The key folder as the exit joins file names to it: as it stands, since ZOLTA_KEYFILEPATH ends in a
// separator; the current folder when none is given.
std::string FolderAsTheExitJoinsIt(std::string folder);

// "Error code: 0x0032", as the exit's log lines print a status.
std::string ErrorCodeText(int status);

struct CheckOptions {
  std::string keyFolder;
  std::string queueManager;
  std::string channel;
};
void AddCheckOptions(CLI::App* app, CheckOptions* options);
int RunCheck(const CheckOptions& options);

}  // namespace karvelin::keytool
