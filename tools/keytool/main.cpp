// karvelin-keytool: makes the RSA keys of an authority and of queue managers, writes the private
// key file (QMGR.PRV) and the signed channel records of the public key file (QMGR.PUB) the exit
// reads, and shows or exports what such files hold; and the same for profile 2's X25519 and
// Ed25519 keys and their files (QMGR.P2K, QMGR.P2P).
//
// Each subcommand is one row of kSubcommands, in the order --help lists them: its name, its help
// line, and the function that adds its options with the run that takes them, both in the file of
// its family. A run writes what it did on standard output and any failure as one line on standard
// error, and returns the exit status.
#include <CLI/CLI.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "karvelin/version.h"
#include "keytool/check.h"
#include "keytool/inputs.h"
#include "keytool/private_file.h"
#include "keytool/profile2.h"
#include "keytool/public_file.h"
#include "keytool/rsa_keys.h"
#include "keytool/show.h"

namespace karvelin::keytool {
namespace {

// A subcommand's run, bound to the options its command line was parsed into.
using BoundRun = std::function<int()>;

template <typename>
struct RunOf;
template <typename Options>
struct RunOf<int (*)(const Options&)> {
  using OptionsType = Options;
};

// Adds a subcommand's options to `app`, into an options struct of its own, and binds its run to it.
template <auto kAddOptions, auto kRun>
BoundRun AddOptions(CLI::App* app) {
  using Options = typename RunOf<decltype(kRun)>::OptionsType;
  auto options = std::make_shared<Options>();
  kAddOptions(app, options.get());
  return [options] { return kRun(*options); };
}

// A row of the table: the subcommand's name, the help line --help lists it with, and its family's
// functions that add its options and run it, bound together by AddOptions.
struct Subcommand {
  std::string_view name;
  std::string_view help;
  BoundRun (*addOptions)(CLI::App* app);
};

constexpr Subcommand kSubcommands[] = {
    {"genkey", "Make an RSA key pair, written as a PEM PKCS #8 private key (mode 0600)",
     AddOptions<AddGenkeyOptions, RunGenkey>},
    {"private-file", "Write a queue manager's private key file NAME.PRV (mode 0600)",
     AddOptions<AddPrivateFileOptions, RunPrivateFile>},
    {"add-channel", "Sign a channel record with the authority's key and add it to a public key file",
     AddOptions<AddAddChannelOptions, RunAddChannel>},
    {"show", "List the names and public keys a key file or PEM key holds", AddOptions<AddShowOptions, RunShow>},
    {"export-public", "Write a public key as PEM", AddOptions<AddExportPublicOptions, RunExportPublic>},
    {"list", "List the records of a public key file, one line each", AddOptions<AddListOptions, RunList>},
    {"remove", "Remove a channel's record from a public key file", AddOptions<AddRemoveOptions, RunRemove>},
    {"check", "Load a queue manager's keys for a channel as the exit does, and say what it would say",
     AddOptions<AddCheckOptions, RunCheck>},
    {"find", "Find the records of public key files that carry a key", AddOptions<AddFindOptions, RunFind>},
    {"resign", "Sign every record of a public key file again with another authority key",
     AddOptions<AddResignOptions, RunResign>},
    {"rotate-authority", "Move a folder of master key files (NAME/NAME.PUB, NAME/NAME.PRV) to a new authority key",
     AddOptions<AddRotateAuthorityOptions, RunRotateAuthority>},
    {"p2-genkey", "Profile 2: make an X25519 (queue manager) or Ed25519 (authority) key pair, PEM (mode 0600)",
     AddOptions<AddProfile2GenkeyOptions, RunProfile2Genkey>},
    {"p2-export-public", "Profile 2: write the public key of an X25519 or Ed25519 key as PEM",
     AddOptions<AddProfile2ExportPublicOptions, RunProfile2ExportPublic>},
    {"p2-key-file", "Profile 2: write a queue manager's key file NAME.P2K (mode 0600)",
     AddOptions<AddProfile2KeyFileOptions, RunProfile2KeyFile>},
    {"p2-add-partner", "Profile 2: sign a partner's X25519 key for a channel and add it to a partner file NAME.P2P",
     AddOptions<AddProfile2AddPartnerOptions, RunProfile2AddPartner>},
    {"p2-check", "Profile 2: check a queue manager's NAME.P2K and every record of its NAME.P2P as the exit does",
     AddOptions<AddProfile2CheckOptions, RunProfile2Check>},
};

constexpr bool NamesDiffer(std::span<const Subcommand> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
      if (rows[i].name == rows[j].name) return false;
    }
  }
  return true;
}
static_assert(NamesDiffer(kSubcommands), "two subcommands of one name");

// "genkey, private-file, ... or p2-check", for the line an unknown subcommand gets.
std::string SubcommandChoices() {
  std::string choices;
  for (std::size_t i = 0; i < std::size(kSubcommands); ++i) {
    if (i != 0) choices += i + 1 == std::size(kSubcommands) ? " or " : ", ";
    choices += kSubcommands[i].name;
  }
  return choices;
}

int Main(int argc, char** argv) {
  CLI::App app("Makes and inspects the key files of the karvelin channel exit.", kProgramName);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string(kProgramName) + " " KARVELIN_VERSION);
  std::vector<std::pair<CLI::App*, BoundRun>> subcommands;
  for (const Subcommand& row : kSubcommands) {
    CLI::App* sub = app.add_subcommand(std::string(row.name), std::string(row.help));
    subcommands.emplace_back(sub, row.addOptions(sub));
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    const std::vector<std::string> unparsed = app.remaining();
    if (app.get_subcommands().empty() && !unparsed.empty() && !unparsed.front().starts_with('-')) {
      Fail("unknown subcommand \"" + unparsed.front() + "\" (choose " + SubcommandChoices() + ")");
      return e.get_exit_code();
    }
    // One line, as every other failure.
    Fail(std::string(e.what()) + " (see --help)");
    return e.get_exit_code();
  }
  std::string error;
  if (!ReadGivenPassin(&error)) return Fail(error);
  for (const auto& [sub, run] : subcommands) {
    if (sub->parsed()) return run();
  }
  return Fail("no subcommand given (see --help)");
}

}  // namespace
}  // namespace karvelin::keytool

int main(int argc, char** argv) {
  (void)karvelin::keytool::ClearToolkitMemoryOnFree();
  try {
    return karvelin::keytool::Main(argc, argv);
  } catch (const std::exception& e) {
    return karvelin::keytool::Fail(e.what());
  }
}
